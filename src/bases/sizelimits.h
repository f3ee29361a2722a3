#pragma once

#include <QtGlobal>

/// The most elements that one parameter may ask a device to hold or build at
/// once: a window, a buffer, a vector, a chunk, a text. 2^24 doubles are
/// 128 MiB; a larger value fails the initialisation with a message instead
/// of exhausting memory, or aborting, at the first input.
constexpr qint32 maxElementCount = 1 << 24;
