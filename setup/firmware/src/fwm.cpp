#include "firmware/fwm.h"

#include <cstring>
#include <new>

#include "bytes/bytes.h"
#include "bytes/text_case.h"

namespace {

const char kMarker[] = "@(#)";
constexpr size_t kMarkerLen = 4;

const char* const kVersionKeywords[] = {" VERSION ", " VERS ", " VER ", " V "};
const char* const kFieldKeywords[FWM_FIELDS] = {nullptr, nullptr, " ON ", " FOR ", " WITH ", " (C) "};

using orb::bytes::Upper;

CHAR* FindNoCase(CHAR* text, const char* keyword) {
  size_t k = std::strlen(keyword);
  for (CHAR* p = text; *p; ++p) {
    size_t i = 0;
    while (i < k && p[i] && Upper(p[i]) == Upper(keyword[i])) ++i;
    if (i == k) return p;
  }
  return nullptr;
}

void ResetHeader(FWM_LIST* list) {
  std::memset(list, 0, sizeof *list);
  for (INT& c : list->Column) c = -1;
}

void FreeNetworks(FWM_NODE* node) {
  if (node->Networks && node->Row >= 0) {
    if (const CFG_MODULE* row = CFGModule(static_cast<DWORD>(node->Row)); row && row->Free) row->Free(&node->Networks);
  }
  node->Networks = nullptr;
}

DWORD PriPorts(DWORD typeIndex, DWORD kind) {
  const CFG_CARD_TYPE* type = CFGCardType(typeIndex);
  if (!type || kind >= CFG_PORT_KINDS) return 0;
  DWORD n = type->Desc.Ports[kind];
  return n < CFG_MAX_PORTS ? n : CFG_MAX_PORTS;
}

void SetVariant(FWM_CARD* card, DWORD v) {
  DWORD variants[1] = {v};
  FWMSetLineVariants(card, v, variants, TRUE, CFG_KIND_PRI);
}

}  // namespace

long long FWMFindMarker(const BYTE* image, size_t size, size_t start) {
  // A counter runs over the bytes block by block, so a marker may span two blocks.
  size_t matched = 0;
  for (size_t block = start; block < size; block += FWM_BLOCK) {
    size_t end = block + FWM_BLOCK < size ? block + FWM_BLOCK : size;
    for (size_t i = block; i < end; ++i) {
      if (image[i] == static_cast<BYTE>(kMarker[matched])) {
        if (++matched == kMarkerLen) return static_cast<long long>(i + 1 - kMarkerLen);
      } else {
        // The byte that broke a partial match may itself begin the marker ("@@(#)").
        matched = image[i] == static_cast<BYTE>(kMarker[0]) ? 1 : 0;
      }
    }
  }
  return -1;
}

void FWMSplitFields(CHAR* fields[FWM_FIELDS], CHAR* text) {
  for (int i = 0; i < FWM_FIELDS; ++i) fields[i] = nullptr;
  if (!text || !*text) return;
  size_t keyLen[FWM_FIELDS] = {};
  fields[0] = text;
  for (const char* k : kVersionKeywords) {
    if ((fields[1] = FindNoCase(text, k)) != nullptr) {
      keyLen[1] = std::strlen(k);
      break;
    }
  }
  for (int i = 2; i < FWM_FIELDS; ++i) {
    fields[i] = FindNoCase(text, kFieldKeywords[i]);
    keyLen[i] = std::strlen(kFieldKeywords[i]);
  }
  for (int i = 1; i < FWM_FIELDS; ++i) {
    if (!fields[i]) continue;
    *fields[i] = '\0';
    fields[i] += keyLen[i];
  }
}

FWM_NODE* FWMFind(FWM_NODE* first, WORD moduleId) {
  for (FWM_NODE* n = first; n; n = n->Next) {
    if (n->Protocol.ModuleId == moduleId) return n;
    if (n->Row >= 0) {
      const CFG_MODULE* row = CFGModule(static_cast<DWORD>(n->Row));
      if (row && row->AltModuleId != CFG_NO_MODULE && row->AltModuleId == moduleId) return n;
    }
  }
  return nullptr;
}

