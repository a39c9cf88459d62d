// The Call Setup dialog: every stack the library manages, card by card, in
// one list; one kind of stack edited at a time, on as many rows as are
// selected, in the ISDN page or the digital-modem page; Apply rebuilds and
// saves every changed stack, restarts the call manager for a changed
// call-manager stack and tells a RAS or COM-port device that its stack
// changed.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agenda/fwdialogs.h"
#include "agenda/progress.h"
#include "callsetup/callmgr.h"
#include "callsetup/dialplan.h"
#include "res/resource.h"
#include "setuplib/dlg.h"
#include "setuplib/inst.h"
#include "setuplib/lbx.h"
#include "win32/error.h"

INST_HANDLE CSInstance();

namespace {

constexpr UINT kSetModified = WM_USER + 104;  // 1128
constexpr int kListRows = 17;
constexpr DWORD kMaxSelection = 320;
constexpr BYTE kNoKind = 255;
constexpr BYTE kHeading = 255;
const char kIsdnPlaceholder[] = "XXXXXXXXXXXXXXXXXX";

std::string Repeat(char c, int n, int rows) {
  std::string s;
  for (int r = 0; r < rows; ++r) s += std::string(static_cast<size_t>(n), c) + "\r\n";
  return s;
}
const std::string kNumbersPlaceholder = Repeat('X', 28, 3);
const std::string kInitPlaceholder = Repeat('X', 24, 4);

// A row's data word: card, kind, device, port.
struct Tag {
  BYTE card = 0xFF, kind = kNoKind, device = 0xFF, port = 0xFF;
  DWORD Word() const { return card | kind << 8 | device << 16 | static_cast<DWORD>(port) << 24; }
  static Tag Of(DWORD w) {
    return {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8), static_cast<BYTE>(w >> 16), static_cast<BYTE>(w >> 24)};
  }
  bool Heading() const { return kind != kNoKind && kind != CS_KIND_CALLMGR && port == kHeading; }
};

struct Selection {
  BYTE kind = kNoKind;
  DWORD count = 0;
  std::vector<Tag> tags;
  std::vector<int> rows;
};

struct Dialog {
  HWND window = nullptr;
  HWND isdnPage = nullptr;
  HWND dmPage = nullptr;
  BOOL modified = FALSE;
  BOOL saved = FALSE;
  BOOL stackLost = FALSE;
  Selection selection;
  CALLSETUPINFO* request = nullptr;
  HBITMAP rows[IDB_CS_ROW_COUNT] = {};
};
Dialog g;

// The row pictures, as resource.h orders them.
enum RowPicture {
  kCardOnBus, kCard, kCardStoppedOnBus, kCardStopped, kCardNotConfigured,
  kCallMgr, kCallMgrStopped, kIsdnRas, kIsdnRasStopped, kDmRas, kDmRasStopped, kSerial, kSerialStopped,
  kBri, kPri, kModems, kCom, kBriLost, kPriLost, kModemsLost, kComLost, kCallMgrLost, kNoPicture
};
constexpr COLORREF kTransparent = RGB(0xFF, 0x00, 0xFF);
constexpr int kRowHeight = 18;

CS_DATA& D() { return *CSData(); }

CS_ISDN_CELL* IsdnRecord(Tag t) {
  if (t.kind == CS_KIND_CALLMGR && t.card < CFG_SLOTS) return &D().CallMgr.Cell[t.card];
  if (t.kind == CS_KIND_ISDN_RAS && !t.Heading() && t.device < CS_RAS_DEVICES && t.port < CS_RAS_PORTS)
    return &D().Ras[CS_RAS_ISDN].Devices[t.device].Isdn[t.port];
  return nullptr;
}
CS_DM_CELL* DmRecord(Tag t) {
  if (t.kind == CS_KIND_DM_RAS && !t.Heading() && t.device < CS_RAS_DEVICES)
    return &D().Ras[CS_RAS_DM].Devices[t.device].Dm;
  if (t.kind == CS_KIND_COM && !t.Heading() && t.card < CFG_SLOTS && t.port < CS_COM_PER_CARD)
    return &D().Com.Ports[t.card][t.port].Cell;
  return nullptr;
}

std::string Fit(int widthId, const std::string& text) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  DLGFitText(g.window, widthId, IDC_CS_LIST, buffer);
  return buffer;
}

std::string Format(const char* pattern, ...) {
  char text[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);
  va_end(args);
  return text;
}

std::string IsdnText(const CS_ISDN_CELL& c) {
  char t[64];
  CSIsdnCellText(&c, t, sizeof t);
  return t;
}
std::string DmText(const CS_DM_CELL& c) {
  char t[64];
  CSDmCellText(&c, t, sizeof t);
  return t;
}
std::string Numbers(const CS_DM_CELL& c) {
  char t[CS_DM_NUMBERS * CS_DM_NUMBER + 8];
  CSJoinNumbers(&c, t, sizeof t);
  return t;
}

