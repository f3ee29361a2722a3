#pragma once

#include <QString>
#include <QStringList>

namespace QuarnTest {

/// The lines of a UTF-8 text file without their line ends, the empty line
/// after a final line end dropped; none when the file cannot be opened.
QStringList readLines(const QString& path);

} // namespace QuarnTest
