#include "manager/methodlookups.h"

#include <QByteArray>

MethodLookups::Batch::Batch(MethodLookups& lookups) : m_lookups(lookups)
{
    ++m_lookups.m_batches;
}

MethodLookups::Batch::~Batch()
{
    if (--m_lookups.m_batches == 0)
        m_lookups.m_known.clear();
}

bool MethodLookups::has(const QMetaObject* meta, const QString& signature, QMetaMethod::MethodType kind)
{
    if (m_batches == 0)
        return lookUp(meta, signature, kind);
    Key key{meta, kind, signature};
    const auto known = m_known.constFind(key);
    if (known != m_known.constEnd())
        return known.value();
    const bool found = lookUp(meta, signature, kind);
    m_known.insert(std::move(key), found);
    return found;
}

bool MethodLookups::lookUp(const QMetaObject* meta, const QString& signature, QMetaMethod::MethodType kind)
{
    const auto find = [meta, kind](const QByteArray& text) {
        return kind == QMetaMethod::Signal ? meta->indexOfSignal(text.constData())
                                           : meta->indexOfSlot(text.constData());
    };
    const QByteArray text = signature.toUtf8();
    return find(text) >= 0 || find(QMetaObject::normalizedSignature(text.constData())) >= 0;
}
