#include "engine/object_texts.h"

#include <atomic>
#include <cstring>

#include "analyzerres/resource.h"
#include "engine/ui_requests.h"
#include "runtime/primcodes.h"
#include "win32/format.h"

namespace orb::analyzer {

namespace {

constexpr int kWork = 1024;

TextSources gSources;
std::atomic<DWORD> gDataLostTexts{0};

// A text built piece by piece in a 1024-byte work buffer.
class Text {
 public:
  // The resource text id, formatted with the numbers given. Zeros follow
  // them, so that a text with more number conversions than its use gives
  // prints zeros instead of reading past the arguments.
  template <class... Numbers>
  Text& Id(UINT id, Numbers... numbers) {
    char format[kWork];
    if (Load(id, format)) Append(format, numbers..., 0u, 0u, 0u, 0u);
    return *this;
  }
  Text& Plain(const char* text) {
    std::size_t n = std::strlen(text);
    if (n > Room()) n = Room();
    std::memcpy(work_ + len_, text, n);
    len_ += static_cast<int>(n);
    work_[len_] = '\0';
    return *this;
  }
  Text& Number(const char* format, DWORD value) {
    char piece[32];
    win32::FormatTo(piece, sizeof piece, format, value);
    return Plain(piece);
  }
  Text& SystemError(DWORD code) {
    if (gSources.systemErrorText && Room() > 0) {
      int n = gSources.systemErrorText(code, work_ + len_, static_cast<int>(Room()) + 1);
      if (n > 0) len_ += n > static_cast<int>(Room()) ? static_cast<int>(Room()) : n;
      work_[len_] = '\0';
    }
    return *this;
  }
  // Copies the text to the caller when it fits with its NUL.
  int CopyTo(char* buffer, int size) const {
    if (!buffer || len_ >= size) return 0;
    std::memcpy(buffer, work_, static_cast<std::size_t>(len_) + 1);
    return len_;
  }

 private:
  std::size_t Room() const { return static_cast<std::size_t>(kWork - 1 - len_); }
  static bool Load(UINT id, char* out) {
    out[0] = '\0';
    return gSources.loadText && gSources.loadText(id, out, kWork) > 0;
  }
  template <class... Numbers>
  void Append(const char* format, Numbers... numbers) {
    len_ += win32::FormatTo(work_ + len_, Room() + 1, format, numbers...);
  }

