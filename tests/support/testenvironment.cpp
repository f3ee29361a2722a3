#include "testenvironment.h"
