#include "agenda/install.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "agenda/store.h"
#include "firmware/spk_file.h"
#include "setuplib/fil.h"
#include "setuplib/swr.h"
#include "win32/error.h"
#include "win32/file.h"

namespace {

std::string Join(const char* directory, const char* name) {
  std::string path = directory ? directory : "";
  if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
  return path + name;
}

bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

void Put(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

std::string InstalledName(DWORD card) {
  char name[32];
  std::snprintf(name, sizeof name, FWI_INSTALLED_NAME, static_cast<unsigned>(card));
  return name;
}

std::string WithExtension(const std::string& base, const char* extension) { return base + extension; }

const char* ImageName(DWORD row, DWORD variant) {
  const char* name = CFGCardImageName(row, variant);
  return name ? name : "";
}

// Copies a file, the copy's read-only attribute removed; an existing
// read-only target is replaced too.
BOOL CopyWritable(const char* source, const char* target) {
  DWORD a = GetFileAttributesA(target);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(target, a & ~FILE_ATTRIBUTE_READONLY);
  return FILCopyWithAttributes(source, target, FALSE, FILE_ATTRIBUTE_READONLY, 0);
}

bool InUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// A file that cannot be replaced now because it is in use: the new one waits
// beside it under a temporary name and takes its place when the machine
// starts again.
BOOL ReplaceAtRestart(const char* source, const char* target) {
  std::string directory = target;
  size_t cut = directory.find_last_of('\\');
  directory = cut == std::string::npos ? "." : directory.substr(0, cut);
  char waiting[MAX_PATH + 1] = "";
  if (!GetTempFileNameA(directory.c_str(), "NEW", 0, waiting)) return FALSE;
  if (!CopyWritable(source, waiting)) {
    DWORD e = GetLastError();
    DeleteFileA(waiting);
    SetLastError(e);
    return FALSE;
  }
  if (!MoveFileExA(waiting, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) {
    DWORD e = GetLastError();
    DeleteFileA(waiting);
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

// The drive of the source has no medium: not ready, or not there at all.
bool MediumMissing(const char* source, DWORD error) {
  if (error == ERROR_NOT_READY) return true;
  if (source[0] && source[1] == ':') {
    char root[4] = {source[0], ':', '\\', 0};
    return GetFileAttributesA(root) == INVALID_FILE_ATTRIBUTES;
  }
  return false;
}

void RemoveTemp(const FW_INSTALL* install) {
  if (GetFileAttributesA(install->TempDirectory) == INVALID_FILE_ATTRIBUTES) return;
  DWORD error = 0;
  FILDeleteTree(install->TempDirectory, TRUE, &error);
}

// Identifies the image waiting in the temporary directory for the private
// slot; TRUE when it is a firmware image.
BOOL CheckFetched(FW_INSTALL* install) {
  CARD_SLOT& s = install->Slot;
  FWM_CARD card{};
  card.Slot = s.Card.Slot;
  card.Running = s.Card.Running;
  card.TypeIndex = s.TypeIndex;
  card.FirmwareDirectory = s.Card.FirmwareDirectory;
  card.FirmwareFile = s.Card.FirmwareFile;
  card.LineVariant = &s.LineVariant;
  card.Changed = &s.Changed;
  card.Modules = &s.Modules;
  card.CardSlot = &s;
  const std::string name = InstalledName(s.Card.Slot);
  return FWMReadFirmware(&card, install->TempDirectory, name.c_str(), 0);
}

DWORD RunWorker(FW_INSTALL* install, PRG_ROUTINE routine) {
  PROGRESS_TASK task = PRGTask(PRG_CAPTION_COPYING, PRG_ICON_ANIMATION, routine, install);
  return install->Face->Progress(&task);
}

// One candidate found on the medium: copied into the temporary directory,
// expanded when it is a container, left there under the installed name.
bool FetchOne(PROGRESS_TASK* task, FW_INSTALL* install, const std::string& source, const char* name) {
  const std::string installed = InstalledName(install->Slot.Card.Slot);
  PRGStep(task, PRG_ADVANCE | 15, 14057, name);
  DWORD error = 0;
  if (!FILCreateDirectory(install->TempDirectory, &error)) {
    PRGMessage(task, 15015, PRG_MB_OK | PRG_MB_ICONSTOP, install->TempDirectory);
    return false;
  }
  const std::string copy = Join(install->TempDirectory, name);
  if (!CopyWritable(source.c_str(), copy.c_str())) {
    PRGMessage(task, 15016, PRG_MB_OK | PRG_MB_ICONSTOP, source.c_str(), copy.c_str());
    return false;
  }
  std::string image = copy;
  SPK_FILE record{};
  Put(record.SourcePath, sizeof record.SourcePath, copy);
  record.Overwrite = 1;
  if (SPKIsContainer(&record)) {
    PRGStep(task, PRG_ADVANCE | 15, 14058, name);
    DWORD status = record.OutputPath[0] ? SPKExpandFile(&record) : static_cast<DWORD>(SPK_ERR_DAMAGED);
    if (status != 0) {
      // An expansion that failed its check leaves a damaged file: never used.
      if (record.OutputPath[0]) DeleteFileA(record.OutputPath);
      PRGMessage(task, 15053, PRG_MB_OK | PRG_MB_ICONSTOP, record.OutputPath[0] ? record.OutputPath : copy.c_str());
      return false;
    }
    image = record.OutputPath;
  }
  if (!SameName(FILGetFileName(image.c_str()), installed.c_str())) {
    PRGStep(task, PRG_ADVANCE | 15, 14059, FILGetFileName(image.c_str()));
    const std::string target = Join(install->TempDirectory, installed.c_str());
    if (!MoveFileExA(image.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      PRGMessage(task, 15054, PRG_MB_OK | PRG_MB_ICONSTOP, image.c_str(), install->TempDirectory);
      return false;
    }
  }
  return true;
}

}  // namespace

void FWIComputeCandidates(FW_INSTALL* install) {
  std::memset(install->Candidate, 0, sizeof install->Candidate);
  std::memset(install->DefaultName, 0, sizeof install->DefaultName);
  const CARD_SLOT& s = install->Slot;
  const std::string installed = InstalledName(s.Card.Slot);
  Put(install->Candidate[2], CFG_PATH, installed);
  Put(install->Candidate[3], CFG_PATH, installed.substr(0, installed.size() - 4) + FWI_CONTAINER_EXT);
  const DWORD row = s.TypeIndex;
  if (row == 0 || !CFGCardType(row)) return;
  std::string line;
  if (row == 9 || row == 10 || row == 13 || row == 14) {
    // Cards with an ISDN and an ATM image: the other image is looked for too.
    const bool atm = s.LineVariant == CFG_VARIANT_ATM;
    line = ImageName(row, atm ? CFG_VARIANT_ATM : CFG_VARIANT_ISDN);
    const std::string other = ImageName(row, atm ? CFG_VARIANT_ISDN : CFG_VARIANT_ATM);
    std::memset(install->Candidate[2], 0, CFG_PATH);
    std::memset(install->Candidate[3], 0, CFG_PATH);
    if (!other.empty()) {
      Put(install->Candidate[2], CFG_PATH, WithExtension(other, ".BIN"));
      Put(install->Candidate[3], CFG_PATH, WithExtension(other, FWI_CONTAINER_EXT));
    }
  } else {
    line = ImageName(row, s.LineVariant);
  }
  if (line.empty()) return;
  Put(install->Candidate[0], CFG_PATH, WithExtension(line, ".BIN"));
  Put(install->Candidate[1], CFG_PATH, WithExtension(line, FWI_CONTAINER_EXT));
  Put(install->DefaultName, CFG_PATH, install->Candidate[0]);
}

BOOL FWIAcceptSource(FW_INSTALL* install, const char* text) {
  std::string t = text ? text : "";
  size_t first = t.find_first_not_of(' ');
  size_t last = t.find_last_not_of(' ');
  t = first == std::string::npos ? "" : t.substr(first, last - first + 1);
  if (t.empty() || t[0] == '.') return FALSE;
  if (t[0] == '\\') {
    char current[MAX_PATH + 1] = "";
    GetCurrentDirectoryA(sizeof current, current);
    if (std::strlen(current) < 2) return FALSE;
    t = std::string(current, 2) + t;
  } else if (t.size() < 2 || t[1] != ':') {
    return FALSE;
  }
  if (t.size() >= CFG_PATH) return FALSE;
  Put(install->SourceDirectory, CFG_PATH, t);
  return TRUE;
}

BOOL FWIChooseFile(FW_INSTALL* install, const char* path) {
  if (!path || !*path || std::strlen(path) >= CFG_PATH) return FALSE;
  std::memset(install->Candidate, 0, sizeof install->Candidate);
  Put(install->Candidate[0], CFG_PATH, FILGetFileName(path));
  char directory[CFG_PATH];
  Put(directory, sizeof directory, path);
  FILGetDirectory(directory);
  Put(install->SourceDirectory, CFG_PATH, directory);
  install->Browsed = 1;
  return TRUE;
}

void FWIAskDefault(FW_INSTALL* install) {
  const CFG_CARD_TYPE* type = CFGCardType(install->Slot.TypeIndex);
  if (install->Slot.TypeIndex == 0 || !type) return;
  char text[512];
  std::snprintf(text, sizeof text, PRGString(14061), type->Desc.ModelName);
  INT answer = install->Face->Message(14077, 14061, PRG_MB_YESNOCANCEL | PRG_MB_ICONQUESTION, text);
  install->UseAsDefault = answer == PRG_IDYES ? 1 : 0;
}

void FWIFoundSource(const FW_INSTALL* install, char* out, DWORD size) {
  Put(out, size, Join(install->SourceDirectory, install->Candidate[install->Found % FWI_CANDIDATES]));
}

DWORD FWIFetchWorker(PROGRESS_TASK* task) {
  auto* install = static_cast<FW_INSTALL*>(task->Parameter);
  for (;;) {
    PRGStep(task, 0, 14071);
    bool failed = false;
    for (WORD i = 0; i < FWI_CANDIDATES && !failed; ++i) {
      const char* name = install->Candidate[i];
      if (!name[0]) continue;
      PRGStep(task, PRG_ADVANCE | 15, 14056, name);
      const std::string source = Join(install->SourceDirectory, name);
      DWORD a = GetFileAttributesA(source.c_str());
      if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (MediumMissing(install->SourceDirectory, GetLastError())) {
          PRGEnd(task, 0);
          return 0;
        }
        continue;
      }
      if (!FetchOne(task, install, source, name)) {
        failed = true;
        break;
      }
      install->Found = i;
      PRGEnd(task, 1);
      return 1;
    }
    if (!install->OfferRetry ||
        PRGMessage(task, 15052, PRG_MB_RETRYCANCEL | PRG_MB_ICONEXCLAMATION) != PRG_IDRETRY) {
      PRGEnd(task, 0);
      return 0;
    }
  }
}

DWORD FWIInstallWorker(PROGRESS_TASK* task) {
  auto* install = static_cast<FW_INSTALL*>(task->Parameter);
  const std::string installed = InstalledName(install->Slot.Card.Slot);
  const std::string fetched = Join(install->TempDirectory, installed.c_str());
  const std::string target = Join(install->Slot.Card.FirmwareDirectory, install->Slot.Card.FirmwareFile);
  DWORD result = 1;
  PRGStep(task, 0, 14057, installed.c_str());
  if (!CopyWritable(fetched.c_str(), target.c_str())) {
    if (!InUse(GetLastError()) || !ReplaceAtRestart(fetched.c_str(), target.c_str())) {
      PRGMessage(task, 15016, PRG_MB_OK | PRG_MB_ICONSTOP, fetched.c_str(), target.c_str());
      result = 0;
    } else {
      install->ReplacedAtRestart = 1;
    }
  }
  if (result && install->UseAsDefault && install->DefaultName[0]) {
    const std::string image = Join(install->TempDirectory, install->DefaultName);
    std::string base = install->DefaultName;
    base = base.substr(0, base.find_last_of('.'));
    const std::string containerName = WithExtension(base, FWI_CONTAINER_EXT);
    const std::string container = Join(install->TempDirectory, containerName.c_str());
    if (result && GetFileAttributesA(image.c_str()) == INVALID_FILE_ATTRIBUTES) {
      PRGStep(task, PRG_ADVANCE | 20, 14059, installed.c_str());
      if (!MoveFileExA(fetched.c_str(), image.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        PRGMessage(task, 15054, PRG_MB_OK | PRG_MB_ICONSTOP, fetched.c_str(), install->TempDirectory);
        result = 0;
      }
    }
    if (result && GetFileAttributesA(container.c_str()) == INVALID_FILE_ATTRIBUTES) {
      PRGStep(task, PRG_ADVANCE | 20, 14062, install->DefaultName);
      SPK_FILE record{};
      Put(record.SourcePath, sizeof record.SourcePath, image);
      record.Overwrite = 1;
      if (SPKCompressFile(&record) != 0) {
        PRGMessage(task, 15058, PRG_MB_OK | PRG_MB_ICONSTOP, image.c_str());
        result = 0;
      }
    }
    if (result) {
      PRGStep(task, PRG_ADVANCE | 20, 14057, containerName.c_str());
      const std::string kept = Join(install->FirmwareDirectory, containerName.c_str());
      if (!CopyWritable(container.c_str(), kept.c_str())) {
        PRGMessage(task, 15016, PRG_MB_OK | PRG_MB_ICONSTOP, container.c_str(), kept.c_str());
        result = 0;
      }
    }
  }
  DWORD error = 0;
  if (!FILDeleteTree(install->TempDirectory, TRUE, &error)) {
    PRGMessage(task, 15057, PRG_MB_OK | PRG_MB_ICONSTOP, install->TempDirectory);
    result = 0;
  }
  PRGEnd(task, result);
  return result;
}

BOOL FWIInstall(FWI_FACE* face, CFG_STORE* store, DWORD card, BOOL installing, const char* sourceDirectory) {
  if (!face || !store || card >= CFG_SLOTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CARD_SLOT& working = store->Slots[card];
  char source[CFG_PATH];
  char temp[CFG_PATH];
  Put(source, sizeof source, sourceDirectory && *sourceDirectory ? sourceDirectory : FWI_DEFAULT_SOURCE);
  Put(temp, sizeof temp, Join(working.Card.FirmwareDirectory, FWI_TEMP_NAME));

  auto install = std::make_unique<FW_INSTALL>();
  std::memset(install.get(), 0, sizeof(FW_INSTALL));
  install->SourceDirectory = source;
  install->TempDirectory = temp;
  install->FirmwareDirectory = working.Card.FirmwareDirectory;
  install->Installing = installing ? 1 : 0;
  install->Face = face;
  CARD_SLOT& slot = install->Slot;
  CFGInitSlot(&slot, card);
  slot.Card = working.Card;
  slot.TypeIndex = working.TypeIndex;
  slot.LineVariant = working.LineVariant;
  slot.PciDeviceId = working.PciDeviceId;
  slot.BusType = working.BusType;
  slot.HRes = working.HRes;
  FWMCopyList(&slot.Modules, &working.Modules);

  int state = 0;
  if (installing) {
    FWIComputeCandidates(install.get());
    state = 1;
  }
  while (state < 4) {
    switch (state) {
      case 0:
        FWIComputeCandidates(install.get());
        install->Browsed = 0;
        state = face->SourceDialog(install.get()) == 1 ? 1 : 5;
        install->OfferRetry = 1;
        break;
      case 1:
        state = RunWorker(install.get(), FWIFetchWorker) == 1 ? 2 : 0;
        // A fetch that failed leaves nothing behind.
        if (state == 0) RemoveTemp(install.get());
        break;
      case 2:
        if (!CheckFetched(install.get())) {
          char found[CFG_PATH];
          FWIFoundSource(install.get(), found, sizeof found);
          char text[1024];
          std::snprintf(text, sizeof text, PRGString(15056), found);
          face->Message(PRG_CAPTION_COPYING, 15056, PRG_MB_OK | PRG_MB_ICONSTOP, text);
          RemoveTemp(install.get());
          state = 0;
          break;
        }
        slot.Card.Running = 0;
        install->UseAsDefault = 0;
        if (face->ConfirmDialog(install.get()) == 1) {
          state = 3;
        } else {
          RemoveTemp(install.get());
          state = 0;
        }
        break;
      case 3:
        state = RunWorker(install.get(), FWIInstallWorker) == 1 ? 4 : 0;
        if (state == 0) RemoveTemp(install.get());
        break;
      default: state = 5; break;
    }
  }
  RemoveTemp(install.get());
  FWMFreeList(&slot.Modules);
  return state == 4 ? TRUE : FALSE;
}

BOOL FWINewDevice(FWI_FACE* face, CFG_STORE* store, BOOL reinstall, CARD_SLOT* slot, const CARD_SLOT* reference) {
  if (slot->Card.State != 2) return TRUE;
  const bool sameType = !reinstall && reference && reference->Card.State != 0 && reference->TypeIndex == slot->TypeIndex;
  const std::string base = ImageName(slot->TypeIndex, slot->LineVariant);
  const std::string installed = Join(slot->Card.FirmwareDirectory, slot->Card.FirmwareFile);
  if (FILIsFile(installed.c_str()) && sameType) {
    const std::string own = Join(slot->Card.FirmwareDirectory, WithExtension(base, ".BIN").c_str());
    if (!FILIsFile(own.c_str())) {
      SWR_RECORD core{};
      std::snprintf(core.maker, sizeof core.maker, "Corvane");
      std::snprintf(core.product, sizeof core.product, "OrbCORE");
      DWORD error = 0;
      const char* from = SWRReadRegistration(&core, &error) ? core.sourcePath : nullptr;
      while (!FWIInstall(face, store, slot->Card.Slot, TRUE, from)) {
        INT answer = face->Message(14000, 14067, PRG_MB_YESNO | PRG_MB_ICONQUESTION | PRG_MB_DEFBUTTON2,
                                   PRGString(14067));
        if (answer == PRG_IDYES) return FALSE;
      }
    }
  } else {
    if (base.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    SPK_FILE record{};
    Put(record.SourcePath, sizeof record.SourcePath,
        Join(slot->Card.FirmwareDirectory, WithExtension(base, FWI_CONTAINER_EXT).c_str()));
    record.Overwrite = 1;
    DWORD status = SPKExpandFile(&record);
    if (status != 0) {
      if (record.OutputPath[0] && status == SPK_ERR_CRC) DeleteFileA(record.OutputPath);
      char text[1024];
      std::snprintf(text, sizeof text, PRGString(15053), record.OutputPath[0] ? record.OutputPath : record.SourcePath);
      face->Message(14000, 15053, PRG_MB_OK | PRG_MB_ICONSTOP, text);
      SetLastError(status);
      return FALSE;
    }
    if (!SameName(FILGetFileName(record.OutputPath), slot->Card.FirmwareFile) &&
        !MoveFileExA(record.OutputPath, installed.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DWORD error = GetLastError();
      char text[1024];
      std::snprintf(text, sizeof text, PRGString(15054), record.OutputPath, slot->Card.FirmwareDirectory);
      face->Message(14000, 15054, PRG_MB_OK | PRG_MB_ICONSTOP, text);
      SetLastError(error);
      return FALSE;
    }
  }
  CFGIdentifyFirmware(slot, nullptr, nullptr, 0);
  return TRUE;
}

DWORD FWIDeviceFirmware(FWI_FACE* face, DWORD slot, BOOL sameDevice) {
  if (slot >= CFG_SLOTS) return ERROR_INVALID_PARAMETER;
  CFG_STORE* working = CFGStore(CFG_WORKING);
  CARD_SLOT* card = &working->Slots[slot];
  SetLastError(0);
  if (!FWINewDevice(face, working, sameDevice, card, &CFGStore(CFG_REFERENCE)->Slots[slot]) ||
      !CFGWriteCardKey(card)) {
    DWORD error = GetLastError();
    return error ? error : ERROR_GEN_FAILURE;
  }
  return 0;
}