FWM_NODE* FWMAppend(FWM_LIST* list, const FWM_NODE* copyOf) {
  FWM_NODE* node = new (std::nothrow) FWM_NODE{};
  if (!node) return nullptr;
  if (copyOf) {
    node->Row = copyOf->Row;
    node->Protocol = copyOf->Protocol;
    // The fields point into the copy's own text.
    for (int i = 0; i < FWM_FIELDS; ++i)
      if (copyOf->Protocol.Field[i])
        node->Protocol.Field[i] = node->Protocol.Text + (copyOf->Protocol.Field[i] - copyOf->Protocol.Text);
    if (copyOf->Networks && copyOf->Row >= 0) {
      const CFG_MODULE* row = CFGModule(static_cast<DWORD>(copyOf->Row));
      if (row && row->Copy) row->Copy(&node->Networks, &copyOf->Networks);
    }
  } else {
    node->Row = -1;
    node->Protocol.ModuleId = CFG_NO_MODULE;
  }
  FWM_NODE** tail = &list->First;
  FWM_NODE* prev = nullptr;
  while (*tail) {
    prev = *tail;
    tail = &(*tail)->Next;
  }
  node->Prev = prev;
  *tail = node;
  return node;
}

void FWMUnlink(FWM_LIST* list, FWM_NODE* node, BOOL release) {
  if (node->Prev)
    node->Prev->Next = node->Next;
  else
    list->First = node->Next;
  if (node->Next) node->Next->Prev = node->Prev;
  node->Next = node->Prev = nullptr;
  if (release) {
    FreeNetworks(node);
    delete node;
  }
}

void FWMFreeList(FWM_LIST* list) {
  while (list->First) FWMUnlink(list, list->First, TRUE);
  ResetHeader(list);
}

BOOL FWMCopyList(FWM_LIST* destination, const FWM_LIST* source) {
  FWMFreeList(destination);
  FWM_NODE* first = destination->First;
  std::memcpy(destination, source, sizeof *destination);
  destination->First = first;
  for (const FWM_NODE* n = source->First; n; n = n->Next)
    if (!FWMAppend(destination, n)) return FALSE;
  return TRUE;
}

DWORD FWMCount(const FWM_LIST* list) {
  DWORD n = 0;
  for (const FWM_NODE* p = list->First; p; p = p->Next) ++n;
  return n;
}

void FWMComputeColumns(FWM_LIST* list) {
  INT next = 0;
  for (int f = 0; f < FWM_FIELDS; ++f) {
    bool some = false;
    for (const FWM_NODE* n = list->First; n && !some; n = n->Next) some = n->Protocol.Field[f] != nullptr;
    list->Column[f] = some ? next++ : -1;
  }
}

void FWMSort(FWM_LIST* list) {
  FWM_LIST sorted{};
  for (DWORD r = 0; r < CFG_MODULES; ++r) {
    FWM_NODE* n = FWMFind(list->First, CFGModule(r)->ModuleId);
    if (!n) continue;
    FWMUnlink(list, n, FALSE);
    FWM_NODE** tail = &sorted.First;
    FWM_NODE* prev = nullptr;
    while (*tail) {
      prev = *tail;
      tail = &(*tail)->Next;
    }
    n->Prev = prev;
    *tail = n;
  }
  // Unknown modules (and any second node of a known one) follow in their order.
  if (list->First) {
    FWM_NODE* tail = sorted.First;
    while (tail && tail->Next) tail = tail->Next;
    if (tail) {
      tail->Next = list->First;
      list->First->Prev = tail;
    } else {
      sorted.First = list->First;
    }
  }
  list->First = sorted.First;
}

