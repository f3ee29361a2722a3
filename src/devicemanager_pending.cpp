#include "devicemanager.h"

// Operations whose full behaviour comes with the connection, converter,
// initialisation, thread, tracking, meta-device, plugin and configuration
// parts of the manager. Until then each does the least that keeps the
// manager consistent.

