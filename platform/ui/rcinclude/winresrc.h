/* For resource scripts that include this name: the same constants as windows.h. */
#include "windows.h"
