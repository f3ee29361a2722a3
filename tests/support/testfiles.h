#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace QuarnTest {

/// The lines of a UTF-8 text file without their line ends, the empty line
/// after a final line end dropped; none when the file cannot be opened.
QStringList readLines(const QString& path);

/// The bytes of a file; none when it cannot be opened.
QByteArray readFile(const QString& path);

/// Writes the bytes as the whole file, making its folder first; the running
/// test fails when that cannot be done.
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace QuarnTest
