/*
 * Answers whether a class has a given signal or slot, trying the last answer of that kind, then a
 * hash, then Qt's own search. Both memories are used only while at least one Batch lives, and the
 * end of the outermost Batch empties them, so a later question meets the class as it then is.
 */
#include "manager/methodlookups.h"

#include <QByteArray>

MethodLookups::Batch::Batch(MethodLookups& lookups) : m_lookups(lookups)
{
    ++m_lookups.m_batches;
}

MethodLookups::Batch::~Batch()
{
    if (--m_lookups.m_batches > 0)
        return;
    m_lookups.m_known.clear();
    // Clearing the class pointer is enough to stop a match, so m_lastFound may keep its old value.
    for (Key& last : m_lookups.m_last)
        last = Key{nullptr, last.kind, QString()};
}

bool MethodLookups::has(const QMetaObject* meta, const QString& signature, QMetaMethod::MethodType kind)
{
    if (m_batches == 0)
        return lookUp(meta, signature, kind);
    const int last = kind == QMetaMethod::Signal ? 0 : 1;
    if (m_last[last].meta == meta && m_last[last].kind == kind && m_last[last].signature == signature)
        return m_lastFound[last];
    Key key{meta, kind, signature};
    const auto known = m_known.constFind(key);
    const bool found = known != m_known.constEnd() ? known.value() : lookUp(meta, signature, kind);
    if (known == m_known.constEnd())
        m_known.insert(key, found);
    m_last[last] = std::move(key);
    m_lastFound[last] = found;
    return found;
}

bool MethodLookups::lookUp(const QMetaObject* meta, const QString& signature, QMetaMethod::MethodType kind)
{
    const auto find = [meta, kind](const QByteArray& text) {
        return kind == QMetaMethod::Signal ? meta->indexOfSignal(text.constData())
                                           : meta->indexOfSlot(text.constData());
    };
    const QByteArray text = signature.toUtf8();
    // The text as written goes first; "output( double )" is found on the second try as
    // "output(double)".
    return find(text) >= 0 || find(QMetaObject::normalizedSignature(text.constData())) >= 0;
}
