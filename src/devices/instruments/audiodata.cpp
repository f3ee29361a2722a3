/*
 * Forwards QIODevice writes to the stored callback and returns its count, or -1, the error value,
 * without one; reads yield nothing.
 */
#include "devices/instruments/audiodata.h"

namespace Audio {

AudioData::AudioData(Callback callback, QObject* parent) : QIODevice(parent), m_callback(std::move(callback))
{
    Q_ASSERT(m_callback);
}

AudioData::~AudioData() = default;

qint64 AudioData::readData(char* /*data*/, qint64 /*maxlen*/)
{
    return 0;
}

qint64 AudioData::writeData(const char* data, qint64 len)
{
    return m_callback ? m_callback(data, len) : -1;
}

} // namespace Audio
