// What a shared library exports, for the tests that hold a deliverable
// library to its export list: the linker version script beside the library
// (orb_exports in cmake/Orb.cmake), which is the one list of its exports.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace orb::test {

// The defined symbols of a shared object's dynamic symbol table, as
// `nm -D --defined-only` lists them (a symbol's version, if any, left out).
// Empty, with `*error` set, when nm cannot read the file.
std::set<std::string> DynamicExports(const std::string& sharedObject, std::string* error);

// The names an export list makes global: each "name;" after "global:" up to
// "local:", comments ("#" to the end of the line) aside. Empty, with
// `*error` set, when the file cannot be read or has no "global:" names.
std::set<std::string> ExportListNames(const std::string& list, std::string* error);

// Every way a shared library and its export list part from the calls its
// callers make, one line each, "" when none: a call missing from the list,
// a listed name nobody calls, a listed name the library does not export, a
// symbol exported without being listed.
std::string ExportFaults(const std::string& sharedObject, const std::string& list, const std::set<std::string>& calls);

// Every way a library or program fails to take names from the libraries it
// is linked against, one line each, "" when none: a name of `imported` that
// its dynamic symbol table does not list as undefined (`nm -D
// --undefined-only`), and a name of `imported` or of the export lists
// `otherLists` (other libraries' exports, ExportListNames) that it defines
// itself, hidden or not (its whole symbol table, `nm --defined-only`): it
// carries no copy of them.
std::string ImportFaults(const std::string& file, const std::set<std::string>& imported,
                         const std::vector<std::string>& otherLists);

}  // namespace orb::test
