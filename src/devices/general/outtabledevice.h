#pragma once

#include "model/basedevice.h"
#include "quarn_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>

/// A cell of the current row: its text and whether it arrived since the last
/// completed row.
template <typename T>
struct OptionalValue
{
    bool fresh = false;
    T value{};
};

/// Collects one value per channel and writes a line of text columns to a
/// file when every channel of the row is fresh, at once or on save().
class QUARN_EXPORT OutTableDevice : public BaseDevice
{
    Q_OBJECT
    Q_DISABLE_COPY(OutTableDevice)
public:
    OutTableDevice();
    ~OutTableDevice() override;

    bool initialise() override;

    /// Makes the text the file name and creates or empties that file now.
    void SetFilename(const QString& fileName);

    /// The most decimals a numeric cell may have: enough for the smallest
    /// double with all its digits.
    static constexpr qint32 maximumPrecision = 340;

    /// Rows that could not be written wait for the next write, at most this many.
    static constexpr int maximumUnwrittenRows = 10000;

    static DeviceTypeInfo typeInfo() { return DeviceTypeInfo(categoryFilesystem); }

signals:
    void dataSaved();

public slots:
    void input(int channel, QString data);
    void input(int channel, double data);
    void save();

private:
    enum WriteMode { EveryRow = 0, OnSave = 1 };
    enum FileMode { Remove = 0, Append = 1 };

    void WriteData();
    void WriteRow();
    void StoreRow();
    QStringList currentCells() const;
    QString line(const QStringList& cells) const;
    // Appends the rows as lines, taking each written one off the list; false
    // when the file cannot be opened or written.
    bool appendLines(QList<QStringList>& rows);
    void reportWriteFailure();

    std::map<qint32, OptionalValue<QString>> m_row;
    qint32 m_channels = 3;
    qint32 m_precision = 2;
    QString m_fileName;
    QString m_separator = QStringLiteral(" ");
    WriteMode m_writeMode = EveryRow;
    FileMode m_fileMode = Remove;
    QList<QStringList> m_storedRows;
    // Completed rows that a failed write left behind, oldest first.
    QList<QStringList> m_unwrittenRows;
    bool m_writeFailureReported = false;
};