void FWMLoadStates(FWM_CARD* card) {
  FWM_LIST* list = card->Modules;
  for (FWM_NODE* n = list->First; n; n = n->Next)
    n->Protocol.State = card->Running ? FWM_MODULE_RUNNING : FWM_MODULE_STOPPED;
  const FWM_STORE* store = card->Store;
  if (!card->Running || !store || !store->Open(store->Context)) return;
  for (DWORD kind : {static_cast<DWORD>(FWM_KIND_SVR), static_cast<DWORD>(FWM_KIND_PROFILE)}) {
    std::vector<std::string> names;
    if (!store->List(store->Context, card->Slot, kind, &names)) break;
    bool failed = false;
    for (const std::string& name : names) {
      DWORD status = 0, code = 0, size = 0;
      if (!store->Status(store->Context, card->Slot, kind, name.c_str(), &status, &code, &size)) {
        failed = true;
        break;
      }
      if (status == 0 || (status == FWM_LOAD_NEVER && (code & FWM_CODE_NOT_AUTOLOADED))) continue;
      std::vector<BYTE> object;
      if (!store->Read(store->Context, card->Slot, kind, name.c_str(), size, &object)) {
        failed = true;
        break;
      }
      // The module of a port parameter profile is its byte 16; a profile's the big-endian
      // word at 22.
      WORD module;
      if (kind == FWM_KIND_SVR) {
        if (object.size() <= 16) continue;
        module = object[16];
      } else {
        if (object.size() < 24) continue;
        module = orb::bytes::GetBe16(&object[22]);
      }
      if (FWM_NODE* n = FWMFind(list->First, module)) n->Protocol.State = FWM_MODULE_FAILED;
    }
    if (failed) break;
  }
  store->Close(store->Context);
}

void FWMSetLineVariants(FWM_CARD* card, DWORD cardVariant, const DWORD* variants, BOOL sameForAll, DWORD kind) {
  *card->LineVariant = cardVariant;
  const FWM_PORTS* ports = card->Ports;
  if (!ports) return;
  bool changed = false;
  DWORD count = PriPorts(card->TypeIndex, kind);
  for (DWORD p = 0; p < count; ++p) {
    DWORD v = sameForAll ? variants[0] : variants[p];
    if (ports->RecordVariant(ports->Context, kind, p) != v) {
      ports->SetRecordVariant(ports->Context, kind, p, v);
      changed = true;
    }
  }
  if (changed) {
    ports->FreeCard(ports->Context);
    ports->LoadCard(ports->Context, TRUE, TRUE);
  }
}

void FWMDeriveLineVariants(FWM_CARD* card) {
  FWM_NODE* first = card->Modules->First;
  bool hasIsdn = FWMFind(first, FWM_MODULE_ISDN) != nullptr;
  bool hasLeased = FWMFind(first, FWM_MODULE_LEASED) != nullptr;
  if (!hasIsdn && !hasLeased) {
    SetVariant(card, CFG_VARIANT_ISDN);
    return;
  }
  const FWM_PORTS* ports = card->Ports;
  DWORD count = ports ? PriPorts(card->TypeIndex, CFG_KIND_PRI) : 0;
  DWORD variants[CFG_MAX_PORTS] = {};
  bool switched[CFG_MAX_PORTS] = {};
  // A card whose ports all use ATM keeps the ATM variant.
  DWORD cardVariant = CFG_VARIANT_ATM;
  for (DWORD p = 0; p < count; ++p) {
    ports->RefreshShowLineDialog(ports->Context, CFG_KIND_PRI, p);
    DWORD v = ports->StoredVariant(ports->Context, CFG_KIND_PRI, p);
    if (v == CFG_VARIANT_LEASED) {
      if (!hasLeased) {
        v = CFG_VARIANT_ISDN;
        switched[p] = true;
      }
      cardVariant = v;
    } else if (v == CFG_VARIANT_ISDN) {
      if (!hasIsdn) {
        v = CFG_VARIANT_LEASED;
        switched[p] = true;
      }
      cardVariant = v;
    }
    if (switched[p]) *card->Changed = 1;
    variants[p] = v;
  }
  FWMSetLineVariants(card, cardVariant, variants, FALSE, CFG_KIND_PRI);
  for (DWORD p = 0; p < count; ++p)
    if (switched[p]) ports->WriteStoredVariant(ports->Context, CFG_KIND_PRI, p, variants[p]);
}

