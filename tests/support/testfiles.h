#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace QuarnTest {

/// The lines of a UTF-8 text file without their line ends, the empty line
/// after a final line end dropped; none when the file cannot be opened.
QStringList readLines(const QString& path);

/// The bytes of a file; none when it cannot be opened.
QByteArray readFile(const QString& path);

/// The text of these code points, a leading U+FEFF included, which
/// QString::fromUcs4() would drop as the mark of the text's byte order.
QString fromCodePoints(std::initializer_list<char32_t> codePoints);

/// Writes the bytes as the whole file, making its folder first; the running
/// test fails when that cannot be done.
void writeFile(const QString& path, const QByteArray& bytes);

/// Counts every time a file is replaced or written and closed, however
/// close together: a watch on its folder queues one event for each, where
/// looking at the file now and then may miss two in a row.
class FileRewrites
{
public:
    explicit FileRewrites(const QString& path);
    ~FileRewrites();
    FileRewrites(const FileRewrites&) = delete;
    FileRewrites& operator=(const FileRewrites&) = delete;

    /// The rewrites since construction, taking in the events that wait.
    int count();
    /// Whether the watch works and has lost no event.
    bool isComplete() const { return m_fd >= 0 && !m_overflowed; }

private:
    int m_fd = -1;
    QByteArray m_name;
    int m_count = 0;
    bool m_overflowed = false;
};

} // namespace QuarnTest
