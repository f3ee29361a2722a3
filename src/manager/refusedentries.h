#pragma once

#include "config/entrytext.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

/// The configuration entries a load could not take (a name no device may
/// have, a name already taken, no "type"), kept as the file wrote them so
/// that every save writes them back. The manager holds it as a child object.
class RefusedEntries : public QObject
{
    Q_OBJECT
public:
    explicit RefusedEntries(QObject* parent);

    struct Entry
    {
        /// The entry's name as the file gives it.
        QString name;
        /// The key the entry is written under: its name, unless a device or
        /// another entry holds that key.
        QString key;
        /// The entry's text.
        EntryText text;
    };

    void add(const Entry& entry)
    {
        m_entries.append(entry);
        m_keys.insert(entry.key);
    }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<Entry>& entries() const { return m_entries; }
    bool hasKey(const QString& key) const { return m_keys.contains(key); }
    QStringList names() const;
    /// Gives the entry kept under `key` the next key `keyFor` makes from
    /// its name that neither `taken` nor another entry holds; returns it.
    QString moveAside(const QString& key, const std::function<bool(const QString&)>& taken);
    /// Passes both sides of every connection text of the entries that may
    /// name the device `name` through `rename`.
    void renameConnections(const QString& name, const EntryText::Rename& rename);

    /// The comment that heads the kept entries in a saved file.
    static QString groupTitle() { return QStringLiteral("##### REFUSED DEVICES #####"); }
    /// The key an entry named `name` is written under when `taken` says
    /// that name is taken: the name followed by " <refused N>", N from 2 on,
    /// the first such key not taken. No device can ever have such a name, as
    /// it holds "<", so the key never clashes with a device's; a loader that
    /// reads it refuses it again, and renaming it in the file mends it.
    static QString keyFor(const QString& name, const std::function<bool(const QString&)>& taken);
    /// The name a key made by `keyFor` was made from; empty for any other.
    static QString setAsideName(const QString& key);

private:
    Q_DISABLE_COPY(RefusedEntries)

    QList<Entry> m_entries;
    QSet<QString> m_keys;
};