// The text of a row from its data word.
std::string RowText(Tag t) {
  const CS_ADAPTERS& a = D().Adapters;
  if (t.kind == kNoKind) {
    if (t.card >= CFG_SLOTS) return "";
    if (a.Config.Cards[t.card].State == 1) return Format("\t[%d] %s", t.card, CSString(14002));
    return Format("\t[%d] %s", t.card, a.Desc[t.card].ModelName);
  }
  switch (t.kind) {
    case CS_KIND_ISDN_RAS: {
      if (t.Heading()) return Format("\t\t%s", CSString(14003));
      const CS_RAS_DEVICE& d = D().Ras[CS_RAS_ISDN].Devices[t.device];
      const CS_ISDN_CELL& c = d.Isdn[t.port];
      const std::string kind = d.PortKind == CFG_KIND_BRI ? CSString(14005) : CSString(14006);
      const std::string bearer = Fit(IDC_CS_CHANNEL_HEADER, IsdnText(c));
      const std::string number = Fit(IDC_CS_NUMBERS_WIDTH, c.Number);
      // The port under Ports, its values under their headers, on a card the
      // call manager uses as on any other.
      if (d.PortCount == 1) return Format("\t\t\t\t%s\t%s\t%s", kind.c_str(), bearer.c_str(), number.c_str());
      return Format("\t\t\t\t[%d] %s\t%s\t%s", t.port, kind.c_str(), bearer.c_str(), number.c_str());
    }
    case CS_KIND_CALLMGR: {
      const CS_ISDN_CELL& c = D().CallMgr.Cell[t.card];
      return Format("\t\t\t%s\t%s\t%s", CSString(14001), Fit(IDC_CS_CHANNEL_HEADER, IsdnText(c)).c_str(),
                    Fit(IDC_CS_NUMBER_HEADER, c.Number).c_str());
    }
    case CS_KIND_DM_RAS: {
      if (t.Heading()) return Format("\t\t\t%s", CSString(14004));
      const CS_DM_CELL& c = D().Ras[CS_RAS_DM].Devices[t.device].Dm;
      const bool deeper = D().Com.Installed && D().Com.HasPorts[t.card];
      return Format(deeper ? "\t\t\t\t%s\t%s\t%s" : "\t\t\t%s\t%s\t%s", CSString(14008),
                    Fit(IDC_CS_CHANNEL_HEADER, DmText(c)).c_str(), Fit(IDC_CS_NUMBERS_WIDTH, Numbers(c)).c_str());
    }
    case CS_KIND_COM: {
      if (t.Heading()) return Format("\t\t%s", CSString(14007));
      const CS_COM_PORT& p = D().Com.Ports[t.card][t.port];
      return Format("\t\t\t%s\t%s\t%s", Fit(IDC_CS_PORTNAME_WIDTH, p.PortName).c_str(),
                    Fit(IDC_CS_CHANNEL_HEADER, DmText(p.Cell)).c_str(),
                    Fit(IDC_CS_NUMBERS_WIDTH, Numbers(p.Cell)).c_str());
    }
    default:
      return "";
  }
}

HWND List() { return GetDlgItem(g.window, IDC_CS_LIST); }

// The picture of a row: what it stands for and its state (a card running and
// on the MVIP bus, a service running, a stack lost).
RowPicture PictureOf(Tag t) {
  const CS_DATA& d = D();
  if (t.card >= CFG_SLOTS) return kNoPicture;
  const DWORD services = d.Adapters.Config.Header.Services;
  switch (t.kind) {
    case kNoKind: {
      if (d.Adapters.Config.Cards[t.card].State != 2) return kCardNotConfigured;
      const bool running = d.Adapters.Config.Cards[t.card].Running != 0;
      const bool bus = d.Adapters.HRes[t.card].ShareOnMvip != 0;
      return running ? (bus ? kCardOnBus : kCard) : (bus ? kCardStoppedOnBus : kCardStopped);
    }
    case CS_KIND_CALLMGR:
      if (!d.CallMgr.Cell[t.card].Present) return kCallMgrLost;
      return services & CFG_SVC_RUNNING(CFG_SVC_TRUNK) ? kCallMgr : kCallMgrStopped;
    case CS_KIND_ISDN_RAS: {
      if (t.Heading()) return d.Ras[CS_RAS_ISDN].Running ? kIsdnRas : kIsdnRasStopped;
      const CS_RAS_DEVICE& dev = d.Ras[CS_RAS_ISDN].Devices[t.device];
      const bool bri = dev.PortKind == CFG_KIND_BRI;
      if (!dev.Isdn[t.port].Present) return bri ? kBriLost : kPriLost;
      return bri ? kBri : kPri;
    }
    case CS_KIND_DM_RAS:
      if (t.Heading()) return d.Ras[CS_RAS_DM].Running ? kDmRas : kDmRasStopped;
      return d.Ras[CS_RAS_DM].Devices[t.device].Dm.Present ? kModems : kModemsLost;
    case CS_KIND_COM:
      if (t.Heading()) return d.Com.Running ? kSerial : kSerialStopped;
      return d.Com.Ports[t.card][t.port].Cell.Present ? kCom : kComLost;
    default:
      return kNoPicture;
  }
}

// A row with its picture in the column before its text: a text that starts
// after n tabs shows its picture in column n - 1 (the columns before are
// hidden for the picture).
LBX_ITEM_ATTR RowAttributes(Tag t, const std::string& text) {
  LBX_ITEM_ATTR a{};
  const RowPicture picture = PictureOf(t);
  if (picture == kNoPicture || g.rows[picture] == nullptr) return a;
  int tabs = 0;
  while (tabs < static_cast<int>(text.size()) && text[static_cast<size_t>(tabs)] == '\t') ++tabs;
  a.bitmapCount = 1;
  a.bitmaps[0] = g.rows[picture];
  for (int c = 0; c + 1 < tabs && c < 16; ++c) a.columnMask = static_cast<WORD>(a.columnMask | (0x8000 >> c));
  return a;
}

