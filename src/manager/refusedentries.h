#pragma once

#include "config/yamlconfigwriter.h"

#include <QList>
#include <QObject>
#include <QStringList>

/// The configuration entries a load could not take (a name no device may
/// have, a name already taken), kept as they were read so that every save
/// writes them back. The manager holds it as a child object.
class RefusedEntries : public QObject
{
    Q_OBJECT
public:
    explicit RefusedEntries(QObject* parent);

    struct Entry
    {
        QString name;
        YamlConfigWriter::Entry written;
    };

    void add(const QString& name, const YamlConfigWriter::Entry& written) { m_entries.append({name, written}); }
    void clear() { m_entries.clear(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<Entry>& entries() const { return m_entries; }
    QStringList names() const;
    /// The comment that heads the kept entries in a saved file.
    static QString groupTitle() { return QStringLiteral("##### REFUSED DEVICES #####"); }

private:
    Q_DISABLE_COPY(RefusedEntries)

    QList<Entry> m_entries;
};
