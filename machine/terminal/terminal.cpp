// orb-terminal: a terminal on one COM port of the machine. What is typed
// (standard input) goes to the port, what the port receives comes out on
// standard output, byte for byte both ways; changes of the modem's signals
// and what the terminal itself does are told on standard error, so that the
// data stays clean.
//
//   orb-terminal COMn [MODE...]
//
// COMn is a port name ("COM3", "\\.\COM10"). MODE is the port's setting in
// either form of the mode command ("9600,e,7,2" or "baud=9600 parity=e
// data=7 stop=2"); what it leaves out stays as the driver has it, but DTR
// goes on unless MODE says otherwise. Without MODE: 115200 8N1 with RTS/CTS
// handshake and DTR on.
//
// When standard input is a terminal, Enter sends a carriage return (what a
// modem takes as the end of a command); from a pipe or file the bytes go
// unchanged. At the end of input DTR is dropped, which hangs a modem up, and
// what the port still says is shown until it has been quiet for a second
// with the carrier off (or for a second after waiting 10 s for the carrier
// to go); then the port is closed.
//
// Exit status: 0 when the port was used and closed, 1 when it could not be
// opened or set (the system's error text says why), 2 for a wrong command line.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#undef STATUS_PENDING
#include "win32/comm.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/format.h"
#include "win32/handle.h"
#include "win32/usage.h"

