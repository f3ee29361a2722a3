/*
 * Reads a text file one line per update() and emits what the line stands for. initialise() takes
 * the parameters, opens the file and drops the leading lines; update() then reads, reopens the
 * file at its end when cyclic, and applies the filter. A line that passes goes out as plain text
 * or, when formatted, through processFormatted(), which cuts off the prefix and tries vector,
 * hexadecimal bytes and number in that order before falling back to text. m_stream reads through
 * m_file, so the stream is dropped before the file is closed.
 */
#include "devices/general/logreaderdevice.h"

namespace {

const QString filenameKey = QStringLiteral("filename");
const QString formattedKey = QStringLiteral("formatted");
const QString cyclicKey = QStringLiteral("cyclic");
const QString skipLinesKey = QStringLiteral("skipLines");
const QString findStringKey = QStringLiteral("findString");
const QString vectorTag = QStringLiteral("Vector:");

} // namespace

LogReaderDevice::LogReaderDevice()
{
    Param* param = addParam(filenameKey, QStringLiteral("zo.log"), QStringList(), true);
    param->setDisplayName(tr("Filename"));
    param->setDescription(tr("Path to the log file to read"));

    param = addParam(formattedKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Formatted"));
    param->setDescription(tr("Parse formatted log entries (with timestamps and device names)"));

    param = addParam(cyclicKey, QStringLiteral("false"), QStringList(), true);
    param->setDisplayName(tr("Cyclic"));
    param->setDescription(tr("Restart reading from the beginning when end of file is reached"));

    param = addParam(skipLinesKey, QStringLiteral("0"), QStringList(), true);
    param->setDisplayName(tr("Skip lines"));
    param->setDescription(tr("Number of lines to skip at the beginning of the file"));

    param = addParam(findStringKey, QString(), QStringList(), true);
    param->setDisplayName(tr("Find string"));
    param->setDescription(tr("Only process lines containing this string. Empty string means process all lines"));
}

LogReaderDevice::~LogReaderDevice() = default;

bool LogReaderDevice::initialise()
{
    m_fileName = static_cast<QString>(*getParam(filenameKey));
    m_formatted = *getParam(formattedKey);
    m_cyclic = *getParam(cyclicKey);
    m_skipLines = *getParam(skipLinesKey);
    m_filter = static_cast<QString>(*getParam(findStringKey));
    m_paused = false;
    m_restartReported = false;
    if (!paramsOk())
        return false;
    if (!openFile())
        return error(tr("File %1 not found").arg(m_fileName));
    skipLines();
    return true;
}

void LogReaderDevice::deinitialise()
{
    m_stream.reset();
    if (m_file.isOpen())
        m_file.close();
}

// Starts the file again from its beginning. On failure m_stream stays null, which update() takes
// as the sign to try again; skipLines() uses the stream unchecked and so may follow only a
// success.
bool LogReaderDevice::openFile()
{
    m_stream.reset();
    if (m_file.isOpen())
        m_file.close();
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    m_stream = std::make_unique<QTextStream>(&m_file);
    m_stream->setCodec("UTF-8");
    return true;
}

void LogReaderDevice::skipLines()
{
    for (qint32 i = 0; i < m_skipLines && !m_stream->atEnd(); ++i)
        m_stream->readLine();
}

void LogReaderDevice::pause(bool on)
{
    m_paused = on;
}

void LogReaderDevice::update()
{
    if (!isInitialised() || m_paused)
        return;
    // Without a stream a cyclic restart found no file; try again.
    if (!m_stream || m_stream->atEnd()) {
        if (!m_cyclic)
            return;
        // A file that has gone or holds nothing past the skipped lines gives
        // nothing to replay; say so once instead of emitting empty lines.
        const bool reopened = openFile();
        if (reopened)
            skipLines();
        if (!reopened || m_stream->atEnd()) {
            if (!m_restartReported) {
                m_restartReported = true;
                alert(tr("LogReader: nothing to read in %1").arg(m_fileName));
            }
            return;
        }
    }
    const QString line = m_stream->readLine();
    // Cleared before the filter, so a rejected line still counts as something read. It also uses
    // up this update(), which then emits nothing.
    m_restartReported = false;
    if (!m_filter.isEmpty() && !line.contains(m_filter))
        return;
    if (!m_formatted) {
        emitText(line);
        return;
    }
    processFormatted(line);
}

// The line "[12] dev: 1F 03" loses everything up to the bracket, then everything up to the first
// colon and the character after it. The remaining "1F 03" goes out as the bytes 0x1F and 0x03.
void LogReaderDevice::processFormatted(const QString& line)
{
    QString text = line;
    const int bracket = text.indexOf(QLatin1Char(']'));
    if (bracket >= 0)
        text = text.mid(bracket + 1);
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        text = text.mid(colon + 2);

    const int tag = text.indexOf(vectorTag);
    if (tag >= 0) {
        // The extra one skips the character after the tag. Following the tag, "1 2.5 x 4" gives 1
        // and 2.5, since the first piece that is no number ends the list.
        const QStringList pieces = text.mid(tag + vectorTag.size() + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        DoubleVec numbers;
        for (const QString& piece : pieces) {
            bool ok = false;
            const double number = piece.toDouble(&ok);
            if (!ok) {
                qDebug("%s", qUtf8Printable(QStringLiteral("LogReader: Can't parse as double value= \"") + piece
                                            + QLatin1Char('"')));
                break;
            }
            numbers.append(number);
        }
        if (!numbers.isEmpty()) {
            emit outputVector(numbers);
            return;
        }
    }

    // Hexadecimal comes before decimal, so "25" leaves as the byte 0x25, while "2.5" fails here
    // and reaches the number below. A blank text has no pieces and goes out as an empty array.
    const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QByteArray bytes;
    bytes.reserve(pieces.size());
    bool allBytes = true;
    for (const QString& piece : pieces) {
        bool ok = false;
        const qlonglong value = piece.toLongLong(&ok, 16);
        if (!ok) {
            allBytes = false;
            break;
        }
        // Only the low eight bits are kept: 1FF gives 0xFF.
        bytes.append(char(value & 0xFF));
    }
    if (allBytes) {
        emit outputBytes(bytes);
        emit outputBytes(bytes, QString());
        return;
    }

    bool ok = false;
    const double number = text.trimmed().toDouble(&ok);
    if (ok) {
        emit output(number);
        return;
    }
    emitText(text);
}

void LogReaderDevice::emitText(const QString& text)
{
    emit output(text);
    emit output(text.toLatin1());
}