// Adds (at -1) or inserts a row: its text, picture and data word.
void PutRow(int at, Tag t) {
  const std::string text = RowText(t);
  LBX_ITEM_ATTR a = RowAttributes(t, text);
  a.itemData = reinterpret_cast<LPARAM>(text.c_str());
  const LRESULT row = at < 0 ? SendMessageA(List(), LBX_ADDITEM, 0, reinterpret_cast<LPARAM>(&a))
                             : SendMessageA(List(), LBX_INSERTITEM, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&a));
  if (row >= 0) SendMessageA(List(), LB_SETITEMDATA, static_cast<WPARAM>(row), static_cast<LPARAM>(t.Word()));
}

void AddRow(Tag t) { PutRow(-1, t); }

void FillList() {
  CS_DATA& d = D();
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    const DWORD state = d.Adapters.Config.Cards[n].State;
    const BYTE card = static_cast<BYTE>(n);
    if (state == 1) AddRow({card, kNoKind, 0xFF, 0xFF});
    if (state != 2) continue;
    AddRow({card, kNoKind, 0xFF, 0xFF});
    const CS_RAS_SERVICE& isdn = d.Ras[CS_RAS_ISDN];
    for (DWORD i = 0; i < isdn.DeviceCount; ++i) {
      const CS_RAS_DEVICE& dev = isdn.Devices[i];
      if (dev.VAVCardId != n) continue;
      AddRow({card, CS_KIND_ISDN_RAS, static_cast<BYTE>(i), kHeading});
      for (DWORD p = 0; p < dev.PortCount; ++p) {
        if (!dev.Isdn[p].Present) g.stackLost = TRUE;
        AddRow({card, CS_KIND_ISDN_RAS, static_cast<BYTE>(i), static_cast<BYTE>(p)});
      }
    }
    if (!d.CallMgr.InUse[n]) continue;
    if (!d.CallMgr.Cell[n].Present) g.stackLost = TRUE;
    AddRow({card, CS_KIND_CALLMGR, card, 0xFF});
    const CS_RAS_SERVICE& dm = d.Ras[CS_RAS_DM];
    for (DWORD i = 0; i < dm.DeviceCount; ++i) {
      if (dm.Devices[i].VAVCardId != n) continue;
      if (!dm.Devices[i].Dm.Present) g.stackLost = TRUE;
      AddRow({card, CS_KIND_DM_RAS, static_cast<BYTE>(i), kHeading});
      AddRow({card, CS_KIND_DM_RAS, static_cast<BYTE>(i), 0});
    }
    if (d.Com.HasPorts[n]) {
      AddRow({card, CS_KIND_COM, card, kHeading});
      for (DWORD p = 0; p < d.Com.PortCount[n] && p < CS_COM_PER_CARD; ++p)
        AddRow({card, CS_KIND_COM, card, static_cast<BYTE>(p)});
    }
  }
  while (SendMessageA(List(), LB_GETCOUNT, 0, 0) < kListRows) AddRow({});
}

Tag RowTag(int row) { return Tag::Of(static_cast<DWORD>(SendMessageA(List(), LB_GETITEMDATA, row, 0))); }
int RowCount() { return static_cast<int>(SendMessageA(List(), LB_GETCOUNT, 0, 0)); }
void Select(int row, bool on) { SendMessageA(List(), LB_SETSEL, on ? TRUE : FALSE, row); }

Selection ReadSelection() {
  Selection s;
  std::vector<int> rows(kMaxSelection, 0);
  const LRESULT n = SendMessageA(List(), LB_GETSELITEMS, kMaxSelection, reinterpret_cast<LPARAM>(rows.data()));
  for (LRESULT i = 0; i < n; ++i) {
    s.rows.push_back(rows[static_cast<size_t>(i)]);
    s.tags.push_back(RowTag(rows[static_cast<size_t>(i)]));
  }
  s.count = static_cast<DWORD>(s.rows.size());
  for (const Tag& t : s.tags)
    if (t.kind != kNoKind) {
      s.kind = t.kind;
      break;
    }
  return s;
}

// ---- the pages

// The page's handlers are muted while texts are set; the state before.
DWORD Mute(HWND page) { return DLGEnableHandlers(page, 0); }
void Restore(HWND page, DWORD before) { DLGEnableHandlers(page, before); }

std::string EditText(HWND page, int id) {
  char text[1200] = "";
  GetDlgItemTextA(page, id, text, sizeof text);
  return text;
}

int Box(HWND page, int id) { return static_cast<int>(SendDlgItemMessageA(page, id, BM_GETCHECK, 0, 0)); }
void SetBox(HWND page, int id, int state) { SendDlgItemMessageA(page, id, BM_SETCHECK, state, 0); }

// Each box against one flag: kept when equal, indeterminate when not.
void MergeBox(HWND page, int id, DWORD flag) {
  const int state = Box(page, id);
  if (state != BST_INDETERMINATE && state != (flag ? BST_CHECKED : BST_UNCHECKED))
    SetBox(page, id, BST_INDETERMINATE);
}

