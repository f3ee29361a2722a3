#include "devices/text/arraychunksize.h"

namespace {

const QString sizeKey = QStringLiteral("size");

} // namespace

ArrayChunkSize::ArrayChunkSize()
{
    addParam(sizeKey, QStringLiteral("1000"), QStringList(), true);
}

ArrayChunkSize::~ArrayChunkSize() = default;

bool ArrayChunkSize::initialise()
{
    const int size = *getParam(sizeKey);
    setDescription(QStringLiteral("array(") + QString::number(size) + QLatin1Char(')'));
    m_buffer.clear();
    m_size = 0;
    // Without at least one byte per chunk the cutting would never end.
    if (size < 1 || size > maxSize)
        return error(tr("Parameter \"%1\" must be between 1 and %2, not %3").arg(sizeKey).arg(maxSize).arg(size));
    m_size = size;
    return true;
}

void ArrayChunkSize::input(QByteArray bytes)
{
    if (m_size < 1)
        return;
    m_buffer.append(bytes);
    // The used bytes are dropped once at the end: dropping them chunk by
    // chunk would move the rest of a long input again for every chunk.
    int used = 0;
    while (m_buffer.size() - used >= m_size) {
        emit output(m_buffer.mid(used, m_size));
        used += m_size;
    }
    m_buffer.remove(0, used);
}
