// The serial control requests, emulated on the port record.
#include <cstring>
#include <string>

#include "internal.h"
#include "runtime/primcodes.h"

namespace orb::serial {

using namespace internal;

namespace {

constexpr NTSTATUS kInvalid = static_cast<NTSTATUS>(0xC000000D);

// The settable-baud bit of a rate.
ULONG BaudBit(ULONG rate) {
  static const struct {
    ULONG Rate, Bit;
  } kRates[] = {{75, 0x1},       {110, 0x2},     {135, 0x4},       {150, 0x8},      {300, 0x10},
                {600, 0x20},     {1200, 0x40},   {1800, 0x80},     {2400, 0x100},   {4800, 0x200},
                {7200, 0x400},   {9600, 0x800},  {14400, 0x1000},  {19200, 0x2000}, {38400, 0x4000},
                {56000, 0x8000}, {128000, 0x10000}, {115200, 0x20000}, {57600, 0x40000}};
  for (const auto& r : kRates) {
    if (r.Rate == rate) return r.Bit;
  }
  return 0x10000000;
}

struct SerialStatus {
  ULONG Errors;
  ULONG HoldReasons;
  ULONG AmountInInQueue;
  ULONG AmountInOutQueue;
  BOOLEAN EofReceived;
  BOOLEAN WaitForImmediate;
};
static_assert(sizeof(SerialStatus) == 20);

// A flow limit: a byte count of the receive buffer.
bool WithinBuffer(LONG limit, ULONG size) { return limit >= 0 && static_cast<ULONG>(limit) <= size; }

void QueueSizeMessage(Port& p, ULONG code, ULONG unique, ULONG size, ULONG max) {
  std::string text = std::to_string(size) + " bytes for port " + p.PortName + " (max=" + std::to_string(max) + ")";
  LogPortText(p, code, unique, kInvalid, text.c_str());
}

}  // namespace

NTSTATUS DeviceControl(Port* port, ULONG code, Request* r, ULONG in, ULONG* info) {
  Port& p = *port;
  *info = 0;
  if (NTSTATUS refused = p.Refusal; refused != STATUS_SUCCESS) return refused;
  PUCHAR buf = r->Buffer;
  ULONG out = r->Length;
  auto copyOut = [&](const void* src, ULONG n) -> NTSTATUS {
    if (out < n) return kStatusBufferTooSmall;
    std::memcpy(buf, src, n);
    *info = n;
    return STATUS_SUCCESS;
  };
  auto u32 = [&](ULONG at) {
    ULONG v;
    std::memcpy(&v, buf + at, 4);
    return v;
  };
  auto rtsMode = [&] { return (p.Handflow.FlowReplace & kRtsMask) == kRtsMask; };

  switch (code) {
    case 0x1B0004: {  // IOCTL_SERIAL_SET_BAUD_RATE
      if (in < 4) return kStatusBufferTooSmall;
      ULONG rate = u32(0);
      // A rate of 0 would divide the write pacing by nothing.
      if (rate == 0 || !(BaudBit(rate) & p.Props.SettableBaud)) return kInvalid;
      p.BaudRate = rate;
      return STATUS_SUCCESS;
    }
    case 0x1B0008: {  // IOCTL_SERIAL_SET_QUEUE_SIZE
      if (in < 8) return kStatusBufferTooSmall;
      ULONG inSize = u32(0), outSize = u32(4);
      const Settings& s = Current();
      bool refused = false;
      if (outSize > s.PortMaxTxQueue) {
        QueueSizeMessage(p, 0xE800000E, 17, outSize, s.PortMaxTxQueue);
        refused = true;
      }
      if (inSize > s.PortMaxRxQueue) {
        QueueSizeMessage(p, 0xE800000F, 18, inSize, s.PortMaxRxQueue);
        refused = true;
      }
      if (refused) return kInvalid;
      p.RxBufferSize = inSize;
      p.Props.CurrentRxQueue = inSize;
      p.Props.CurrentTxQueue = outSize;
      // Limits beyond the smaller buffer take their first share of it, so
      // that the handflow record read back is taken again.
      if (!WithinBuffer(p.Handflow.XonLimit, inSize)) p.Handflow.XonLimit = static_cast<LONG>(inSize / 2);
      if (!WithinBuffer(p.Handflow.XoffLimit, inSize)) p.Handflow.XoffLimit = static_cast<LONG>(inSize / 4);
      return STATUS_SUCCESS;
    }
    case 0x1B000C: {  // IOCTL_SERIAL_SET_LINE_CONTROL
      if (in < 3) return kStatusBufferTooSmall;
      SerialLineControl lc;
      std::memcpy(&lc, buf, 3);
      if (lc.StopBits > 2 || lc.Parity > 2 || lc.WordLength < 5 || lc.WordLength > 8) return kInvalid;
      p.LineControl = lc;
      return STATUS_SUCCESS;
    }
    case 0x1B0010:  // IOCTL_SERIAL_SET_BREAK_ON
      if (rtsMode()) {
        p.DtrRts |= 0x02;
        SendDteSignals(p);
      }
      {
        SpinGuard lock(p.Lock);
        p.HoldReasons |= kHoldBreakOn;
      }
      HoldTransmission(p);
      return STATUS_SUCCESS;
    case 0x1B0014:  // IOCTL_SERIAL_SET_BREAK_OFF
      if (rtsMode()) {
        p.DtrRts &= static_cast<UCHAR>(~0x02);
        SendDteSignals(p);
      }
      {
        SpinGuard lock(p.Lock);
        p.HoldReasons &= ~kHoldBreakOn;
      }
      ResumeTransmission(p);
      ServeRead(p);
      return STATUS_SUCCESS;
    case 0x1B0018:  // IOCTL_SERIAL_IMMEDIATE_CHAR
      if (in < 1) return kStatusBufferTooSmall;
      SendImmediate(p, buf[0]);
      return STATUS_SUCCESS;
    case 0x1B001C:  // IOCTL_SERIAL_SET_TIMEOUTS
      if (in < sizeof(SerialTimeouts)) return kStatusBufferTooSmall;
      std::memcpy(&p.Timeouts, buf, sizeof(SerialTimeouts));
      return STATUS_SUCCESS;
    case 0x1B0020:  // IOCTL_SERIAL_GET_TIMEOUTS
      return copyOut(&p.Timeouts, sizeof(SerialTimeouts));
    case 0x1B0024:  // IOCTL_SERIAL_SET_DTR
    case 0x1B0028:  // IOCTL_SERIAL_CLR_DTR
      if ((p.Handflow.ControlHandShake & 0x03) == 0x02) return kInvalid;
      if (code == 0x1B0024) {
        p.DtrRts |= 0x01;
      } else {
        p.DtrRts &= static_cast<UCHAR>(~0x01);
      }
      SendDteSignals(p);
      return STATUS_SUCCESS;
    case 0x1B002C:  // IOCTL_SERIAL_RESET_DEVICE
      return STATUS_SUCCESS;
    case 0x1B0030:  // IOCTL_SERIAL_SET_RTS
    case 0x1B0034:  // IOCTL_SERIAL_CLR_RTS
      if (code == 0x1B0030) {
        p.DtrRts |= 0x02;
      } else {
        p.DtrRts &= static_cast<UCHAR>(~0x02);
      }
      SendDteSignals(p);
      return STATUS_SUCCESS;
    case 0x1B0038:  // IOCTL_SERIAL_SET_XOFF
      {
        SpinGuard lock(p.Lock);
        p.HoldReasons |= kHoldXoffReceived;
      }
      HoldTransmission(p);
      if (rtsMode()) {
        p.DtrRts &= static_cast<UCHAR>(~0x02);
        SendDteSignals(p);
      }
      return STATUS_SUCCESS;
    case 0x1B003C:  // IOCTL_SERIAL_SET_XON
      if (p.HoldReasons) {
        {
          SpinGuard lock(p.Lock);
          p.HoldReasons &= ~kHoldXoffReceived;
        }
        ResumeTransmission(p);
      }
      return STATUS_SUCCESS;
    case 0x1B0040:  // IOCTL_SERIAL_GET_WAIT_MASK
      return copyOut(&p.WaitMask, 4);
    case 0x1B0044: {  // IOCTL_SERIAL_SET_WAIT_MASK
      if (in < 4) return kStatusBufferTooSmall;
      ULONG mask = u32(0);
      if (mask & ~0x1FFFu) return kInvalid;
      if (mask == 0) {
        Request* w = nullptr;
        TakeWait(p, &w);
        if (w) {
          const ULONG none = 0;
          std::memcpy(w->Buffer, &none, 4);
          w->Complete(w, kStatusCancelled, 4);
        }
      }
      p.WaitMask = mask;
      return STATUS_SUCCESS;
    }
    case 0x1B0048: {  // IOCTL_SERIAL_WAIT_ON_MASK
      if (out < 4) return kStatusBufferTooSmall;
      if (ShuttingDown()) return STATUS_UNSUCCESSFUL;
      if (p.WaitMask == 0) return kInvalid;
      Request* earlier = nullptr;
      TakeWait(p, &earlier);
      if (earlier) {
        const ULONG none = 0;
        std::memcpy(earlier->Buffer, &none, 4);
        earlier->Complete(earlier, STATUS_SUCCESS, 4);
      }
      // Waiting before the signals are asked for, so that their answer finds it.
      {
        SpinGuard lock(p.Lock);
        p.PendingWait = r;
      }
      if (p.WaitMask & (kEvCts | kEvDsr | kEvRlsd | kEvRing)) {
        const UCHAR req[3] = {0x14, 0x01, 0x0F};
        SendToBoard(DM_RS232_DCE_REQ, p.Session, req, sizeof req);
      }
      return STATUS_PENDING;
    }
    case 0x1B004C: {  // IOCTL_SERIAL_PURGE
      if (in < 4) return kInvalid;
      ULONG mask = u32(0);
      if (mask < 1 || mask > 15) return kInvalid;
      Purge(p, mask);
      return STATUS_SUCCESS;
    }
    case 0x1B0050:  // IOCTL_SERIAL_GET_BAUD_RATE
      return copyOut(&p.BaudRate, 4);
    case 0x1B0054:  // IOCTL_SERIAL_GET_LINE_CONTROL
      return copyOut(&p.LineControl, 3);
    case 0x1B0058:  // IOCTL_SERIAL_GET_CHARS
      return copyOut(&p.Chars, 6);
    case 0x1B005C: {  // IOCTL_SERIAL_SET_CHARS
      if (in < 6) return kStatusBufferTooSmall;
      SerialChars c;
      std::memcpy(&c, buf, 6);
      if (p.EscapeChar && (p.EscapeChar == c.XonChar || p.EscapeChar == c.XoffChar)) return kInvalid;
      p.Chars = c;
      return STATUS_SUCCESS;
    }
    case 0x1B0060:  // IOCTL_SERIAL_GET_HANDFLOW
      return copyOut(&p.Handflow, 16);
    case 0x1B0064: {  // IOCTL_SERIAL_SET_HANDFLOW
      if (in < 16) return kStatusBufferTooSmall;
      SerialHandflow h;
      std::memcpy(&h, buf, 16);
      if ((h.ControlHandShake & 0x7FFFFF84) || (h.FlowReplace & 0x7FFFFF20) || (h.ControlHandShake & 0x03) == 0x03) {
        return kInvalid;
      }
      // The limits count bytes of the receive buffer, as a serial driver
      // takes them.
      if (!WithinBuffer(h.XonLimit, p.RxBufferSize) || !WithinBuffer(h.XoffLimit, p.RxBufferSize)) return kInvalid;
      p.Handflow = h;
      return STATUS_SUCCESS;
    }
    case 0x1B0068: {  // IOCTL_SERIAL_GET_MODEMSTATUS
      // Changed by the port's task as the board reports the lines, under the port lock.
      ULONG status;
      {
        SpinGuard lock(p.Lock);
        status = p.ModemStatus;
      }
      return copyOut(&status, 4);
    }
    case 0x1B006C: {  // IOCTL_SERIAL_GET_COMMSTATUS
      SerialStatus s{};
      {
        SpinGuard lock(p.Lock);
        if (p.HoldReasons & kHoldXoffReceived) s.HoldReasons |= 0x08;
        if (p.HoldReasons & kHoldBreakOn) s.HoldReasons |= 0x20;
        if (p.FlowOff & kFlowXoffSent) s.HoldReasons |= 0x10;
        s.AmountInInQueue = p.RxQueued;
        s.AmountInOutQueue = p.TxQueued;
      }
      return copyOut(&s, sizeof s);
    }
    case 0x1B0074:  // IOCTL_SERIAL_GET_PROPERTIES
      return copyOut(&p.Props, sizeof p.Props);
    case 0x1B0078: {  // IOCTL_SERIAL_GET_DTRRTS
      ULONG v = p.DtrRts & 0x03;
      return copyOut(&v, 4);
    }
    case 0x1B007C: {  // IOCTL_SERIAL_LSRMST_INSERT
      if (in < 1) return kStatusBufferTooSmall;
      UCHAR c = buf[0];
      if (c && (c == p.Chars.XonChar || c == p.Chars.XoffChar || (p.Handflow.FlowReplace & kErrorChar))) {
        return kInvalid;
      }
      p.EscapeChar = c;
      return STATUS_SUCCESS;
    }
    case 0x1B0080: {  // IOCTL_SERIAL_CONFIG_SIZE
      const ULONG zero = 0;
      return copyOut(&zero, 4);
    }
    case 0x1B008C: {  // IOCTL_SERIAL_GET_STATS
      SerialStats s;
      {
        SpinGuard lock(p.Lock);
        s = p.Perf;
      }
      return copyOut(&s, sizeof s);
    }
    case 0x1B0090: {  // IOCTL_SERIAL_CLEAR_STATS
      SpinGuard lock(p.Lock);
      p.Perf = {};
      return STATUS_SUCCESS;
    }
    case 0x1B3E80:  // the private request: zero, even into a buffer too small
      if (out >= 4) {
        const ULONG zero = 0;
        std::memcpy(buf, &zero, 4);
        *info = 4;
      }
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

}  // namespace orb::serial
