/*
 * Gathers text cells by channel into a row and appends each complete row to a file as one line.
 * Both input() overloads end in the text one, which marks the cell fresh and calls WriteData(); a
 * complete row goes on to WriteRow() or StoreRow(), depending on the write mode. WriteRow() tries
 * the file at once and save() writes the stored rows later, both through appendLines(), which
 * opens the file anew for each call. Rows that fail to reach the file stay in their list for the
 * next attempt, and reportWriteFailure() raises one alert for a run of failures.
 */
#include "devices/general/outtabledevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString filenameKey = QStringLiteral("Filename");
const QString separatorKey = QStringLiteral("separator");
const QString writeKey = QStringLiteral("write");
const QString fileKey = QStringLiteral("file");
const QString channelsKey = QStringLiteral("Channels");
const QString precisionKey = QStringLiteral("Precision");
const QString cantWrite = QStringLiteral("OutTableDevice: can't write to output file");

// The application's own data folder; without one the file goes to the
// working directory rather than to the root of the file system.
QString defaultFileName()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        return QStringLiteral("outTable.csv");
    return folder + QStringLiteral("/outTable.csv");
}

} // namespace

OutTableDevice::OutTableDevice()
{
    Param* param = addParam(filenameKey, defaultFileName(), QStringList(), true);
    param->setDisplayName(tr("Filename"));
    param->setDescription(tr("Output file path for table data"));

    param = addParam(separatorKey, QStringLiteral("space"), QStringList(), true);
    param->setDisplayName(tr("Separator"));
    param->setDescription(tr("Column separator in output file (space, comma, tab, etc.)"));

    param = addParam(writeKey, QStringLiteral("every_row"), QStringList{"every_row", "on_save"}, true);
    param->setDisplayName(tr("Write mode"));
    param->setDescription(
        tr("When to write data: every_row writes immediately, on_save writes only when save signal is received"));

    param = addParam(fileKey, QStringLiteral("remove"), QStringList{"remove", "append"}, true);
    param->setDisplayName(tr("File mode"));
    param->setDescription(
        tr("File handling: remove clears file on initialization, append adds to existing file"));

    param = addParam(channelsKey, QStringLiteral("3"), QStringList(), true);
    param->setDisplayName(tr("Channels"));
    param->setDescription(tr("Number of data channels (columns) in the table"));

    param = addParam(precisionKey, QStringLiteral("2"), QStringList(), true);
    param->setDisplayName(tr("Precision"));
    param->setDescription(tr("Number of decimal places for numeric values"));
}

OutTableDevice::~OutTableDevice() = default;