FWM_VARIANT_CHOICE FWMChooseLineVariant(DWORD typeIndex, BYTE f, BOOL isImage, BOOL hasAtm) {
  switch (typeIndex) {
    case 9:
    case 10:
    case 13:
    case 14:  // one-port K510 PRI and K410 types that have an ATM image
      if (!isImage) {
        if (f & 0x30) return {FWM_STEP_SET, CFG_VARIANT_ISDN};
        if (f & 0x40) return {FWM_STEP_SET, CFG_VARIANT_ATM};
        if (f & 0x80) return {FWM_STEP_SET, CFG_VARIANT_LEASED};
        return {FWM_STEP_NONE, 0};
      }
      if (hasAtm) {
        if (f & 0x30) return {FWM_STEP_EMPTY_AND_SET, CFG_VARIANT_ISDN};
        if (f & 0x80) return {FWM_STEP_SET, CFG_VARIANT_LEASED};
        return {FWM_STEP_SET, CFG_VARIANT_ATM};
      }
      if (f & 0x40) return {FWM_STEP_EMPTY_AND_SET, CFG_VARIANT_ATM};
      if (f & 0x80) return {FWM_STEP_SET, CFG_VARIANT_LEASED};
      return {FWM_STEP_DERIVE, 0};
    case 11:
    case 12:
    case 15:
    case 18:
    case 19:  // two-port PRI types and the K511 PRI types
      if (f & 0x80) return {FWM_STEP_SET, CFG_VARIANT_LEASED};
      return {FWM_STEP_DERIVE, 0};
    default:
      return {FWM_STEP_NONE, 0};
  }
}

BOOL FWMReadFirmwareImage(FWM_CARD* card, const BYTE* image, size_t size, BYTE setupFlags, BOOL archive) {
  FWM_LIST* list = card->Modules;
  FWMFreeList(list);
  list->FirmwareState = FWM_NOT_IMAGE;
  long long at = 0;
  while (image && (at = FWMFindMarker(image, size, static_cast<size_t>(at))) >= 0) {
    size_t textStart = static_cast<size_t>(at) + kMarkerLen;
    size_t textEnd = textStart + FWM_TEXT_MAX < size ? textStart + FWM_TEXT_MAX : size;
    FWM_NODE* node = FWMAppend(list, nullptr);
    if (!node) break;  // out of memory: keep the modules found so far
    size_t len = 0;
    while (textStart + len < textEnd && image[textStart + len] != 0) ++len;
    std::memcpy(node->Protocol.Text, image + textStart, len);
    node->Protocol.Text[len] = '\0';
    FWMSplitFields(node->Protocol.Field, node->Protocol.Text);
    INT row = CFGFindModule(node->Protocol.Field[0]);
    node->Row = row;
    if (row >= 0) {
      const CFG_MODULE* module = CFGModule(static_cast<DWORD>(row));
      node->Protocol.ModuleId = module->ModuleId;
      list->FirmwareState = FWM_IMAGE_STOPPED;
      if (module->Load) module->Load(&node->Networks, card->CardSlot);
    }
    // Go on from the marker's last byte.
    at += kMarkerLen - 1;
  }
  if (list->FirmwareState == FWM_IMAGE_STOPPED) {
    FWMComputeColumns(list);
    if (card->Running) list->FirmwareState = archive ? FWM_IMAGE_CHANGED : FWM_IMAGE_RUNNING;
    FWMSort(list);
  }
  FWMLoadStates(card);

  bool isImage = list->FirmwareState != FWM_NOT_IMAGE;
  bool hasAtm = FWMFind(list->First, FWM_MODULE_ATM) != nullptr;
  FWM_VARIANT_CHOICE choice = FWMChooseLineVariant(card->TypeIndex, setupFlags, isImage, hasAtm);
  switch (choice.Step) {
    case FWM_STEP_NONE:
      break;
    case FWM_STEP_EMPTY_AND_SET:
      FWMFreeList(list);
      SetVariant(card, choice.Variant);
      break;
    case FWM_STEP_SET:
      SetVariant(card, choice.Variant);
      break;
    case FWM_STEP_DERIVE:
      if (card->Ports) card->Ports->LoadCard(card->Ports->Context, FALSE, FALSE);
      FWMDeriveLineVariants(card);
      break;
  }
  return list->FirmwareState != FWM_NOT_IMAGE;
}
