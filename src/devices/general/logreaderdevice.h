#pragma once

#include "model/basedevice.h"
#include "model/vectortype.h"
#include "quarn_export.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <memory>

/// Replays a text file line by line, one line per update(): as text, or, for
/// files of the system log, as the value a logged message stood for.
class QUARN_EXPORT LogReaderDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(LogReaderDevice)
public:
    LogReaderDevice();
    ~LogReaderDevice() override;

    bool initialise() override;
    void deinitialise() override;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilesystem); }

signals:
    void output(QString text);
    void output(QByteArray data);
    void output(double value);
    void outputBytes(QByteArray data);
    void outputBytes(QByteArray data, QString receiver);
    void outputVector(DoubleVec vector);

public slots:
    void update();
    void pause(bool on);

private:
    bool openFile();
    void skipLines();
    void processFormatted(const QString& line);
    void emitText(const QString& text);

    QString m_fileName;
    QString m_filter;
    QFile m_file;
    std::unique_ptr<QTextStream> m_stream;
    bool m_formatted = false;
    bool m_cyclic = false;
    bool m_paused = false;
    qint32 m_skipLines = 0;
    // Set when a cyclic restart found nothing to read; cleared by the next line.
    bool m_restartReported = false;
};
