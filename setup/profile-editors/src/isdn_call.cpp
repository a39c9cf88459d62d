#include "stkforms/isdn_call.h"

#include "win32/error.h"

#include <vector>

namespace stkforms {

namespace {

// Walks the elements of one record; every element must lie inside it. A
// field that a later element fills again holds only the later element's
// characters.
bool ReadElements(const BYTE* rec, BYTE len, std::string* (*target)(IsdnCallFields&, BYTE, bool&),
                  IsdnCallFields& fields) {
  DWORD off = 0;
  while (off < len) {
    if (off + 2u > len || off + 2u + rec[off + 1] > len) return false;
    const BYTE id = rec[off];
    const BYTE n = rec[off + 1];
    bool octet3 = true;
    if (std::string* field = target(fields, id, octet3)) {
      const BYTE* contents = rec + off + 2;
      if (octet3 && n == 0) {
        field->clear();
      } else {
        field->assign(reinterpret_cast<const char*>(contents + (octet3 ? 1 : 0)), octet3 ? n - 1u : n);
      }
    }
    off += 2u + n;
  }
  return true;
}

std::string* Outgoing(IsdnCallFields& f, BYTE id, bool& octet3) {
  switch (id) {
  case 0x2C: octet3 = false; return &f.outRemote;
  case 0x70: return &f.outRemote;
  case 0x71: return &f.outRemoteSub;
  case 0x6D: return &f.outLocalSub;
  default: return nullptr;
  }
}

std::string* Incoming(IsdnCallFields& f, BYTE id, bool&) {
  switch (id) {
  case 0x6C: return &f.inRemote;
  case 0x6D: return &f.inRemoteSub;
  case 0x71: return &f.inLocalSub;
  default: return nullptr;
  }
}

// Adds one element; false when the record would outgrow its length byte.
bool AddElement(std::vector<BYTE>& rec, BYTE id, int octet3, const std::string& text) {
  if (text.empty()) return true;
  const std::size_t n = text.size() + (octet3 >= 0 ? 1 : 0);
  if (n > 255 || rec.size() + 2 + n > 255) return false;
  rec.push_back(id);
  rec.push_back(BYTE(n));
  if (octet3 >= 0) rec.push_back(BYTE(octet3));
  rec.insert(rec.end(), text.begin(), text.end());
  return true;
}

DWORD WriteRecord(PRFPROFILE* p, BYTE tag, const std::vector<BYTE>& rec) {
  return PRFSetTag(p, tag, BYTE(rec.size()), rec.empty() ? nullptr : rec.data(), 0);
}

} // namespace

Refusal IsdnCallRead(PRFPROFILE* profile, IsdnCallFields& fields) {
  fields = IsdnCallFields{};
  struct { BYTE tag; DWORD name; std::string* (*target)(IsdnCallFields&, BYTE, bool&); } const records[] = {
      {ISDN_IE_BUF, ISDN_IE_BUF_NAME, Outgoing}, {ISDN_FILTER_BUF, ISDN_FILTER_BUF_NAME, Incoming}};
  for (const auto& r : records) {
    BYTE len = 0;
    const BYTE* rec = PRFGetTag(profile, r.tag, &len, 0);
    if (rec == nullptr) {
      // A record hidden behind one that runs past the used bytes cannot be read.
      if (!PRFListIsSound(profile)) return Refusal{PRF_MSG_BAD_LENGTH, r.name};
      continue;
    }
    if (len == 0 || !ReadElements(rec, len, r.target, fields)) return Refusal{PRF_MSG_BAD_LENGTH, r.name};
  }
  return Refusal{};
}

DWORD IsdnCallWrite(PRFPROFILE* profile, const IsdnCallFields& f) {
  const DWORD sw = (profile->flags & PRF_ISDN_SWITCH_MASK) >> PRF_ISDN_SWITCH_SHIFT;
  const bool primary = (profile->flags & PRF_ISDN_PRIMARY_RATE) != 0;
  // Switch codes above 4 are coded as ETSI.
  const int plan = sw == 4 ? 0x81 : 0x80;
  std::vector<BYTE> out;
  bool fits = true;
  if (!primary && (sw == 1 || sw == 2))
    fits = AddElement(out, 0x2C, -1, f.outRemote);
  else
    fits = AddElement(out, 0x70, plan, f.outRemote);
  fits = fits && AddElement(out, 0x71, 0x80, f.outRemoteSub) && AddElement(out, 0x6D, 0x80, f.outLocalSub);
  if (!fits) return ERROR_INSUFFICIENT_BUFFER;
  std::vector<BYTE> in;
  fits = AddElement(in, 0x6C, plan, f.inRemote) && AddElement(in, 0x6D, 0x80, f.inRemoteSub) &&
         AddElement(in, 0x71, 0x80, f.inLocalSub);
  if (!fits) return ERROR_INSUFFICIENT_BUFFER;
  if (DWORD rc = WriteRecord(profile, ISDN_IE_BUF, out)) return rc;
  return WriteRecord(profile, ISDN_FILTER_BUF, in);
}

} // namespace stkforms
