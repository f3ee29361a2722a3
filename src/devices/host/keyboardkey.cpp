#include "devices/host/keyboardkey.h"

#include "bases/crossutils.h"

#include <unistd.h>

void KeyboardKey::update()
{
    // The first count switches a console out of line mode, so a key is
    // readable without Enter; the host utilities undo that at exit.
    if (CrossUtils::_kbhit() <= 0)
        return;
    // One byte per call: a key that sends an escape sequence arrives over
    // several polls. Read past the C stream, which holds no bytes of its own
    // once the count has made it unbuffered.
    unsigned char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) != 1)
        return;
    emit output(byte);
}
