// orb-imagetool: writes a firmware image for the simulated boards.
//
//   orb-imagetool OUTPUT [--host] [--container] [--card-type N] [--serial N] [--version N]
//                 [--info N] [--modules a,b,...] [--lines k,k,...] [--ident TEXT]...
//
// OUTPUT is a Windows path of the machine (or a host path with --host).
// Numbers may be decimal or 0x-hexadecimal. Each --ident adds an "@(#)" text;
// without any, the default texts are written. With --container the image is
// written in its "SPK0" container instead, under the container's name of
// OUTPUT (CVNCARD0.BIN -> CVNCARD0.~IN), as the installation medium carries it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "board/image.h"
#include "firmware/spk.h"
#include "win32/usage.h"

namespace {

bool Number(const char* s, ULONG* out) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 0);
  if (!s[0] || *end || v > 0xFFFFFFFFul) return false;
  *out = static_cast<ULONG>(v);
  return true;
}

template <class T>
bool List(const char* s, std::vector<T>* out, ULONG max) {
  out->clear();
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) {
    ULONG v;
    if (!Number(item.c_str(), &v) || v > max) return false;
    out->push_back(static_cast<T>(v));
  }
  return true;
}

constexpr const char* kUsage =
    "usage: orb-imagetool OUTPUT [--host] [--container] [--card-type N] [--serial N] [--version N]\n"
    "                     [--info N] [--modules a,b,...] [--lines k,...] [--ident TEXT]...\n"
    "  writes a firmware image for the simulated boards to OUTPUT, a machine path\n"
    "  (--host: a Linux path); --container: in its \"SPK0\" container\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage,
                                            {"--host", "--container", "--card-type", "--serial", "--version", "--info",
                                             "--modules", "--lines", "--ident"});
      status >= 0)
    return status;
  // The output comes first: an option there is none.
  if (argc < 2 || argv[1][0] == '-') return Usage();
  orb::board::ImageDescription d;
  std::string output = argv[1];
  bool host = false;
  bool container = false;
  std::vector<std::string> idents;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (a == "--host" || a == "--container") {
      (a == "--host" ? host : container) = true;
      continue;
    }
    if (!v) return Usage();
    ++i;
    if (a == "--card-type") {
      ok = Number(v, &d.cardType);
    } else if (a == "--serial") {
      ok = Number(v, &d.serial);
    } else if (a == "--version") {
      ok = Number(v, &d.interfaceVersion);
    } else if (a == "--info") {
      ok = Number(v, &d.information);
    } else if (a == "--modules") {
      ok = List(v, &d.modules, 0xFFFF) && d.modules.size() <= 16;
    } else if (a == "--lines") {
      ok = List(v, &d.lines, 0xFF) && d.lines.size() <= 8;
    } else if (a == "--ident") {
      ok = std::strlen(v) <= 127;
      idents.push_back(v);
    } else {
      return Usage();
    }
    if (!ok) {
      std::fprintf(stderr, "orb-imagetool: bad value for %s: %s\n", a.c_str(), v);
      return 2;
    }
  }
  if (!idents.empty()) d.idents = idents;
  std::vector<UCHAR> bytes = orb::board::BuildImage(d);
  if (container) {
    std::string path;
    std::vector<BYTE> packed;
    DWORD status = SPKContainerPath(output, &path);
    if (status == 0) status = SPKCompress(bytes.data(), bytes.size(), SPKPathExtension(output).c_str(), &packed);
    if (status != 0) {
      std::fprintf(stderr, "orb-imagetool: no container for %s (status %lu)\n", output.c_str(),
                   static_cast<unsigned long>(status));
      return 1;
    }
    output = path;
    bytes.assign(packed.begin(), packed.end());
  }
  if (!orb::board::WriteImageBytes(output, bytes, host)) {
    std::fprintf(stderr, "orb-imagetool: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
