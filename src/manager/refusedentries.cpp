#include "manager/refusedentries.h"

RefusedEntries::RefusedEntries(QObject* parent)
    : QObject(parent)
{
}

QStringList RefusedEntries::names() const
{
    QStringList names;
    names.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        names.append(entry.name);
    return names;
}
