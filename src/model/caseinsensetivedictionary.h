#pragma once

#include <QHash>
#include <QMap>
#include <QString>

/// A name-keyed table whose lookups ignore letter case while every name keeps
/// the letter case it was stored in.
///
/// The value map is the public base so that owners can read it (size, keys,
/// iteration) and edit pending-connection tables by their exact stored key.
template <typename T>
class CaseInsensetiveDictionary : public QMap<QString, T>
{
public:
    using Map = QMap<QString, T>;

    virtual ~CaseInsensetiveDictionary() = default;

    /// Stores under the key exactly as given; the index then points at this
    /// letter case, so an entry stored earlier under another case stays in the
    /// map but is no longer reached by case-insensitive lookups.
    void insert(const QString& key, const T& value)
    {
        m_index.insert(key.toLower(), key);
        Map::insert(key, value);
    }

    /// Case-insensitive lookup; on a miss a default value is stored first,
    /// under the key in the letter case of this call.
    T& operator[](QString key)
    {
        const QString lower = key.toLower();
        if (!m_index.contains(lower))
            insert(key, T());
        return Map::operator[](m_index.value(lower));
    }

    bool contains(const QString& key) const { return m_index.contains(key.toLower()); }

    typename Map::iterator find(const QString& key)
    {
        const auto it = m_index.constFind(key.toLower());
        return it == m_index.constEnd() ? Map::end() : Map::find(it.value());
    }

    typename Map::const_iterator find(const QString& key) const
    {
        const auto it = m_index.constFind(key.toLower());
        return it == m_index.constEnd() ? Map::constEnd() : Map::constFind(it.value());
    }

    /// The name in the letter case it is stored in, or an empty string.
    QString storedKey(const QString& key) const { return m_index.value(key.toLower()); }

    void remove(const QString& key)
    {
        const QString lower = key.toLower();
        const auto it = m_index.find(lower);
        if (it == m_index.end())
            return;
        const QString stored = it.value();
        m_index.erase(it);
        Map::remove(stored);
    }

    void clear()
    {
        m_index.clear();
        Map::clear();
    }

private:
    QHash<QString, QString> m_index;
};
