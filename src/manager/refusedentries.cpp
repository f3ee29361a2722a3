#include "manager/refusedentries.h"

#include "model/utf8text.h"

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

QString RefusedEntries::moveAside(const QString& key, const std::function<bool(const QString&)>& taken)
{
    for (Entry& entry : m_entries) {
        if (entry.key != key)
            continue;
        // The key itself counts as taken: whatever holds it now is why the
        // entry moves.
        entry.key = keyFor(entry.name, [&](const QString& candidate) {
            return candidate == key || m_keys.contains(candidate) || taken(candidate);
        });
        m_keys.remove(key);
        m_keys.insert(entry.key);
        return entry.key;
    }
    return key;
}

void RefusedEntries::renameConnections(const QString& name, const EntryText::Rename& rename)
{
    // Only a text that holds the name (in any letter case, maybe folded
    // over lines) or that may write it otherwise is read: with escapes in
    // double quotes, or with a "'" doubled in single ones.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    const QString bare = QString(name).remove(whiteSpace);
    for (Entry& entry : m_entries) {
        const QByteArray& body = entry.text.body;
        if (body.contains('\\') || body.contains("''")
            || textFromUtf8(body).remove(whiteSpace).contains(bare, Qt::CaseInsensitive))
            entry.text.renameConnections(rename);
    }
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
    // Every entry of a load is asked: most names end otherwise.
    if (!key.endsWith(QLatin1Char('>')))
        return QString();
    static const QRegularExpression form(QStringLiteral("^(.+) <refused [1-9][0-9]*>$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(key);
    return match.hasMatch() ? match.captured(1) : QString();
}