void LoadIsdnPage(const CS_ISDN_CELL& c, DWORD index) {
  HWND p = g.isdnPage;
  const DWORD before = Mute(p);
  if (index == 0) {
    SetBox(p, IDC_PAGE_64K, c.Bearer[0] ? BST_CHECKED : BST_UNCHECKED);
    SetBox(p, IDC_PAGE_56K, c.Bearer[1] ? BST_CHECKED : BST_UNCHECKED);
    SetBox(p, IDC_PAGE_SPEECH, c.Bearer[3] ? BST_CHECKED : BST_UNCHECKED);
    SetBox(p, IDC_PAGE_AUDIO, c.Bearer[4] ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(p, IDC_PAGE_NUMBERS, c.Number);
  } else {
    MergeBox(p, IDC_PAGE_64K, c.Bearer[0]);
    MergeBox(p, IDC_PAGE_56K, c.Bearer[1]);
    MergeBox(p, IDC_PAGE_SPEECH, c.Bearer[2]);
    MergeBox(p, IDC_PAGE_SPEECH, c.Bearer[3]);
    MergeBox(p, IDC_PAGE_AUDIO, c.Bearer[4]);
    const std::string shown = EditText(p, IDC_PAGE_NUMBERS);
    // Rows whose numbers differ show the placeholder, whichever is empty.
    if (shown != kIsdnPlaceholder && strcasecmp(shown.c_str(), c.Number) != 0)
      SetDlgItemTextA(p, IDC_PAGE_NUMBERS, kIsdnPlaceholder);
  }
  Restore(p, before);
}

std::string NumbersText(const CS_DM_CELL& c) {
  std::string s;
  for (DWORD i = 0; i < c.NumberCount && i < CS_DM_NUMBERS; ++i) s += std::string(c.Numbers[i]) + "\r\n";
  return s;
}

// The numbers of a text: cut at its CR LFs, empty ones dropped, eight at most.
std::vector<std::string> NumberList(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size() && out.size() < CS_DM_NUMBERS) {
    size_t end = text.find("\r\n", at);
    std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!piece.empty()) out.push_back(piece.substr(0, CS_DM_NUMBER - 1));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

bool SameNumbers(const std::vector<std::string>& a, const CS_DM_CELL& c) {
  if (a.size() != c.NumberCount) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (strcasecmp(a[i].c_str(), c.Numbers[i]) != 0) return false;
  return true;
}

void LoadDmPage(const CS_DM_CELL& c, DWORD index) {
  HWND p = g.dmPage;
  const DWORD before = Mute(p);
  const int ids[CS_CHANNELS] = {IDC_PAGE_SPEECH, IDC_PAGE_AUDIO, IDC_PAGE_64K, IDC_PAGE_56K};
  if (index == 0) {
    for (DWORD f = 0; f < CS_CHANNELS; ++f) SetBox(p, ids[f], c.Channel[f] ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(p, IDC_PAGE_NUMBERS, NumbersText(c).c_str());
    SetDlgItemTextA(p, IDC_PAGE_INIT, c.Init);
  } else {
    for (DWORD f = 0; f < CS_CHANNELS; ++f) MergeBox(p, ids[f], c.Channel[f]);
    const std::string numbers = EditText(p, IDC_PAGE_NUMBERS);
    if (numbers != kNumbersPlaceholder && !SameNumbers(NumberList(numbers), c))
      SetDlgItemTextA(p, IDC_PAGE_NUMBERS, kNumbersPlaceholder.c_str());
    const std::string init = EditText(p, IDC_PAGE_INIT);
    if (init != kInitPlaceholder && strcasecmp(init.c_str(), c.Init) != 0)
      SetDlgItemTextA(p, IDC_PAGE_INIT, kInitPlaceholder.c_str());
  }
  Restore(p, before);
}

void Changed(DWORD* rowChanged, DWORD* savePending) { *rowChanged = *savePending = 1; }

void StoreBox(HWND page, int id, DWORD* flag, DWORD* row, DWORD* save) {
  const int state = Box(page, id);
  if (state == BST_INDETERMINATE) return;
  const DWORD on = state == BST_CHECKED ? 1 : 0;
  if (*flag != on) {
    *flag = on;
    Changed(row, save);
  }
}

void StoreIsdnPage(CS_ISDN_CELL* c) {
  HWND p = g.isdnPage;
  StoreBox(p, IDC_PAGE_64K, &c->Bearer[0], &c->RowChanged, &c->SavePending);
  StoreBox(p, IDC_PAGE_56K, &c->Bearer[1], &c->RowChanged, &c->SavePending);
  StoreBox(p, IDC_PAGE_SPEECH, &c->Bearer[2], &c->RowChanged, &c->SavePending);
  StoreBox(p, IDC_PAGE_SPEECH, &c->Bearer[3], &c->RowChanged, &c->SavePending);
  StoreBox(p, IDC_PAGE_AUDIO, &c->Bearer[4], &c->RowChanged, &c->SavePending);
  const std::string number = EditText(p, IDC_PAGE_NUMBERS);
  if (number != kIsdnPlaceholder && strcasecmp(number.c_str(), c->Number) != 0) {
    std::memset(c->Number, 0, sizeof c->Number);
    std::memcpy(c->Number, number.c_str(), std::min<size_t>(number.size(), CS_NUMBER - 2));
    Changed(&c->RowChanged, &c->SavePending);
  }
}

std::string WithFinalCrLf(std::string s) {
  if (!s.empty() && (s.size() < 2 || s.compare(s.size() - 2, 2, "\r\n") != 0)) s += "\r\n";
  return s;
}

void StoreDmPage(CS_DM_CELL* c) {
  HWND p = g.dmPage;
  const int ids[CS_CHANNELS] = {IDC_PAGE_SPEECH, IDC_PAGE_AUDIO, IDC_PAGE_64K, IDC_PAGE_56K};
  for (DWORD f = 0; f < CS_CHANNELS; ++f) StoreBox(p, ids[f], &c->Channel[f], &c->RowChanged, &c->SavePending);
  const std::string numbers = EditText(p, IDC_PAGE_NUMBERS);
  if (numbers != kNumbersPlaceholder) {
    const std::vector<std::string> list = NumberList(WithFinalCrLf(numbers));
    if (!SameNumbers(list, *c)) {
      std::memset(c->Numbers, 0, sizeof c->Numbers);
      c->NumberCount = static_cast<DWORD>(list.size());
      for (size_t i = 0; i < list.size(); ++i) std::memcpy(c->Numbers[i], list[i].c_str(), list[i].size());
      Changed(&c->RowChanged, &c->SavePending);
    }
  }
  const std::string init = EditText(p, IDC_PAGE_INIT);
  if (init != kInitPlaceholder) {
    const std::string text = WithFinalCrLf(init).substr(0, CS_DM_INIT - 1);
    if (strcasecmp(text.c_str(), c->Init) != 0) {
      std::memset(c->Init, 0, sizeof c->Init);
      std::memcpy(c->Init, text.c_str(), text.size());
      Changed(&c->RowChanged, &c->SavePending);
    }
  }
}

// The visible page into the records of a selection, then its changed rows redrawn.
void StoreSelection(const Selection& s) {
  for (const Tag& t : s.tags) {
    if (t.kind != s.kind) continue;
    if (s.kind == CS_KIND_CALLMGR || s.kind == CS_KIND_ISDN_RAS) {
      if (CS_ISDN_CELL* c = IsdnRecord(t)) StoreIsdnPage(c);
    } else if (CS_DM_CELL* c = DmRecord(t)) {
      StoreDmPage(c);
    }
  }
  for (size_t i = 0; i < s.tags.size(); ++i) {
    DWORD* changed = nullptr;
    if (CS_ISDN_CELL* c = IsdnRecord(s.tags[i])) changed = &c->RowChanged;
    if (CS_DM_CELL* c = DmRecord(s.tags[i])) changed = &c->RowChanged;
    if (changed == nullptr || !*changed) continue;
    *changed = 0;
    const int row = s.rows[i];
    const bool selected = SendMessageA(List(), LB_GETSEL, row, 0) > 0;
    SendMessageA(List(), LB_DELETESTRING, row, 0);
    PutRow(row, s.tags[i]);
    Select(row, selected);
  }
}

void EnablePages(BYTE kind) {
  struct Rule {
    int id;
    bool isdn[4];
    bool dm[4];
  };
  const Rule rules[] = {
      {IDC_PAGE_64K, {true, true, false, false}, {false, false, false, true}},
      {IDC_PAGE_56K, {true, true, false, false}, {false, false, false, true}},
      {IDC_PAGE_SPEECH, {true, false, false, false}, {false, false, true, true}},
      {IDC_PAGE_AUDIO, {true, false, false, false}, {false, false, true, true}},
      {IDC_PAGE_NUMBERS, {false, true, false, false}, {false, false, true, true}},
      {IDC_PAGE_INIT, {false, false, false, false}, {false, false, true, true}},
  };
  for (const Rule& r : rules) {
    const bool known = kind < 4;
    if (HWND c = GetDlgItem(g.isdnPage, r.id)) EnableWindow(c, known && r.isdn[kind]);
    if (HWND c = GetDlgItem(g.dmPage, r.id)) EnableWindow(c, known && r.dm[kind]);
  }
}

void ClearPage(HWND page) {
  const DWORD before = Mute(page);
  for (int id : {IDC_PAGE_SPEECH, IDC_PAGE_AUDIO, IDC_PAGE_64K, IDC_PAGE_56K}) SetBox(page, id, BST_UNCHECKED);
  SetDlgItemTextA(page, IDC_PAGE_NUMBERS, "");
  if (GetDlgItem(page, IDC_PAGE_INIT)) SetDlgItemTextA(page, IDC_PAGE_INIT, "");
  Restore(page, before);
}

void ShowSelection(const Selection& s) {
  EnablePages(s.kind);
  const bool dm = s.kind == CS_KIND_DM_RAS || s.kind == CS_KIND_COM;
  ShowWindow(g.isdnPage, dm ? SW_HIDE : SW_SHOW);
  ShowWindow(g.dmPage, dm ? SW_SHOW : SW_HIDE);
  if (s.kind == kNoKind) {
    ClearPage(g.isdnPage);
    ClearPage(g.dmPage);
    return;
  }
  DWORD index = 0;
  for (const Tag& t : s.tags) {
    if (t.kind != s.kind) continue;
    if (!dm) {
      if (const CS_ISDN_CELL* c = IsdnRecord(t)) LoadIsdnPage(*c, index++);
    } else if (const CS_DM_CELL* c = DmRecord(t)) {
      LoadDmPage(*c, index++);
    }
  }
  // Only heading rows: the page shows nothing.
  if (index == 0) ClearPage(dm ? g.dmPage : g.isdnPage);
}

void UpdateApply() {
  HWND apply = GetDlgItem(g.window, 3);
  const bool hadFocus = GetFocus() == apply;
  EnableWindow(apply, g.modified);
  if (hadFocus && !g.modified) DLGSkipDisabled(g.window, apply);
}

INT_PTR SelectionChanged(HWND, UINT, LPARAM, LPARAM, DWORD) {
  const Selection previous = g.selection;
  Selection now = ReadSelection();
  // The kind kept is the one already being edited while a row of it stays
  // selected; else the first selected row's.
  for (const Tag& t : now.tags)
    if (previous.kind != kNoKind && t.kind == previous.kind) now.kind = previous.kind;
  bool changed = false;
  for (size_t i = 0; i < now.tags.size(); ++i)
    if (now.tags[i].kind != now.kind) {
      Select(now.rows[i], false);
      changed = true;
    }
  if (now.kind == CS_KIND_CALLMGR) {
    const bool on = previous.kind != CS_KIND_CALLMGR;
    for (int r = 0; r < RowCount(); ++r)
      if (RowTag(r).kind == CS_KIND_CALLMGR) {
        Select(r, on);
        changed = true;
      }
  }
  if (changed) now = ReadSelection();
  StoreSelection(previous);
  g.selection = now;
  ShowSelection(now);
  return TRUE;
}

// ---- Apply

struct RestartJob {
  DWORD stopError = 0;
};

DWORD RestartWorker(PROGRESS_TASK* task) {
  auto* job = static_cast<RestartJob*>(task->Parameter);
  if (task->View) task->View->Step(0, CSString(14017));
  DWORD result = 0;
  if (!CSStopCallManager()) {
    result = GetLastError();
    job->stopError = result;
  } else {
    if (task->View) task->View->Step(PRG_ADVANCE | 50, CSString(14018));
    // A start that fails is not reported: the service manager tells it.
    CSStartCallManager();
  }
  if (task->View) task->View->End(result);
  return result;
}

void RestartCallManager() {
  RestartJob job;
  PROGRESS_TASK task = PRGTask(14016, 0, RestartWorker, &job);
  PRGShowProgress(g.window, &task);
}

bool SaveIsdn(CS_ISDN_CELL* c, CS_STACK* stack, DWORD card, const char* name) {
  CSBuildIsdnStack(c, stack);
  if (CSSaveStack(card, stack)) {
    c->SavePending = 0;
    return true;
  }
  CSMessage(g.window, 15063, MB_OK | MB_ICONSTOP, SYSErrorText(0), static_cast<int>(card), name);
  return false;
}

bool SaveDm(CS_DM_CELL* c, CS_STACK* stack, DWORD card, const char* name) {
  CSBuildDmStack(c, stack);
  if (CSSaveStack(card, stack)) {
    c->SavePending = 0;
    return true;
  }
  CSMessage(g.window, 15063, MB_OK | MB_ICONSTOP, SYSErrorText(0), static_cast<int>(card), name);
  return false;
}

void Apply() {
  StoreSelection(g.selection);
  CS_DATA& d = D();
  bool failed = false;
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    CS_ISDN_CELL& c = d.CallMgr.Cell[n];
    if (!d.CallMgr.InUse[n] || !c.SavePending) continue;
    if (SaveIsdn(&c, &d.CallMgr.Stack[n], n, d.CallMgr.StackName))
      RestartCallManager();
    else
      failed = true;
  }
  CS_RAS_SERVICE& isdn = d.Ras[CS_RAS_ISDN];
  for (DWORD i = 0; i < isdn.DeviceCount; ++i) {
    CS_RAS_DEVICE& dev = isdn.Devices[i];
    for (DWORD p = 0; p < dev.PortCount; ++p) {
      if (!dev.Isdn[p].SavePending) continue;
      if (SaveIsdn(&dev.Isdn[p], &dev.Stack[p], dev.VAVCardId, dev.FilterStack[p]))
        CSPropertyChange(dev.DriverKey);
      else
        failed = true;
    }
  }
  CS_RAS_SERVICE& dm = d.Ras[CS_RAS_DM];
  for (DWORD i = 0; i < dm.DeviceCount; ++i) {
    CS_RAS_DEVICE& dev = dm.Devices[i];
    if (!dev.Dm.SavePending) continue;
    if (SaveDm(&dev.Dm, &dev.Stack[0], dev.VAVCardId, dev.FilterStack[0]))
      CSPropertyChange(dev.DriverKey);
    else
      failed = true;
  }
  for (DWORD n = 0; n < CFG_SLOTS; ++n)
    for (DWORD p = 0; p < d.Com.PortCount[n] && p < CS_COM_PER_CARD; ++p) {
      CS_COM_PORT& port = d.Com.Ports[n][p];
      if (!port.Cell.SavePending) continue;
      if (SaveDm(&port.Cell, &port.Stack, n, port.StackName))
        CSPropertyChange(port.DriverKey);
      else
        failed = true;
    }
  if (!failed) {
    g.modified = FALSE;
    g.saved = TRUE;
  }
  UpdateApply();
}

INT_PTR OnApply(HWND, UINT, LPARAM, LPARAM, DWORD) {
  Apply();
  return TRUE;
}

INT_PTR OnClose(HWND dialog, UINT id, LPARAM, LPARAM, DWORD) {
  if (id == IDC_CS_OK && g.modified) Apply();
  EndDialog(dialog, g.saved);
  return TRUE;
}

INT_PTR OnSetModified(HWND, WPARAM, LPARAM, LPARAM) {
  g.modified = TRUE;
  UpdateApply();
  return TRUE;
}

// ---- the pages' handlers

void Tell() { SendMessageA(g.window, kSetModified, 0, 0); }

INT_PTR IsdnCheckClicked(HWND page, UINT id, LPARAM, LPARAM, DWORD) {
  SetBox(page, static_cast<int>(id), Box(page, static_cast<int>(id)) == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED);
  Tell();
  return TRUE;
}

INT_PTR DmCheckClicked(HWND page, UINT id, LPARAM, LPARAM, DWORD) {
  const bool on = Box(page, static_cast<int>(id)) == BST_UNCHECKED;
  SetBox(page, static_cast<int>(id), on ? BST_CHECKED : BST_UNCHECKED);
  if (on) {
    const bool voice = id == IDC_PAGE_SPEECH || id == IDC_PAGE_AUDIO;
    for (int other : voice ? std::vector<int>{IDC_PAGE_64K, IDC_PAGE_56K} : std::vector<int>{IDC_PAGE_SPEECH, IDC_PAGE_AUDIO})
      SetBox(page, other, BST_UNCHECKED);
  }
  Tell();
  return TRUE;
}

INT_PTR IsdnTextFocused(HWND page, UINT id, LPARAM, LPARAM, DWORD) {
  if (EditText(page, static_cast<int>(id)) == kIsdnPlaceholder) {
    const DWORD before = Mute(page);
    SetDlgItemTextA(page, static_cast<int>(id), "");
    Restore(page, before);
  }
  return TRUE;
}

INT_PTR DmTextFocused(HWND page, UINT id, LPARAM, LPARAM, DWORD) {
  const std::string& placeholder = id == IDC_PAGE_NUMBERS ? kNumbersPlaceholder : kInitPlaceholder;
  if (EditText(page, static_cast<int>(id)) == placeholder) {
    Tell();
    const DWORD before = Mute(page);
    SetDlgItemTextA(page, static_cast<int>(id), "");
    Restore(page, before);
  }
  return TRUE;
}

INT_PTR IsdnTextUpdated(HWND, UINT, LPARAM, LPARAM, DWORD) {
  Tell();
  return TRUE;
}

INT_PTR DmTextUpdated(HWND page, UINT id, LPARAM, LPARAM, DWORD) {
  Tell();
  if (id != IDC_PAGE_NUMBERS) return TRUE;
  const std::string text = EditText(page, IDC_PAGE_NUMBERS);
  std::string fixed;
  size_t at = 0;
  int breaks = 0;
  bool lastEmpty = false, corrected = false;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      fixed += text.substr(at);
      break;
    }
    const bool empty = end == at;
    if (empty && lastEmpty) {  // a second empty row is removed
      corrected = true;
      at = end + 2;
      continue;
    }
    if (++breaks == static_cast<int>(CS_DM_NUMBERS)) {  // the eighth line break cuts the text
      fixed += text.substr(at, end - at);
      corrected = true;
      break;
    }
    fixed += text.substr(at, end - at + 2);
    lastEmpty = empty;
    at = end + 2;
  }
  if (corrected) {
    MessageBeep(MB_ICONEXCLAMATION);
    const DWORD before = Mute(page);
    SetDlgItemTextA(page, IDC_PAGE_NUMBERS, fixed.c_str());
    Restore(page, before);
  }
  return TRUE;
}

