/*
 * Captures Qt debug output and prepares input for the navigation device tests. DebugLines swaps
 * the process-wide message handler, so its store is static; a second instance would clear the
 * lines of the first. Fixture files and seeded cuts make the input repeatable.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QStringList>
#include <QtGlobal>

// Collects the debug lines written while it lives.
class DebugLines
{
public:
    DebugLines()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Messages of other types are dropped, not passed to the previous handler.
        if (type == QtDebugMsg)
            lines() << text;
    }
    QtMessageHandler m_previous = nullptr;
};

// The bytes cut into pieces of 1 to `longest` bytes, the same for a seed.
inline QList<QByteArray> randomChunks(const QByteArray& bytes, quint32 seed, int longest = 40)
{
    QRandomGenerator random(seed);
    QList<QByteArray> chunks;
    for (int at = 0; at < bytes.size();) {
        // The upper bound is exclusive, hence the 1 added; mid() shortens the last piece at the
        // end.
        const int length = random.bounded(1, longest + 1);
        chunks << bytes.mid(at, length);
        at += length;
    }
    return chunks;
}

inline QByteArray fixtureBytes(const QString& name)
{
    QFile file(QStringLiteral(NAVIGATION_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