  char work_[kWork] = {};
  int len_ = 0;
};

UINT LineTextId(const LineRecord* line) {
  switch (line->type) {
    case 0x13: return IDS_ATM;
    case 0x20: return IDS_MODEMS;
    case 0x44: return IDS_SR;
    case 0x45: return IDS_SR_U;
    case 0x81: return IDS_LINE_BRI_ST;
    case 0x82: return IDS_LINE_BRI_U;
    case 0x83: return IDS_LINE_PRI;
    default: return IDS_LINE;
  }
}

// Whether the model's lines are told apart by number: every line but the
// modem bank, on a board of more than two lines or of two whose second is
// not the modem bank.
bool NeedsNumber(const LineRecord* line) {
  const BoardConfig* model = GetUiModel();
  if (!model || line->type == 0x20) return false;
  if (model->lineCount > 2) return true;
  return model->lineCount == 2 && Lines(model)[1].type != 0x20;
}

const LineRecord* LineOfChannel(const ChannelRecord* channel) {
  const BoardConfig* model = GetUiModel();
  if (!model || channel->lineIndex >= model->lineCount) return nullptr;
  return &Lines(model)[channel->lineIndex];
}

void LineText(Text& t, const LineRecord* line) {
  if (line->type == 0x33) {
    t.Id((AlarmFlags(line) & kAlarmE1) ? IDS_E1 : IDS_T1).Plain(" ").Id(IDS_CHANNELISED);
  } else {
    // Some line texts also name channels, with their number: a line's is
    // its index.
    t.Id(LineTextId(line), DWORD{line->index});
  }
  if (NeedsNumber(line)) t.Number(" #%u", line->index);
}

void ChannelKindText(Text& t, const ChannelRecord* channel) {
  DWORD number = channel->index;
  UINT id;
  switch (channel->kind) {
    case 1: id = IDS_D_CHANNEL; break;
    case 2: id = IDS_B_CHANNEL; break;
    case 3: id = IDS_SR; break;
    case 4: id = IDS_SR_U; break;
    case 5:
      id = IDS_MODEM;
      number = channel->index + 1u;
      break;
    case 6: id = IDS_ATM; break;
    case 7:
      // A channel group: its rate and the board's channel number.
      t.Id(IDS_KBIT_S, DWORD{channel->rate}).Plain(" ");
      id = IDS_GROUP;
      number = channel->channelId - 1u;
      break;
    default: id = IDS_CHANNEL; break;
  }
  t.Id(id, number);
}

void ChannelText(Text& t, const ChannelRecord* channel) {
  ChannelKindText(t, channel);
  const LineRecord* line = LineOfChannel(channel);
  if (!line) return;
  if (line->type == 0x20) {
    t.Id(IDS_OF_MODEMS);
  } else if (NeedsNumber(line)) {
    t.Id(IDS_ON_LINE, DWORD{line->index});
  }
}

WORD Swap16(DWORD v) { return static_cast<WORD>(((v & 0xFF) << 8) | ((v >> 8) & 0xFF)); }

}  // namespace

void SetTextSources(const TextSources& sources) { gSources = sources; }

int DescribeLine(char* buffer, int size, const LineRecord* line) {
  if (!line) return 0;
  Text t;
  LineText(t, line);
  return t.CopyTo(buffer, size);
}

int DescribeChannelKind(char* buffer, int size, const ChannelRecord* channel) {
  if (!channel) return 0;
  Text t;
  ChannelKindText(t, channel);
  return t.CopyTo(buffer, size);
}

int DescribeChannel(char* buffer, int size, const ChannelRecord* channel) {
  if (!channel) return 0;
  Text t;
  ChannelText(t, channel);
  return t.CopyTo(buffer, size);
}

int DescribeObject(char* buffer, int size, DWORD id) {
  const BoardConfig* model = GetUiModel();
  if (!model) return 0;
  if (id & 0x00FF0000) return DescribeChannel(buffer, size, ChannelOfObject(id));
  if (id & 0x0000FF00) return DescribeLine(buffer, size, LineOfObject(id));
  if (!gSources.adapterTypeTextId) return 0;
  Text t;
  t.Id(gSources.adapterTypeTextId(static_cast<int>(model->boardType)));
  return t.CopyTo(buffer, size);
}

int FormatEngineError(DWORD error, char* buffer, int size, DWORD detail) {
  const DWORD kind = error & 0xFF;
  const DWORD high = error >> 16;
  const DWORD byte2 = (error >> 16) & 0xFF;
  Text t;
  auto failedToDialog = [&] { t.Id(IDS_KIT_FAILED_TO_DIALOG).Id(IDS_KIT_REVIEW_INSTALLATION).Id(IDS_ERR_DETAIL, error, detail); };
  switch (kind) {
    case 1: t.Id(IDS_ERR_NO_DEFAULT_LINES, high).Id(IDS_ERR_NO_CAPTURE); break;
    case 2: t.Id(IDS_ERR_NO_MEMORY); break;
    case 3: t.Id(IDS_ERR_NO_BOARD_CONFIG).Id(IDS_ERR_NO_CAPTURE); break;
    case 4: t.Id(IDS_ERR_CHANNEL_NOT_ON_LINE, byte2); break;
    case 5: t.Id(IDS_ERR_LINE_NO_ADDRESS, byte2); break;
    case 7: t.Id(IDS_ERR_LINE_LAYOUT, byte2); break;
    case 8: t.Id(IDS_ERR_NO_LINE_RULE, byte2); break;
    case 9: t.Id(IDS_ERR_NO_SUCH_LINE, byte2); break;
    case 10: case 11: case 15: case 16: case 22: case 40: case 42: case 44: failedToDialog(); break;
    case 21: t.Id(IDS_KIT_FAILED_TO_DIALOG).Id(IDS_ERR_HOST_API).SystemError(detail); break;
    case 25: t.Id(IDS_KIT_FAILED_TO_DIALOG).Id(IDS_ERR_ADAPTER_TYPE); break;
    case 39:
      if (high == MGR_USER_OPENED && (detail & 0xFFFF) == MGR_ERR_INVALID_ADAPTER) {
        t.Id(IDS_KIT_FAILED_TO_DIALOG).Id(IDS_ERR_INVALID_ADAPTER);
      } else if (high == MGR_USER_OPENED && (detail & 0xFFFF) == MGR_ERR_ADAPTER_INACT) {
        t.Id(IDS_KIT_FAILED_TO_DIALOG).Id(IDS_ERR_INACTIVE_ADAPTER);
      } else {
        failedToDialog();
      }
      break;
    case 41: t.Id(IDS_KIT_FAILED_TO_DIALOG).Id(IDS_ERR_NO_ANSWER, detail); break;
    case 12: t.Id(IDS_ERR_RECEIVE_THREAD).Id(IDS_ERR_NO_CAPTURE); break;
    case 13: t.Id(IDS_ERR_FRAMES_LOST, high, detail); break;
    case 17:
      t.Id(IDS_ERR_DATA_LOST);
      ++gDataLostTexts;
      break;
    case 18: {
      WORD status = Swap16(high);
      if (status == 0xFFED) {
        t.Id(IDS_ERR_WATCHED_ELSEWHERE);
      } else {
        t.Id(IDS_ERR_REFUSED, high, static_cast<int>(static_cast<short>(high)),
             static_cast<int>(static_cast<short>(status)));
      }
      break;
    }
    case 20: t.Id(IDS_ERR_REQUEST_QUEUE).Id(IDS_ERR_NO_CAPTURE); break;
    case 23: t.Id(IDS_ERR_EMPTY_INDICATION); break;
    case 24: t.Id(IDS_ERR_TRACE_LIST_FULL); break;
    case 26: t.Id(IDS_ERR_OBJECT_CLASS, byte2); break;
    case 27: t.Id(IDS_ERR_LINE_INDEX, byte2); break;
    case 28: t.Id(IDS_ERR_EVENT_QUEUE).Id(IDS_ERR_NO_CAPTURE); break;
    case 29: t.Id(IDS_ERR_ENGINE_THREAD).Id(IDS_ERR_NO_CAPTURE); break;
    case 35: t.SystemError(detail); break;
    case 36: t.Id(IDS_ERR_NOT_LOG_FILE); break;
    case 43: t.Id(IDS_ERR_USER_CLOSED); break;
    case 50: t.Id(IDS_ERR_WALK_RUNNING); break;
    case 51: t.Id(IDS_ERR_DISPLAY_HELD); break;
    case 52: t.Id(IDS_ERR_FRAMES_NOT_SHOWN, detail); break;
    case 53: t.Id(IDS_ERR_ATM_ACTIVE, high); break;
    case 54: t.Id(IDS_ERR_ATM_NOT_ACTIVATED, high); break;
    case 55: t.Id(IDS_ERR_EVENTS_LOST, detail); break;
    case 56: t.Id(IDS_ERR_REQUESTS_LOST, detail); break;
    default: t.Id(IDS_ERR_ENGINE).Id(IDS_ERR_DETAIL, error, detail); break;
  }
  return t.CopyTo(buffer, size);
}

int FormatEngineRow(UINT captionId, DWORD error, DWORD detail, char* buffer, int size) {
  Text t;
  const int n = t.Id(captionId).Plain(": ").CopyTo(buffer, size);
  if (n == 0) return 0;
  return n + FormatEngineError(error, buffer + n, size - n, detail);
}

DWORD GetDataLostTextCount() { return gDataLostTexts; }

}  // namespace orb::analyzer
