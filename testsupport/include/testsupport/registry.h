// Registry values of the machine (HKEY_LOCAL_MACHINE) for test set-ups; the
// key is created when missing. True when the value was written.
#pragma once

#include <string>

#include "win32/types.h"

namespace orb::test {

bool SetMachineDword(const std::string& key, const char* name, DWORD value);
// REG_SZ by default; REG_EXPAND_SZ or REG_MULTI_SZ (the text holding its NULs) as asked.
bool SetMachineString(const std::string& key, const char* name, const std::string& value, DWORD type = 1);

// Damage done to the machine's registry database (the root's databases are
// let go of first): a main file overwritten with garbage while its
// write-ahead log still holds the last transaction, or its values table
// dropped. The registry holds some keys and values before. True when done.
enum class RegistryDamage { kGarbageMainFileIntactLog, kDroppedValuesTable };
bool DamageRegistry(RegistryDamage damage);

}  // namespace orb::test