INT_PTR IsdnPageInit(HWND page, WPARAM, LPARAM, LPARAM) {
  SendDlgItemMessageA(page, IDC_PAGE_NUMBERS, EM_LIMITTEXT, CS_NUMBER - 2, 0);
  return TRUE;
}

INT_PTR DmPageInit(HWND page, WPARAM, LPARAM, LPARAM) {
  SendDlgItemMessageA(page, IDC_PAGE_NUMBERS, EM_LIMITTEXT, 1033, 0);
  SendDlgItemMessageA(page, IDC_PAGE_INIT, EM_LIMITTEXT, 252, 0);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kIsdnMessages[] = {{WM_INITDIALOG, IsdnPageInit}};
const DLG_COMMAND_ENTRY kIsdnCommands[] = {
    {IDC_PAGE_SPEECH, 1, BN_CLICKED, 0, IsdnCheckClicked}, {IDC_PAGE_AUDIO, 1, BN_CLICKED, 0, IsdnCheckClicked},
    {IDC_PAGE_64K, 1, BN_CLICKED, 0, IsdnCheckClicked},    {IDC_PAGE_56K, 1, BN_CLICKED, 0, IsdnCheckClicked},
    {IDC_PAGE_NUMBERS, 1, EN_SETFOCUS, 0, IsdnTextFocused}, {IDC_PAGE_NUMBERS, 1, EN_UPDATE, 0, IsdnTextUpdated},
};
const DLG_MESSAGE_ENTRY kDmMessages[] = {{WM_INITDIALOG, DmPageInit}};
const DLG_COMMAND_ENTRY kDmCommands[] = {
    {IDC_PAGE_SPEECH, 1, BN_CLICKED, 0, DmCheckClicked},   {IDC_PAGE_AUDIO, 1, BN_CLICKED, 0, DmCheckClicked},
    {IDC_PAGE_64K, 1, BN_CLICKED, 0, DmCheckClicked},      {IDC_PAGE_56K, 1, BN_CLICKED, 0, DmCheckClicked},
    {IDC_PAGE_NUMBERS, 1, EN_SETFOCUS, 0, DmTextFocused},  {IDC_PAGE_INIT, 1, EN_SETFOCUS, 0, DmTextFocused},
    {IDC_PAGE_NUMBERS, 1, EN_UPDATE, 0, DmTextUpdated},    {IDC_PAGE_INIT, 1, EN_UPDATE, 0, DmTextUpdated},
};
DLG_RECORD g_isdnRecord;
DLG_RECORD g_dmRecord;

HWND CreatePage(DLG_RECORD* record, UINT id, const DLG_MESSAGE_ENTRY* messages, DWORD messageCount,
                const DLG_COMMAND_ENTRY* commands, DWORD commandCount) {
  *record = DLG_RECORD{};
  record->messages = messages;
  record->messageCount = messageCount;
  record->commands = commands;
  record->commandCount = commandCount;
  record->templateId = id;
  HWND page = reinterpret_cast<HWND>(DLGRun(g.window, id, record, 0, 0));
  if (page == nullptr) return nullptr;
  // The pages lie over the frame's inside, one shown at a time.
  RECT frame;
  GetWindowRect(GetDlgItem(g.window, IDC_CS_FRAME), &frame);
  MapWindowPoints(nullptr, g.window, reinterpret_cast<POINT*>(&frame), 2);
  SetWindowPos(page, HWND_TOP, frame.left + 2, frame.top + 8, frame.right - frame.left - 4, frame.bottom - frame.top - 10,
               0);
  EnablePages(kNoKind);
  return page;
}

void Preselect(const CALLSETUPINFO* r) {
  if (r->Kind == CS_KIND_NONE) return;
  int first = -1;
  for (int row = 0; row < RowCount(); ++row) {
    const Tag t = RowTag(row);
    if (t.kind != r->Kind || t.kind == kNoKind) continue;
    bool match = false;
    if (r->Kind == CS_KIND_CALLMGR) {
      match = true;
    } else if (r->Kind == CS_KIND_ISDN_RAS || r->Kind == CS_KIND_DM_RAS) {
      if (t.Heading()) continue;
      const CS_RAS_DEVICE& d = D().Ras[r->Kind == CS_KIND_DM_RAS ? CS_RAS_DM : CS_RAS_ISDN].Devices[t.device];
      match = (r->Device == CS_ANY || (r->Device >= 0 && static_cast<DWORD>(r->Device) == d.AdapterNumber)) &&
              (r->Entry == CS_ANY || r->Entry == t.port);
    } else if (r->Kind == CS_KIND_COM) {
      if (t.Heading()) continue;
      const bool card = r->Card == CS_ANY || (r->Card >= 0 && r->Card == t.card);
      const bool entry = r->Entry == CS_ANY || r->Entry == t.port ||
                         (r->Entry == CS_BY_NAME &&
                          strncasecmp(r->Name, D().Com.Ports[t.card][t.port].PortName, sizeof r->Name) == 0);
      match = card && entry;
    }
    if (!match) continue;
    Select(row, true);
    if (first < 0) first = row;
  }
  if (first < 0) return;
  SelectionChanged(g.window, IDC_CS_LIST, LBN_SELCHANGE, 0, 0);
  int top = first;
  while (top > 0 && RowTag(top).kind != kNoKind) --top;
  SendMessageA(List(), LB_SETTOPINDEX, top, 0);
}

INT_PTR DialogInit(HWND dialog, WPARAM, LPARAM, LPARAM user) {
  g = Dialog{};
  g.window = dialog;
  g.request = reinterpret_cast<CALLSETUPINFO*>(user);
  if (INST_HANDLE h = CSInstance()) INSTClaim(h, CSOwnerValue(dialog));
  DLGCenterWindow(dialog, TRUE);
  SetWindowTextA(dialog, CSString(14000));
  if (HMENU menu = GetSystemMenu(dialog, FALSE)) {
    EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
    EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
  }
  // The list: 22 row pictures, magenta transparent; the texts at the tab
  // stops of the marker controls, each picture in the column before its text.
  for (int i = 0; i < IDB_CS_ROW_COUNT; ++i)
    g.rows[i] = LoadBitmapA(DLGModule(), MAKEINTRESOURCEA(IDB_CS_ROWS + i));
  LBXInstallListBox(dialog, IDC_CS_LIST, kRowHeight, 0, 0, 0, TRUE, kTransparent);
  const int marks[] = {IDC_CS_MARK0, IDC_CS_MARK1, IDC_CS_MARK2, IDC_CS_MARK3,
                       IDC_CS_MARK4, IDC_CS_MARK5, IDC_CS_MARK6};
  DLGSetTabStops(dialog, IDC_CS_LIST, marks, 7, FALSE);
  DLGSetTabStops(dialog, IDC_CS_LIST, marks, 7, TRUE);
  g.stackLost = FALSE;
  FillList();
  if (g.stackLost) CSMessage(dialog, 14015, MB_OK | MB_ICONEXCLAMATION);
  g.isdnPage = CreatePage(&g_isdnRecord, IDD_PAGE_ISDN, kIsdnMessages, 1, kIsdnCommands,
                          sizeof kIsdnCommands / sizeof kIsdnCommands[0]);
  g.dmPage = CreatePage(&g_dmRecord, IDD_PAGE_DM, kDmMessages, 1, kDmCommands,
                        sizeof kDmCommands / sizeof kDmCommands[0]);
  ShowWindow(g.isdnPage, SW_SHOW);
  ShowWindow(g.dmPage, SW_HIDE);
  UpdateApply();
  Preselect(g.request);
  return TRUE;
}

INT_PTR DialogDestroy(HWND, WPARAM, LPARAM, LPARAM) {
  // The list's items go with it later: they only point at the pictures.
  for (HBITMAP& b : g.rows) {
    if (b != nullptr) DeleteObject(b);
    b = nullptr;
  }
  if (INST_HANDLE h = CSInstance()) INSTRelease(h);
  return FALSE;
}

const DLG_MESSAGE_ENTRY kMessages[] = {
    {WM_INITDIALOG, DialogInit}, {WM_DESTROY, DialogDestroy}, {kSetModified, OnSetModified}};
const DLG_COMMAND_ENTRY kCommands[] = {
    {IDC_CS_OK, 0, 0, 0, OnClose},
    {IDCANCEL, 0, 0, 0, OnClose},
    {3, 1, BN_CLICKED, 0, OnApply},
    {IDC_CS_LIST, 1, LBN_SELCHANGE, 0, SelectionChanged},
    {IDC_CS_HELP, 1, BN_CLICKED, HELP_CONTEXT, DLGHelpCommand},
};

}  // namespace

BOOL CSRunDialog(CALLSETUPINFO* info) {
  DLG_RECORD record = DLGMakeRecord(IDD_CALLSETUP, kMessages, kCommands, "DIALPLAN.HLP", 1);
  InitCommonControls();
  const INT_PTR result =
      DLGRun(CSOwnerOf(info), IDD_CALLSETUP, &record, reinterpret_cast<LPARAM>(info), DLG_RUN_MODAL);
  g = Dialog{};
  return result > 0 ? TRUE : FALSE;
}
