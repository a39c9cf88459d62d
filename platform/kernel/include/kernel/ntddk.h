// The emulated machine's kernel interface, as its drivers include it.
#pragma once

#include "kernel/ntdef.h"
#include "kernel/ke.h"
#include "kernel/mm.h"
#include "kernel/io.h"
