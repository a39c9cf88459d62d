// Registry values of the machine (HKEY_LOCAL_MACHINE) for test set-ups; the
// key is created when missing. True when the value was written.
#pragma once

#include <string>

#include "win32/types.h"

namespace orb::test {

bool SetMachineDword(const std::string& key, const char* name, DWORD value);
// REG_SZ by default; REG_EXPAND_SZ or REG_MULTI_SZ (the text holding its NULs) as asked.
bool SetMachineString(const std::string& key, const char* name, const std::string& value, DWORD type = 1);

}  // namespace orb::test
