#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace QuarnTest {

/// What another YAML reader, PyYAML (Debian's python3-yaml under
/// /usr/bin/python3), makes of a YAML text that the system reads, as far as
/// it differs: empty when it reads the same maps (with their pairs in order,
/// repeated keys too), sequences and texts, every key as the very text the
/// system reads and every value as that text or as the number, boolean,
/// date or null PyYAML makes of it. Otherwise the first difference, that
/// PyYAML refuses the text and why, or that the system's reader refuses it.
QString readDifferently(const QByteArray& text);

/// Texts that YAML readers other than the system's would read, written
/// plain, as numbers, booleans, dates or null, or as a document's end or
/// start; a few of them would make a reader refuse the file. Each may name a
/// device.
QStringList textsReadOtherwise();

} // namespace QuarnTest
