#include "manager/refusedentries.h"

#include <QRegularExpression>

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

void RefusedEntries::renameConnections(const EntryText::Rename& rename)
{
    for (Entry& entry : m_entries)
        entry.text.renameConnections(rename);
}

QString RefusedEntries::keyFor(const QString& name, const std::function<bool(const QString&)>& taken)
{
    if (!taken(name))
        return name;
    for (int number = 2;; ++number) {
        const QString key = name + QStringLiteral(" <refused %1>").arg(number);
        if (!taken(key))
            return key;
    }
}

QString RefusedEntries::setAsideName(const QString& key)
{
    static const QRegularExpression form(QStringLiteral("^(.+) <refused [1-9][0-9]*>$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(key);
    return match.hasMatch() ? match.captured(1) : QString();
}
