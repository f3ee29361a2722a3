#pragma once

#include "quarn_export.h"

#include <QString>

/// The error text for a port outside 0..65535, empty for a valid one: a
/// configured port is never cut to its low 16 bits.
QUARN_EXPORT QString portRangeError(qint64 port);
