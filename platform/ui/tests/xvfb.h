// The analyzer's window tests still find the helper here; it lives in
// testsupport.
#pragma once

#include "testsupport/xvfb.h"
