#include <string>
#include <vector>

#include "firmware/fwm.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace {

bool ReadImage(const std::string& path, std::vector<BYTE>* image) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(f, &high);
  bool ok = size != INVALID_FILE_SIZE && high == 0 && size <= FWM_MAX_IMAGE;
  if (ok) {
    image->resize(size);
    DWORD done = 0;
    while (ok && done < size) {
      DWORD got = 0;
      ok = ReadFile(f, image->data() + done, size - done, &got, nullptr) && got > 0;
      done += got;
    }
  }
  CloseHandle(f);
  return ok;
}

}  // namespace

BOOL FWMReadFirmware(FWM_CARD* card, const char* directory, const char* fileName, BYTE setupFlags) {
  std::string dir = directory && *directory ? directory : (card->FirmwareDirectory ? card->FirmwareDirectory : "");
  std::string name = fileName && *fileName ? fileName : (card->FirmwareFile ? card->FirmwareFile : "");
  std::string path = dir;
  if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
  path += name;

  std::vector<BYTE> image;
  if (name.empty() || !ReadImage(path, &image)) {
    // Nothing to scan: the list stays empty and the variants follow the flags alone.
    FWMReadFirmwareImage(card, nullptr, 0, setupFlags, TRUE);
    return FALSE;
  }
  DWORD attributes = GetFileAttributesA(path.c_str());
  BOOL archive = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_ARCHIVE);
  return FWMReadFirmwareImage(card, image.data(), image.size(), setupFlags, archive);
}
