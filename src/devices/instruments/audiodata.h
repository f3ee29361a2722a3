#pragma once

#include "quarn_export.h"

#include <QIODevice>

#include <functional>

namespace Audio {

/// A write-only byte device that hands every write to one callback: the
/// sink that an audio capture writes into.
class QUARN_EXPORT AudioData : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(AudioData)
public:
    /// Takes the bytes written and answers how many of them it consumed.
    using Callback = std::function<qint64(const char* data, qint64 len)>;

    explicit AudioData(Callback callback, QObject* parent = nullptr);
    ~AudioData() override;

protected:
    /// Nothing can be read back: the bytes went to the callback.
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    Callback m_callback;
};

} // namespace Audio
