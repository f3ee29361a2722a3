#pragma once

#include "quarn_export.h"

#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QString>

/// Whether classes have the methods connection texts name, remembered while
/// a batch of connections is made: a load connects every device of a type
/// through the same few methods, and Qt's lookup parses the signature anew
/// each time. Outside a batch each question is put to Qt afresh, as a class
/// built at run time may change its methods between two connections.
class QUARN_EXPORT MethodLookups
{
public:
    /// Remembers answers while it lives; batches may nest.
    class Batch
    {
    public:
        explicit Batch(MethodLookups& lookups);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        MethodLookups& m_lookups;
    };

    /// Whether `meta` has `signature` among the methods of `kind` Qt's
    /// connect() looks in, as written or in Qt's normal form.
    bool has(const QMetaObject* meta, const QString& signature, QMetaMethod::MethodType kind);

private:
    static bool lookUp(const QMetaObject* meta, const QString& signature, QMetaMethod::MethodType kind);

    struct Key
    {
        const QMetaObject* meta;
        QMetaMethod::MethodType kind;
        QString signature;
        bool operator==(const Key& other) const
        {
            return meta == other.meta && kind == other.kind && signature == other.signature;
        }
    };
    friend uint qHash(const Key& key, uint seed) { return qHash(key.signature, seed ^ quintptr(key.meta)) ^ uint(key.kind); }

    QHash<Key, bool> m_known;
    /// The last answer for signals and for slots: connections made one
    /// after another mostly name the same methods.
    Key m_last[2] = {{nullptr, QMetaMethod::Signal, QString()}, {nullptr, QMetaMethod::Slot, QString()}};
    bool m_lastFound[2] = {false, false};
    int m_batches = 0;
};
