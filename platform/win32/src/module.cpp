#include "win32/module.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "bytes/text_case.h"
#include "win32/error.h"

namespace orb::win32 {
namespace {

using orb::bytes::Lower;

std::mutex g_lock;

std::map<std::string, std::string>& Registered() {
  static auto* table = new std::map<std::string, std::string>;
  return *table;
}

// Loaded modules: host loader handle -> host file and the loads not freed.
struct LoadedModule {
  std::string path;
  int loads = 0;
};
std::map<void*, LoadedModule>& Loaded() {
  static auto* table = new std::map<void*, LoadedModule>;
  return *table;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::vector<std::string> SearchDirectories() {
  std::vector<std::string> dirs;
  if (const char* v = std::getenv(kModulePathVariable)) {
    std::string list = v;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) dirs.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  std::string exe = ExecutableDirectory();
  if (!exe.empty()) dirs.push_back(exe);
  return dirs;
}

// The host file names a module or program of the (lower-case) file name is
// found by, best first: programs are host executables named like them;
// libraries may also carry the host's "lib" prefix and ".so".
std::vector<std::string> FileNames(const std::string& base) {
  std::string stem = base;
  std::string extension;
  if (std::size_t dot = stem.rfind('.'); dot != std::string::npos) {
    extension = stem.substr(dot);
    stem.resize(dot);
  }
  std::vector<std::string> names = {base, stem};
  if (extension != ".exe") {
    names.push_back("lib" + stem + ".so");
    names.push_back(stem + ".so");
  }
  return names;
}

// The file name part of a Windows or host path, lower case, with ".dll" (or
// ".exe" for programs) when it has no extension.
std::string BaseName(std::string_view name, bool program) {
  std::size_t cut = name.find_last_of("\\/");
  std::string base = Lower(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (!base.empty() && base.find('.') == std::string::npos) base += program ? ".exe" : ".dll";
  return base;
}

}  // namespace

void RegisterModuleFile(std::string_view windowsName, std::string_view hostPath) {
  std::lock_guard lk(g_lock);
  Registered()[BaseName(windowsName, false)] = std::string(hostPath);
}

std::string LocateModuleFile(std::string_view name, bool program) {
  if (name.empty()) return "";
  if (name[0] == '/') {
    std::string path(name);
    return IsFile(path) ? path : "";
  }
  const std::string base = BaseName(name, program);
  if (base.empty()) return "";
  {
    std::lock_guard lk(g_lock);
    auto it = Registered().find(base);
    if (it != Registered().end()) return it->second;
  }
  const std::vector<std::string> candidates = FileNames(base);
  const int kinds = static_cast<int>(candidates.size());
  for (const std::string& dir : SearchDirectories()) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    std::string found;
    int foundRank = kinds;
    while (dirent* e = readdir(d)) {
      const std::string entry = Lower(e->d_name);
      for (int rank = 0; rank < foundRank; ++rank) {
        if (entry == candidates[rank] && IsFile(dir + "/" + e->d_name)) {
          found = dir + "/" + e->d_name;
          foundRank = rank;
          break;
        }
      }
    }
    closedir(d);
    if (!found.empty()) return found;
  }
  return "";
}

std::string LoadedFileNamed(std::string_view name) {
  if (name.empty() || name[0] == '/') return "";
  struct Search {
    std::vector<std::string> names;
    std::string found;
    std::size_t rank;
  } search{FileNames(BaseName(name, false)), "", 0};
  search.rank = search.names.size();
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string path = info->dlpi_name ? info->dlpi_name : "";
        const std::string file = Lower(path.substr(path.rfind('/') + 1));
        for (std::size_t rank = 0; rank < s->rank; ++rank) {
          if (file == s->names[rank]) {
            s->found = path;
            s->rank = rank;
            break;
          }
        }
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace orb::win32

extern "C" {

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = orb::win32::LocateModuleFile(fileName);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  std::lock_guard lk(orb::win32::g_lock);
  auto& m = orb::win32::Loaded()[h];
  m.path = path;
  ++m.loads;
  return h;
}

BOOL FreeLibrary(HMODULE module) {
  {
    std::lock_guard lk(orb::win32::g_lock);
    auto it = orb::win32::Loaded().find(module);
    if (!module || it == orb::win32::Loaded().end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second.loads == 0) orb::win32::Loaded().erase(it);
  }
  dlclose(module);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (!module || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string symbol;
  const auto value = reinterpret_cast<UINT_PTR>(name);
  if (value < 0x10000) {
    const auto* table = static_cast<const PairEntry*>(dlsym(module, "OrbModuleOrdinals"));
    const char* found = table ? FindPair(static_cast<std::intptr_t>(value), table)->name : nullptr;
    if (!found || !*found) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    symbol = found;
  } else {
    symbol = name;
  }
  void* p = dlsym(module, symbol.c_str());
  if (!p) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) {
    static void* self = dlopen(nullptr, RTLD_NOW);
    return self;
  }
  // Only a module already loaded: RTLD_NOLOAD does not load it.
  auto loaded = [](const std::string& path) -> void* {
    void* h = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);  // drop the count this look-up added
    return h;
  };
  if (void* h = loaded(orb::win32::LocateModuleFile(name))) return h;
  // A library the program links is loaded by the host's loader as the
  // program starts, from wherever the program was linked to find it: it is
  // found among the loaded files by its name.
  if (void* h = loaded(orb::win32::LoadedFileNamed(name))) return h;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  if (!module || module == GetModuleHandleA(nullptr)) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, static_cast<std::size_t>(n));
  } else {
    std::lock_guard lk(orb::win32::g_lock);
    auto it = orb::win32::Loaded().find(module);
    if (it != orb::win32::Loaded().end()) path = it->second.path;
  }
  if (path.empty()) {
    // The window system names a module by its load address (its instance
    // handle): find the file mapped there.
    Dl_info info;
    if (dladdr(module, &info) && info.dli_fbase == module) {
      path = info.dli_fname ? info.dli_fname : "";
      if (path.empty() || path[0] != '/') {  // the program itself
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
      }
    }
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As Windows: a name too long is cut, NUL-ended, and the size is returned.
  if (path.size() + 1 > size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

}  // extern "C"
