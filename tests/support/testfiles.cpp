/*
 * Reads and writes whole files for tests, and counts a file's rewrites through inotify. The watch
 * sits on the folder, and count() drains the waiting events, adding those that bear the file's
 * name to a running total. A watch that could not be set leaves the descriptor at -1, which the
 * destructor and count() check.
 */
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace QuarnTest {

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // "a\n" splits into "a" and an empty string; an empty file splits into one empty string, so it
    // yields no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString fromCodePoints(std::initializer_list<char32_t> codePoints)
{
    QString text;
    for (const char32_t codePoint : codePoints) {
        // Above U+FFFF a code point takes two units: U+1F600 becomes D83D DE00.
        if (QChar::requiresSurrogates(codePoint)) {
            text += QChar(QChar::highSurrogate(codePoint));
            text += QChar(QChar::lowSurrogate(codePoint));
        } else {
            text += QChar(static_cast<ushort>(codePoint));
        }
    }
    return text;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

FileRewrites::FileRewrites(const QString& path)
    : m_name(QFile::encodeName(QFileInfo(path).fileName()))
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // A watch on the file itself would stay with the old inode once a rename replaces it.
    if (m_fd >= 0 && ::inotify_add_watch(m_fd, folder.constData(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FileRewrites::~FileRewrites()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileRewrites::count()
{
    if (m_fd < 0)
        return m_count;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof(buffer));
        // Non-blocking, so an empty queue ends the loop with -1.
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof(event));
            if (event.mask & IN_Q_OVERFLOW)
                m_overflowed = true;
            // The name is padded with NULs that len includes; the copy stops at the first.
            if (event.len > 0 && m_name == QByteArray(buffer + at + sizeof(event)))
                ++m_count;
            at += ssize_t(sizeof(event) + event.len);
        }
    }
    return m_count;
}

} // namespace QuarnTest