namespace {

constexpr const char* kDefaultMode = "baud=115200 parity=n data=8 stop=1 octs=on rts=hs dtr=on";
constexpr DWORD kReadMs = 100;       // a read returns within this when nothing comes
constexpr int kQuietReads = 10;      // reads without bytes that end the hang-up (1 s)
constexpr int kCarrierReads = 100;   // reads waited for the carrier to go (10 s)

std::string g_port;

void Say(const std::string& text) { std::fprintf(stderr, "orb-terminal: %s: %s\n", g_port.c_str(), text.c_str()); }

int Failed(const char* what) {
  DWORD error = GetLastError();
  const char* known = orb::win32::SystemErrorText(error);
  std::string text = known ? known : "error " + std::to_string(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::fprintf(stderr, "orb-terminal: %s: %s: %s\n", g_port.c_str(), what, text.c_str());
  return 1;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string Signals(DWORD status) {
  auto one = [&](const char* name, DWORD bit) { return std::string(name) + ((status & bit) ? " on" : " off"); };
  return one("CTS", MS_CTS_ON) + ", " + one("DSR", MS_DSR_ON) + ", " + one("RI", MS_RING_ON) + ", " +
         one("DCD", MS_RLSD_ON);
}

// The port's setting as the driver holds it: "115200 8N1, RTS/CTS".
std::string Setting(const DCB& d) {
  const char* parity = "NOEMS";
  std::string s = std::to_string(d.BaudRate) + " " + std::to_string(d.ByteSize) +
                  (d.Parity <= 4 ? parity[d.Parity] : '?') +
                  (d.StopBits == ONESTOPBIT ? "1" : d.StopBits == ONE5STOPBITS ? "1.5" : "2");
  std::string flow;
  if (d.fOutxCtsFlow && d.fRtsControl == RTS_CONTROL_HANDSHAKE) flow = "RTS/CTS";
  if (d.fOutX || d.fInX) flow += flow.empty() ? "XON/XOFF" : " and XON/XOFF";
  return s + ", " + (flow.empty() ? "no flow control" : flow);
}

// Reports each signal that changed, one line each.
void ReportChanges(DWORD before, DWORD now) {
  const struct {
    const char* name;
    DWORD bit;
  } signals[] = {{"CTS", MS_CTS_ON}, {"DSR", MS_DSR_ON}, {"RI", MS_RING_ON}, {"DCD", MS_RLSD_ON}};
  for (const auto& s : signals)
    if ((before ^ now) & s.bit) Say(std::string(s.name) + ((now & s.bit) ? " on" : " off"));
}

// Standard input to the port; at its end DTR is dropped.
void Typist(HANDLE port, bool terminal, std::atomic<bool>* hungUp, std::atomic<bool>* failed) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (terminal)
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\n') buf[i] = '\r';
    for (DWORD at = 0; at < static_cast<DWORD>(n);) {
      DWORD wrote = 0;
      if (!WriteFile(port, buf + at, static_cast<DWORD>(n) - at, &wrote, nullptr)) {
        Failed("write");
        failed->store(true);
        break;
      }
      at += wrote;
    }
    if (failed->load()) break;
  }
  // DTR under handshake (the "p" of the short mode) is the driver's to
  // switch; it drops when the handshake is given up.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool dropped = false;
  if (GetCommState(port, &dcb) && dcb.fDtrControl == DTR_CONTROL_HANDSHAKE) {
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dropped = SetCommState(port, &dcb);
  } else {
    dropped = EscapeCommFunction(port, CLRDTR);
  }
  if (!dropped) Failed("dropping DTR");
  else Say("end of input: DTR dropped");
  hungUp->store(true);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = std::string("usage: orb-terminal COMn [MODE...]\n"
                                        "  a terminal on the machine's COM port COMn; MODE as for the mode command,\n"
                                        "  default ") + kDefaultMode + "\n";
  if (int status = orb::win32::CheckOptions(argc, argv, usage.c_str()); status >= 0) return status;
  if (argc < 2 || argv[1][0] == '-') return orb::win32::RefuseUsage(usage.c_str());
  g_port = argv[1];
  std::string device = g_port.rfind("\\\\.\\", 0) == 0 ? g_port : "\\\\.\\" + g_port;
  std::string mode;
  for (int i = 2; i < argc; ++i) mode += (i > 2 ? " " : "") + std::string(argv[i]);
  if (mode.empty()) mode = kDefaultMode;

  HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return Failed("cannot open the port");
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return Failed("cannot read the port's setting");
  dcb.fBinary = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (!BuildCommDCBA(mode.c_str(), &dcb)) {
    std::fprintf(stderr, "orb-terminal: %s: the mode \"%s\" is not understood\n", g_port.c_str(), mode.c_str());
    CloseHandle(port);
    return 2;
  }
  if (!SetCommState(port, &dcb)) return Failed("cannot set the port");
  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(port, &now)) return Failed("cannot read the port's setting");
  // A read returns what came within 100 ms, or at once when its buffer fills.
  COMMTIMEOUTS t{0, 0, kReadMs, 0, 0};
  if (!SetCommTimeouts(port, &t)) return Failed("cannot set the time-outs");
  DWORD status = 0;
  if (!GetCommModemStatus(port, &status)) return Failed("cannot read the modem's signals");
  Say("open at " + Setting(now) + "; " + Signals(status));

  std::atomic<bool> hungUp{false}, failed{false};
  std::thread typist(Typist, port, isatty(0) == 1, &hungUp, &failed);
  int quiet = 0, waited = 0;
  char buf[4096];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(port, buf, sizeof buf, &got, nullptr)) {
      Failed("read");
      ok = false;
      break;
    }
    if (got > 0 && !WriteAll(1, buf, got)) break;  // nobody reads the output any more
    DWORD now = status;
    if (GetCommModemStatus(port, &now) && now != status) {
      ReportChanges(status, now);
      status = now;
    }
    if (failed.load()) break;
    if (!hungUp.load()) continue;
    quiet = got > 0 ? 0 : quiet + 1;
    ++waited;
    if (quiet >= kQuietReads && (!(status & MS_RLSD_ON) || waited >= kCarrierReads)) break;
  }
  // The typist ends at the end of input; a terminal's input may not end, so
  // the program does not wait for it once the port has failed.
  if (hungUp.load() || failed.load()) typist.join();
  else typist.detach();
  if (!CloseHandle(port)) return Failed("close");
  Say("closed");
  return ok && !failed.load() ? 0 : 1;
}