bool OutTableDevice::initialise()
{
    m_channels = *getParam(channelsKey);
    m_precision = qMax(0, int(*getParam(precisionKey)));
    m_fileName = static_cast<QString>(*getParam(filenameKey));
    m_separator = static_cast<QString>(*getParam(separatorKey));
    if (m_separator == QLatin1String("whitespace") || m_separator == QLatin1String("space"))
        m_separator = QStringLiteral(" ");
    setDescription(m_fileName);
    // Any text other than every_row means OnSave, and any other than remove means Append.
    m_writeMode = static_cast<QString>(*getParam(writeKey)) == QLatin1String("every_row") ? EveryRow : OnSave;
    m_fileMode = static_cast<QString>(*getParam(fileKey)) == QLatin1String("remove") ? Remove : Append;

    // Every number is written with this many digits; a huge count would
    // stall the device at each value.
    if (m_precision > maximumPrecision)
        return error(tr("Parameter \"%1\" must not be above %2, not %3")
                         .arg(precisionKey)
                         .arg(maximumPrecision)
                         .arg(m_precision));

    // Emptying the file here also shows at start-up whether it can be opened for writing; in
    // append mode the first attempt comes with the first write.
    if (m_fileMode == Remove) {
        // Qt leaves it to the application to create its own data folder.
        if (m_fileName == defaultFileName())
            QDir().mkpath(QFileInfo(m_fileName).absolutePath());
        QFile file(m_fileName);
        if (m_fileName.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return error(tr("OutTableDevice: can't open output file (%1)").arg(m_fileName));
        file.close();
    }
    // Rows still waiting from an earlier run are dropped, and a half-filled row starts over.
    m_storedRows.clear();
    m_unwrittenRows.clear();
    m_writeFailureReported = false;
    m_row.clear();
    return true;
}

// Empties the new file whatever the file mode says. Rows still waiting go to the new file, because
// appendLines() looks up the name at each call.
void OutTableDevice::SetFilename(const QString& fileName)
{
    m_fileName = fileName;
    setParam(filenameKey, fileName);
    QFile file(m_fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
    setDescription(m_fileName);
}

void OutTableDevice::input(int channel, QString data)
{
    if (!isInitialised())
        return;
    // With three channels, 2 is the highest number accepted.
    if (channel >= m_channels) {
        qDebug("%s", qUtf8Printable(QStringLiteral("Warning: channel  %1  is out of range. Data skipped").arg(channel)));
        return;
    }
    // A line break inside a cell would split the row in two for every reader.
    data.replace(QLatin1Char('\n'), QLatin1Char(' '));
    data.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The map creates the cell on first arrival and keeps channels in ascending order, which fixes
    // the column order. A second value for a channel before the row is complete replaces the
    // first.
    OptionalValue<QString>& cell = m_row[channel];
    cell.value = data;
    cell.fresh = true;
    WriteData();
}

void OutTableDevice::input(int channel, double data)
{
    // The precision is known to be in range only after an initialisation
    // that succeeded.
    if (!isInitialised())
        return;
    // With a precision of 2, 3.14159 becomes the text 3.14.
    input(channel, QString::number(data, 'f', m_precision));
}

void OutTableDevice::save()
{
    if (!isInitialised())
        return;
    if (m_writeMode == EveryRow) {
        qDebug("OutTableDevice Error: incompatible mode for save signal");
        return;
    }
    // Rows already written have left the list even when a later one fails, so another save()
    // continues with the rest. With nothing stored, the file is still opened and dataSaved()
    // emitted.
    if (!appendLines(m_storedRows)) {
        reportWriteFailure();
        return;
    }
    m_writeFailureReported = false;
    emit dataSaved();
}

void OutTableDevice::WriteData()
{
    // With three channels, values on 0 and 1 wait for 2. The qMax keeps a negative count from
    // turning into a huge unsigned number.
    if (m_row.size() < size_t(qMax(0, m_channels)))
        return;
    for (const auto& entry : m_row)
        if (!entry.second.fresh)
            return;
    if (m_writeMode == EveryRow)
        WriteRow();
    else
        StoreRow();
    // The texts stay and only the flags fall, so each channel must deliver again before the next
    // row.
    for (auto& entry : m_row)
        entry.second.fresh = false;
}

void OutTableDevice::WriteRow()
{
    // Queued behind earlier failures, so that rows reach the file in the order they were
    // completed.
    m_unwrittenRows.append(currentCells());
    if (!appendLines(m_unwrittenRows)) {
        // Kept for the next write, the oldest given up when too many wait.
        while (m_unwrittenRows.size() > maximumUnwrittenRows)
            m_unwrittenRows.removeFirst();
        reportWriteFailure();
        return;
    }
    m_writeFailureReported = false;
}

void OutTableDevice::StoreRow()
{
    m_storedRows.append(currentCells());
}

QStringList OutTableDevice::currentCells() const
{
    QStringList cells;
    for (const auto& entry : m_row)
        cells.append(entry.second.value);
    return cells;
}

QString OutTableDevice::line(const QStringList& cells) const
{
    return cells.join(m_separator) + QLatin1Char('\n');
}

bool OutTableDevice::appendLines(QList<QStringList>& rows)
{
    QFile file(m_fileName);
    if (m_fileName.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qDebug("%s", qUtf8Printable(cantWrite));
        return false;
    }
    // A row leaves the list once it is on disk, so a retry after a failed
    // write repeats none.
    while (!rows.isEmpty()) {
        const QByteArray bytes = line(rows.first()).toUtf8();
        // write() may only fill a buffer; flush() brings out a failure while the row is still in
        // the list.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            qDebug("%s", qUtf8Printable(cantWrite));
            return false;
        }
        rows.removeFirst();
    }
    file.close();
    return true;
}

// A file that stays unwritable would otherwise raise an alert with each row. The flag falls again
// after a successful write.
void OutTableDevice::reportWriteFailure()
{
    if (m_writeFailureReported)
        return;
    m_writeFailureReported = true;
    alert(tr("OutTableDevice: can't write to output file %1").arg(m_fileName));
}
