#include "testsupport/exports.h"

#include <fstream>
#include <sstream>

#include "testsupport/program.h"

namespace orb::test {

namespace {

// "a b c" of the names of `from` that `without` lacks ("" when none).
std::string Lacking(const std::set<std::string>& from, const std::set<std::string>& without) {
  std::string names;
  for (const std::string& n : from)
    if (!without.count(n)) names += (names.empty() ? "" : " ") + n;
  return names;
}

// The symbol names nm lists with `options` (a symbol's version left out).
std::set<std::string> Symbols(const std::vector<std::string>& options, const std::string& sharedObject,
                              std::string* error) {
  std::string out;
  // -P: one "name type value size" line per symbol.
  std::vector<std::string> command = {ORB_NM_PROGRAM, "-P"};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(sharedObject);
  const int status = RunProgram(command, &out);
  if (status != 0) {
    *error = std::string(ORB_NM_PROGRAM) + " " + sharedObject + " ended with " + std::to_string(status) + ": " + out;
    return {};
  }
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::string name = line.substr(0, line.find(' '));
    name = name.substr(0, name.find('@'));  // "name@@VERSION"
    if (!name.empty()) names.insert(name);
  }
  return names;
}

}  // namespace

std::set<std::string> DynamicExports(const std::string& sharedObject, std::string* error) {
  return Symbols({"-D", "--defined-only"}, sharedObject, error);
}

std::set<std::string> ExportListNames(const std::string& list, std::string* error) {
  std::ifstream file(list);
  if (!file) {
    *error = "cannot read the export list " + list;
    return {};
  }
  std::string text;
  for (std::string line; std::getline(file, line);) text += line.substr(0, line.find('#')) + "\n";
  std::set<std::string> names;
  const std::size_t global = text.find("global:");
  if (global != std::string::npos) {
    const std::size_t local = text.find("local:", global);
    std::istringstream words(text.substr(global + 7, local == std::string::npos ? std::string::npos : local - global - 7));
    for (std::string word; words >> word;) {
      while (!word.empty() && word.back() == ';') word.pop_back();
      if (!word.empty()) names.insert(word);
    }
  }
  if (names.empty()) *error = "no \"global:\" names in the export list " + list;
  return names;
}

std::string ExportFaults(const std::string& sharedObject, const std::string& list, const std::set<std::string>& calls) {
  std::string error;
  const std::set<std::string> listed = ExportListNames(list, &error);
  if (!error.empty()) return error + "\n";
  const std::set<std::string> exported = DynamicExports(sharedObject, &error);
  if (!error.empty()) return error + "\n";
  std::string faults;
  const struct {
    const char* what;
    std::string names;
  } kinds[] = {
      {"called but not in the export list", Lacking(calls, listed)},
      {"in the export list but called by nobody", Lacking(listed, calls)},
      {"in the export list but not exported", Lacking(listed, exported)},
      {"exported but not in the export list", Lacking(exported, listed)},
  };
  for (const auto& k : kinds)
    if (!k.names.empty()) faults += std::string(k.what) + ": " + k.names + "\n";
  return faults;
}

std::string ImportFaults(const std::string& file, const std::set<std::string>& imported,
                         const std::vector<std::string>& otherLists) {
  std::string error;
  std::set<std::string> names = imported;
  for (const std::string& list : otherLists) {
    const std::set<std::string> listed = ExportListNames(list, &error);
    if (!error.empty()) return error + "\n";
    names.insert(listed.begin(), listed.end());
  }
  const std::set<std::string> undefined = Symbols({"-D", "--undefined-only"}, file, &error);
  if (!error.empty()) return error + "\n";
  const std::set<std::string> defined = Symbols({"--defined-only"}, file, &error);
  if (!error.empty()) return error + "\n";
  std::string faults;
  if (const std::string lacking = Lacking(imported, undefined); !lacking.empty())
    faults += "not imported: " + lacking + "\n";
  std::set<std::string> carried;
  for (const std::string& n : names)
    if (defined.count(n)) carried.insert(n);
  if (!carried.empty()) faults += "defined inside it: " + Lacking(carried, {}) + "\n";
  return faults;
}

}  // namespace orb::test
