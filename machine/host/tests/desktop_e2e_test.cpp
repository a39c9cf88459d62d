// The machine's programs on a desktop, as their user sees them: the default
// machine as the kernel host program installs it (with its call manager),
// an X server (Xvfb) with a window manager, twm or Openbox, and each program
// started there as its user starts it, with the window inspector
// (tests/peek) loaded into it. The test walks through the program's
// windows as a user does (its main window, then the dialogs it opens), and
// at each stop it looks at what the user sees:
//
//   - one window for the program and each dialog it holds open: its visible
//     captioned windows are those expected, and the X server shows exactly
//     these as the window manager's clients;
//   - each at its own size and place, after the window manager placed it:
//     the X window inside the manager's frame is as large as the window and
//     stands where the window does, at the size the program asked for (its
//     size hints; a window without a sizing border allows no other size);
//   - under Openbox, which honours the no-decoration hint, one title bar:
//     the frame puts none of its own above the window's;
//   - nothing cut: the window inside the screen, every control inside its
//     parent's client area, every text whole in its control, the OK, Cancel
//     and Apply buttons among them;
//   - the screen shows the front window's own picture where it stands.
//
// Two tools started one after the other open apart, the second a step from
// the first, as windows made at the default place do.
//
// The screen's picture at each stop is written into the test's build folder
// as <stop>_<window manager>.png; with ORB_KEEP_PICTURES=1 it is kept in
// tests/pictures as well (look at the pictures before committing them).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analyzertest/capture_file.h"
#include "applet/orbset_res.h"
#include "testsupport/eventually.h"
#include "testsupport/installed_machine.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
#include "ui/prsht.h"
#include "ui/render.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include <X11/Xatom.h>

#include "testsupport/window_manager.h"

namespace {

using orb::test::Eventually;
using orbtest::OnRoot;
using namespace std::chrono_literals;

// A step of a user's walk through a program's windows: a request to the
// inspector, or a wait for the status bar of a window.
struct Step {
  std::vector<std::string> request;
  std::string statusStart;  // with a "status" request: what its first part starts with
};

Step Click(const std::string& title, const std::string& control) { return {{"click", title, control}, ""}; }
Step Click(const std::string& title, int id) { return Click(title, std::to_string(id)); }
Step Choose(const std::string& title, int id, const std::string& item) {
  return {{"choose", title, std::to_string(id), item}, ""};
}
Step Wait(const std::string& title) { return {{"wait", title}, ""}; }
Step Menu(const std::string& title, const std::vector<std::string>& items) {
  std::vector<std::string> request{"menu", title};
  request.insert(request.end(), items.begin(), items.end());
  return {request, ""};
}
Step Type(const std::string& title, int id, const std::string& text) {
  return {{"type", title, std::to_string(id), text}, ""};
}
Step StatusStarts(const std::string& title, const std::string& start) { return {{"status", title}, start}; }

// A stop of the walk: the steps that lead there from the stop before, and
// the titles of the program's windows there, front first.
struct Stop {
  std::string name;  // of its picture
  std::vector<Step> steps;
  std::vector<std::string> windows;
};

// A program started with its command line (the program's file and its
// arguments), and the stops of a walk through its windows.
struct Walk {
  std::string name;
  std::vector<std::string> command;
  std::vector<Stop> stops;
};

// The default machine's cards as plug and play names them.
constexpr const char* kCard0 = "PCI\\VEN_11F4&DEV_9003&SUBSYS_00000000&REV_00\\3&11F4&0&00";
constexpr const char* kCard1 = "PCI\\VEN_11F4&DEV_9013&SUBSYS_00000000&REV_00\\3&11F4&0&08";
constexpr const char* kCard2 = "PCI\\VEN_11F4&DEV_9033&SUBSYS_00000000&REV_00\\3&11F4&0&10";

// The capture the analyzer opens: a hundred thousand records.
constexpr const char* kCapture = "C:\\big.olf";
constexpr int kCaptureCalls = 50000;  // two records each

// The modem monitor's list of connections.
constexpr int kConnectionsId = 6001;

// The networks' Add button of the X.25 and Frame Relay dialogs (a picture).
constexpr int kAddNetworkId = 504;

// The file name's field of the Open dialog.
constexpr int kFileNameId = 1152;

std::vector<Walk> Walks() {
  const std::string setup = "WAN Setup", about = "About WAN Setup", adapter2 = "Adapter [2] Properties",
                    callSetup = "Call Setup", modems = "Digital Modems Properties ",
                    bri = "ISDN BRI Port [0] Properties ", x25 = "Adapter [0]  X.25 protocol properties",
                    fr = "Adapter [0]  Frame Relay protocol properties",
                    line = "Line Properties", pri = "ISDN PRI Port [0] Properties ", ds1 = "DS1 Properties";
  const std::string echobench = "EchoBench V 6.24 - First adapter", monitor = "Digital Modem Monitor";
  const std::string tester = "K510-2P-PRI Adapter #1 Line Tester", status = "K510-2P-PRI Adapter #1 Line Status";
  const std::string card0 = "Corvane K510-4P-BRI-ST Properties", card1 = "Corvane K510-2P-PRI Properties",
                    card2 = "Corvane K511-2P-PRI Properties";
  const std::string analyzer = "OrbScope - K511-2P-PRI (adapter #2)", open = "Open a log or text file", capture = std::string("OrbScope - ") + kCapture;
  return {
      {"setup",
       {ORB_PROGRAM_ORB_CONTROL, "ORBSET.CPL"},
       {
           {"setup", {Wait(setup)}, {setup}},
           {"setup_about", {Click(setup, IDC_MAIN_ABOUT)}, {about, setup}},
           {"setup_adapter",
            {Click(about, IDCANCEL), Choose(setup, IDC_MAIN_ADAPTER, "[2] K511-2P-PRI"),
             Choose(setup, IDC_MAIN_TREE, "[2] K511-2P-PRI"), Click(setup, IDC_MAIN_PROPERTIES)},
            {adapter2, setup}},
           {"setup_call_setup", {Click(adapter2, IDC_ADAPTER_CALL_SETUP)}, {callSetup, adapter2, setup}},
           {"setup_modems",
            {Click(callSetup, IDCANCEL), Click(adapter2, IDCANCEL), Choose(setup, IDC_MAIN_TREE, "8 Digital Modems"),
             Click(setup, IDC_MAIN_PROPERTIES)},
            {modems, setup}},
           {"setup_bri_port",
            {Click(modems, IDCANCEL), Choose(setup, IDC_MAIN_ADAPTER, "[0] K510-4P-BRI-ST"),
             Choose(setup, IDC_MAIN_TREE, "[0] ISDN BRI"), Click(setup, IDC_MAIN_PROPERTIES)},
            {bri, setup}},
           {"setup_x25",
            {Click(bri, IDCANCEL), Choose(setup, IDC_MAIN_MODULES, "X.25 PLP"), Click(setup, IDC_MAIN_PROTOCOL)},
            {x25, setup}},
           {"setup_x25_network", {Click(x25, kAddNetworkId)}, {x25, setup}},
           {"setup_x25_frame", {Click(x25, "Frame Level")}, {"X.25 Frame Level Properties", x25, setup}},
           {"setup_x25_packet", {Click("X.25 Frame Level Properties", IDCANCEL), Click(x25, "Packet Level")},
            {"X.25 Packet Level Properties", x25, setup}},
           {"setup_x25_access", {Click("X.25 Packet Level Properties", IDCANCEL), Click(x25, "Properties")},
            {"ISDN Properties", x25, setup}},
           {"setup_fr",
            {Click("ISDN Properties", IDCANCEL), Click(x25, IDCANCEL), Choose(setup, IDC_MAIN_MODULES, "FR LINK"),
             Click(setup, IDC_MAIN_PROTOCOL)},
            {fr, setup}},
           {"setup_fr_link", {Click(fr, kAddNetworkId), Click(fr, "Data Link level")},
            {"Frame Relay Data Link Properties", fr, setup}},
           {"setup_help", {Click("Frame Relay Data Link Properties", IDCANCEL), Click(fr, IDCANCEL),
                           Click(setup, IDC_MAIN_HELP)},
            {"Help", setup}},
           {"setup_line",
            {Click("Help", "OK"), Choose(setup, IDC_MAIN_ADAPTER, "[1] K510-2P-PRI"),
             Choose(setup, IDC_MAIN_TREE, "[0] ISDN PRI"), Click(setup, IDC_MAIN_PROPERTIES)},
            {line, setup}},
           {"setup_pri_port", {Click(line, IDOK)}, {pri, setup}},
           {"setup_ds1", {Click(pri, "DS1 properties ...")}, {ds1, pri, setup}},
       }},
      {"echobench",
       {ORB_PROGRAM_ECHOBENCH, "/c:0"},
       {
           {"echobench", {}, {echobench}},
           {"echobench_parameters", {Menu(echobench, {"Test", "Parameters..."})}, {"Test parameters", echobench}},
           {"echobench_about", {Click("Test parameters", IDCANCEL), Menu(echobench, {"Help", "About EchoBench..."})},
            {"About EchoBench", echobench}},
       }},
      {"analyzer",
       {ORB_PROGRAM_GT4SCOPE, "2"},
       {
           {"analyzer", {}, {analyzer}},
           {"analyzer_options", {Menu(analyzer, {"Tools", "Options..."})}, {"Options", analyzer}},
           {"analyzer_open", {Click("Options", "No limit"), Click("Options", IDOK), Menu(analyzer, {"File", "Open..."})},
            {open, analyzer}},
           {"analyzer_capture",
            {Type(open, kFileNameId, kCapture), Click(open, IDOK),
             StatusStarts(capture, std::to_string(2 * kCaptureCalls) + " records")},
            {capture}},
           {"analyzer_find", {Menu(capture, {"Edit", "Find..."})}, {"Find", capture}},
           {"analyzer_go_to", {Click("Find", IDCANCEL), Menu(capture, {"Edit", "Go to..."})}, {"Go to", capture}},
           {"analyzer_host", {Click("Go to", IDCANCEL), Menu(capture, {"Help", "Host information..."})},
            {"Host information", capture}},
           {"analyzer_about", {Click("Host information", "OK"), Menu(capture, {"Help", "About OrbScope..."})},
            {"About OrbScope - " + std::string(kCapture), capture}},
       }},
      {"portprobe",
       {ORB_PROGRAM_PORTPROBE, "/c:1"},
       {
           {"portprobe", {}, {tester}},
           {"portprobe_test", {Click(tester, "Test...")}, {"Test of port #0", tester}},
           {"portprobe_options", {Click("Test of port #0", "Options...")}, {"Options of port #0", "Test of port #0", tester}},
       }},
      {"portgauge", {ORB_PROGRAM_PORTGAUG, "/c:1"}, {{"portgauge", {}, {status}}}},
      {"modemview",
       {ORB_PROGRAM_MODEMVW, "/c:2"},
       {
           {"modemview", {}, {monitor}},
           {"modemview_properties", {Choose(monitor, kConnectionsId, "0"), Click(monitor, "Properties...")},
            {"Properties of connection #0", monitor}},
           {"modemview_options", {Click("Properties of connection #0", IDCANCEL), Click(monitor, "Options...")},
            {"Options", monitor}},
           {"modemview_display", {Choose("Options", ID_SHEET_TABS, "Display")}, {"Options", monitor}},
       }},
      {"devprops_card0",
       {ORB_PROGRAM_ORB_DEVPROPS, kCard0},
       {
           {"devprops_card0", {}, {card0}},
           {"devprops_card0_ras", {Choose(card0, ID_SHEET_TABS, "ISDN RAS Support")}, {card0}},
       }},
      {"devprops_card1", {ORB_PROGRAM_ORB_DEVPROPS, kCard1}, {{"devprops_card1", {}, {card1}}}},
      {"devprops_card2",
       {ORB_PROGRAM_ORB_DEVPROPS, kCard2},
       {
           {"devprops_card2", {}, {card2}},
           {"devprops_card2_tools", {Choose(card2, ID_SHEET_TABS, "Tools")}, {card2}},
           {"devprops_card2_modems", {Choose(card2, ID_SHEET_TABS, "DM RAS Support")}, {card2}},
           {"devprops_card2_port", {Choose(card2, ID_SHEET_TABS, "Advanced")}, {card2}},
       }},
  };
}

void PrintTo(const Walk& walk, std::ostream* out) { *out << walk.name; }

// The test's end of the inspector: a socket the inspector in the program
// connects to, and the requests sent over it.
class InspectorLink {
 public:
  explicit InspectorLink(const std::string& path) : path_(path) {
    listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ok_ = listening_ >= 0 && path_.size() < sizeof address.sun_path &&
          bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listening_, 1) == 0;
  }
  ~InspectorLink() {
    if (link_ >= 0) close(link_);
    if (listening_ >= 0) close(listening_);
    unlink(path_.c_str());
  }
  InspectorLink(const InspectorLink&) = delete;
  InspectorLink& operator=(const InspectorLink&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

  // Waits for the program's inspector; false when the program ended first
  // or it did not come.
  bool Accept(orb::test::Program& program) {
    return ok_ && Eventually([&] {
             if (program.Ended()) return true;
             pollfd p{listening_, POLLIN, 0};
             if (poll(&p, 1, 100) == 1) link_ = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
             return link_ >= 0;
           }) && link_ >= 0;
  }

  // The answer's lines; a single "error: ..." when the request was refused
  // or the link broke.
  std::vector<std::string> Ask(const std::vector<std::string>& fields) {
    std::string request;
    for (const std::string& f : fields) request += (request.empty() ? "" : "\t") + f;
    request += "\n";
    if (link_ < 0 || write(link_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      return {"error: no link to the program's inspector"};
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line == ".") return lines;
        lines.push_back(line);
      }
      pollfd p{link_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > until || poll(&p, 1, 1000) < 0) return {"error: no answer to " + request};
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t got = read(link_, buffer, sizeof buffer);
      if (got <= 0) return {"error: the program's inspector went"};
      pending_.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  std::string path_;
  int listening_ = -1, link_ = -1;
  bool ok_ = false;
  std::string pending_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += "\n  " + l;
  return text;
}

bool Refused(const std::vector<std::string>& answer) { return answer.size() == 1 && answer[0].rfind("error:", 0) == 0; }

// A program started on the test's X server as its user starts it, with the
// inspector loaded into it, and the test's end of the inspector's link.
struct Inspected {
  orb::test::TempDir dir;
  InspectorLink link{dir.path() + "/inspector"};
  orb::test::Program program;

  // Empty once the program runs and its inspector came, else why not.
  std::string Start(const std::vector<std::string>& command, const std::string& display) {
    if (!link.ok()) return "no inspector link at " + link.path();
    orb::test::ProgramOptions options;
    options.set = {"DISPLAY=" + display, std::string("LD_PRELOAD=") + ORB_WINDOW_INSPECTOR,
                   "ORB_WINDOW_INSPECTOR=" + link.path()};
    options.outputFile = dir.path() + "/program.out";
    if (!program.Start(command, options)) return "the program did not start";
    if (!link.Accept(program)) return "the program's inspector did not come: " + program.Out();
    return "";
  }

  // Closes the program as its user closes it; false when it does not end.
  bool Close(int* status) {
    return Eventually([&] {
      if (program.Ended(status)) return true;
      link.Ask({"close"});
      return Eventually([&] { return program.Ended(status); }, 2s);
    });
  }
};

// A visible top-level window of the program, as the inspector lists it.
struct ProgramWindow {
  std::string handle;
  Window x = 0;
  unsigned long style = 0;
  RECT rect{};
  std::string cls, title;
};

std::vector<ProgramWindow> ParseWindows(const std::vector<std::string>& lines) {
  std::vector<ProgramWindow> out;
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) f.push_back(field);
    if (f.size() < 8) continue;
    ProgramWindow w;
    w.handle = f[0];
    w.x = std::strtoul(f[1].c_str(), nullptr, 10);
    w.style = std::strtoul(f[2].c_str(), nullptr, 16);
    w.rect = {std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), std::atoi(f[5].c_str()), std::atoi(f[6].c_str())};
    w.cls = f[7];
    w.title = f.size() > 8 ? f[8] : "";
    out.push_back(w);
  }
  return out;
}

// The windows a user sees as windows: those with a caption. (Menus, drop
// lists and tool tips are no windows of their own to a user.)
std::vector<ProgramWindow> Captioned(const std::vector<ProgramWindow>& all) {
  std::vector<ProgramWindow> out;
  for (const ProgramWindow& w : all)
    if ((w.style & WS_CAPTION) == WS_CAPTION) out.push_back(w);
  return out;
}

std::vector<std::string> Titles(const std::vector<ProgramWindow>& windows) {
  std::vector<std::string> out;
  for (const ProgramWindow& w : windows) out.push_back(w.title);
  return out;
}

// The X side.

bool Viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The window manager's state of a client window: NormalState while it
// manages it on the screen, WithdrawnState for a window it does not manage.
long WmState(Display* d, Window w) {
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  long state = WithdrawnState;
  if (XGetWindowProperty(d, w, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data) == Success &&
      data && count >= 1 && format == 32)
    state = reinterpret_cast<long*>(data)[0];
  if (data) XFree(data);
  return state;
}

// The client windows the window manager shows: viewable, in NormalState,
// found among the root's children and what the frames hold.
std::set<Window> ShownClients(Display* d) {
  std::set<Window> out;
  std::vector<std::pair<Window, int>> todo{{DefaultRootWindow(d), 0}};
  while (!todo.empty()) {
    auto [w, depth] = todo.back();
    todo.pop_back();
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) continue;
    for (unsigned i = 0; i < n; ++i) {
      if (WmState(d, kids[i]) == NormalState && Viewable(d, kids[i]))
        out.insert(kids[i]);
      else if (depth < 2)
        todo.push_back({kids[i], depth + 1});
    }
    if (kids) XFree(kids);
  }
  return out;
}

bool RootPicture(Display* d, orb::ui::Image* out) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  XImage* xi = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(a.width),
                         static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!xi) return false;
  out->width = a.width;
  out->height = a.height;
  out->pixels.resize(static_cast<size_t>(a.width) * a.height);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) out->pixels[static_cast<size_t>(y) * a.width + x] = XGetPixel(xi, x, y) & 0xFFFFFF;
  XDestroyImage(xi);
  return true;
}

// Where the window's picture differs from the screen at its place, empty
// when the screen shows it whole.
std::string Unlike(const orb::ui::Image& screen, const orb::ui::Image& window, const RECT& at) {
  if (window.width != at.right - at.left || window.height != at.bottom - at.top)
    return "the picture is " + std::to_string(window.width) + "x" + std::to_string(window.height);
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      const int sx = at.left + x, sy = at.top + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height)
        return "off the screen at " + std::to_string(x) + "," + std::to_string(y);
      if (screen.at(sx, sy) != window.at(x, y)) {
        char colours[64];
        std::snprintf(colours, sizeof colours, " (the screen %06X, the window %06X)", screen.at(sx, sy), window.at(x, y));
        return "first at " + std::to_string(x) + "," + std::to_string(y) + colours;
      }
    }
  return "";
}

// What the user would see otherwise than the program's windows are: empty
// when the window manager shows the windows expected and no others, each
// framed, at the place and the size the program asked for (its size hints;
// a window without a sizing border allows no other size), its X window as
// large as the window and where it stands; under a window manager that
// honours the no-decoration hint, no title bar of the frame's own.
std::string Disagreement(Display* d, const Stop& stop, const std::vector<ProgramWindow>& windows, bool undecorated) {
  std::ostringstream why;
  if (Titles(windows) != stop.windows)
    return "the windows shown:" + Joined(Titles(windows)) + "\nexpected:" + Joined(stop.windows);
  std::set<Window> own;
  for (const ProgramWindow& w : windows) own.insert(w.x);
  const std::set<Window> clients = ShownClients(d);
  if (clients != own)
    why << "the window manager shows " << clients.size() << " windows, the program " << own.size() << "\n";
  for (const ProgramWindow& w : windows) {
    const RECT x = OnRoot(d, w.x);
    const int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, w.x, &hints, &supplied);
    std::ostringstream own;
    if (x.right - x.left != width || x.bottom - x.top != height)
      own << " its X window " << x.right - x.left << "x" << x.bottom - x.top << ";";
    if (x.left != w.rect.left || x.top != w.rect.top) own << " its X window at " << x.left << "," << x.top << ";";
    if (hints.width != width || hints.height != height || hints.x != w.rect.left || hints.y != w.rect.top)
      own << " asked for " << hints.width << "x" << hints.height << " at " << hints.x << "," << hints.y << ";";
    if (!(w.style & WS_THICKFRAME) &&
        (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize) || hints.min_width != width ||
         hints.max_width != width || hints.min_height != height || hints.max_height != height))
      own << " no sizing border but sizes from " << hints.min_width << "x" << hints.min_height << " to "
          << hints.max_width << "x" << hints.max_height << " allowed;";
    const Window frame = orbtest::TopOf(d, w.x);
    if (frame == w.x) own << " not framed by the window manager;";
    const RECT outer = OnRoot(d, frame);
    if (undecorated && frame != w.x &&
        (x.top - outer.top != x.left - outer.left || outer.bottom - x.bottom != outer.right - x.right))
      own << " a title bar of the window manager's own above it (frame " << outer.left << "," << outer.top << " "
          << outer.right - outer.left << "x" << outer.bottom - outer.top << ");";
    if (!own.str().empty())
      why << w.title << ": " << width << "x" << height << " at " << w.rect.left << "," << w.rect.top << ";"
          << own.str() << "\n";
  }
  return why.str();
}

// The default machine installed once for each test suite, and the
// analyzer's capture on it; a test skips where its window manager or the
// X server is not installed.
template <class Parameters>
class OnTheMachine : public ::testing::TestWithParam<Parameters> {
 protected:
  static void SetUpTestSuite() {
    root_ = new orb::test::TempMachineRoot;
    machine_ = new orb::test::InstalledMachine;
    started_ = machine_->Start(ORB_PROGRAM_ORB_KERNEL_HOST, root_->path() + "/host.out") &&
               orb::analyzer::test::WriteCallCapture(kCapture, {{0x81, 1, 3}}, kCaptureCalls);
  }
  static void TearDownTestSuite() {
    delete machine_;
    delete root_;
    machine_ = nullptr;
    root_ = nullptr;
  }

  // Skips where the X server or the window manager is not installed; fails
  // where the machine or the desktop (the X server and its window manager,
  // the test's refusals of windows going away passed over) did not start.
  void CheckDesktop(const orbtest::Desktop& desk) {
    if (!desk.missing().empty()) GTEST_SKIP() << desk.missing();
    ASSERT_TRUE(started_) << "the machine did not start:\n" << machine_->Said();
    ASSERT_TRUE(desk.ready()) << "the X server or its window manager did not start";
  }

  static inline orb::test::TempMachineRoot* root_ = nullptr;
  static inline orb::test::InstalledMachine* machine_ = nullptr;
  static inline bool started_ = false;
};

class Desktop : public OnTheMachine<std::tuple<std::string, Walk>> {
 protected:
  // What the user sees at the stop: the checks named at the top.
  void Look(Display* d, InspectorLink& link, const Stop& stop, std::vector<ProgramWindow> windows,
            const std::string& manager) {
    // What X shows agrees with the windows once the window manager has
    // placed them (a frame's first moves may come after it took the window).
    std::string unlike;
    const bool agree = Eventually(
        [&] {
          windows = Captioned(ParseWindows(link.Ask({"windows"})));
          unlike = Disagreement(d, stop, windows, manager == "openbox");
          return unlike.empty();
        },
        20s);
    EXPECT_TRUE(agree) << unlike;
    for (const ProgramWindow& w : windows) {
      const std::vector<std::string> cut = link.Ask({"cut", w.handle});
      EXPECT_TRUE(cut.empty()) << "cut in the window " << w.title << ":" << Joined(cut);
    }
    // The screen shows the front window's own picture where it stands
    // (taken again until both agree: a caret or a clock may change it, and
    // the place asked anew each time).
    ASSERT_FALSE(windows.empty());
    ProgramWindow front = windows.front();
    const std::string drawn = std::string(ORB_TEST_DRAWN) + "/" + stop.name + "_" + manager + ".window.png";
    orb::ui::Image screen, window;
    unlike = "no picture";
    const bool shown = Eventually(
        [&] {
          unlike = "no picture";
          for (const ProgramWindow& w : Captioned(ParseWindows(link.Ask({"windows"}))))
            if (w.handle == front.handle) front = w;
          if (!link.Ask({"picture", front.handle, drawn}).empty() || !orb::ui::ReadPng(drawn, &window) ||
              !RootPicture(d, &screen))
            return false;
          unlike = Unlike(screen, window, front.rect);
          return unlike.empty();
        },
        20s);
    // The window's own picture stays beside the screen's when they differ.
    EXPECT_TRUE(shown) << "the screen does not show the window " << front.title << " whole where it stands ("
                       << front.rect.left << "," << front.rect.top << "): " << unlike << " (its picture: " << drawn
                       << ")";
    if (shown) std::remove(drawn.c_str());
    const std::string name = stop.name + "_" + manager + ".png";
    EXPECT_TRUE(orb::ui::WritePng(screen, std::string(ORB_TEST_DRAWN) + "/" + name));
    if (std::getenv("ORB_KEEP_PICTURES")) {
      EXPECT_TRUE(orb::ui::WritePng(screen, std::string(ORB_TEST_PICTURES) + "/" + name));
    }
  }
};

TEST_P(Desktop, EachWindowWholeAtItsSize) {
  const std::string managerPath = std::get<0>(GetParam());
  const Walk& walk = std::get<1>(GetParam());
  const std::string manager = managerPath.substr(managerPath.rfind('/') + 1);
  orbtest::Desktop desk(managerPath.c_str());
  CheckDesktop(desk);
  if (IsSkipped() || HasFatalFailure()) return;
  Display* d = desk.display();

  Inspected started;
  ASSERT_EQ(started.Start(walk.command, desk.name()), "");
  InspectorLink& link = started.link;
  orb::test::Program& program = started.program;

  for (const Stop& stop : walk.stops) {
    SCOPED_TRACE(stop.name + " under " + manager);
    bool walked = true;
    for (const Step& step : stop.steps) {
      std::vector<std::string> answer = link.Ask(step.request);
      if (step.request[0] == "status") {
        // Waited for until the status bar says it.
        Eventually([&] {
          answer = link.Ask(step.request);
          return Refused(answer) || (!answer.empty() && answer[0].rfind(step.statusStart, 0) == 0);
        });
        if (!answer.empty() && answer[0].rfind(step.statusStart, 0) == 0) continue;
      } else if (answer.empty()) {
        continue;
      }
      ADD_FAILURE() << "the step " << Joined(step.request) << "\ngot" << Joined(answer);
      walked = false;
      break;
    }
    if (!walked) break;
    // The windows expected, each shown by X, and the program at rest.
    std::vector<ProgramWindow> windows;
    const bool there = Eventually([&] {
      windows = Captioned(ParseWindows(link.Ask({"windows"})));
      if (Titles(windows) != stop.windows) return false;
      for (const ProgramWindow& w : windows)
        if (w.x == 0 || !Viewable(d, w.x) || orbtest::TopOf(d, w.x) == w.x) return false;
      return true;
    });
    ASSERT_TRUE(there) << "the windows shown:" << Joined(Titles(windows)) << "\nexpected:" << Joined(stop.windows)
                       << "\n" << program.Out();
    const std::vector<std::string> settled = link.Ask({"settle"});
    ASSERT_TRUE(settled.empty()) << Joined(settled);
    Look(d, link, stop, windows, manager);
  }

  // The program closed as its user closes it.
  int status = 0;
  EXPECT_TRUE(started.Close(&status)) << "the program did not end: " << program.State();
  EXPECT_TRUE(WIFEXITED(status)) << program.Out();
}

// The line tester and the line status of one card, started one after the
// other as from the card's Tools page: each opens at the default place, the
// second a step right and down from the first (a caption and a sizing
// frame), or back at the first place of the cascade (up and left of the
// first) where that step would take it off the screen; never over the
// first. The window manager leaves each where it asked to be.
class TwoTools : public OnTheMachine<std::string> {};

TEST_P(TwoTools, TheSecondOpensAStepFromTheFirst) {
  orbtest::Desktop desk(GetParam().c_str());
  CheckDesktop(desk);
  if (IsSkipped() || HasFatalFailure()) return;
  const std::vector<std::string> commands[] = {{ORB_PROGRAM_PORTPROBE, "/c:1"}, {ORB_PROGRAM_PORTGAUG, "/c:1"}};
  const std::string titles[] = {"K510-2P-PRI Adapter #1 Line Tester", "K510-2P-PRI Adapter #1 Line Status"};
  Inspected started[2];
  RECT placed[2]{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(started[i].Start(commands[i], desk.name()), "");
    std::vector<ProgramWindow> windows;
    RECT x{};
    EXPECT_TRUE(Eventually([&] {
      windows = Captioned(ParseWindows(started[i].link.Ask({"windows"})));
      if (Titles(windows) != std::vector<std::string>{titles[i]} || !Viewable(desk.display(), windows[0].x) ||
          orbtest::TopOf(desk.display(), windows[0].x) == windows[0].x)
        return false;
      x = OnRoot(desk.display(), windows[0].x);
      return x.left == windows[0].rect.left && x.top == windows[0].rect.top;
    })) << titles[i] << ": the windows shown:" << Joined(Titles(windows)) << "\nits X window at " << x.left << ","
        << x.top;
    if (!windows.empty()) placed[i] = windows[0].rect;
  }
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  const RECT &first = placed[0], &second = placed[1];
  EXPECT_TRUE((second.left == first.left + step && second.top == first.top + step) ||
              (second.left < first.left && second.top < first.top))
      << "the first at " << first.left << "," << first.top << ", the second at " << second.left << ","
      << second.top;
  for (Inspected& program : started) {
    int status = 0;
    EXPECT_TRUE(program.Close(&status)) << "the program did not end: " << program.program.State();
  }
}

// The window managers are named by their paths as strings (not pointers), so
// that a test's full name is the same from one build to the next and CTest's
// record of its time finds it again.
INSTANTIATE_TEST_SUITE_P(Tools, TwoTools, ::testing::Values(std::string(orbtest::kTwm), std::string(orbtest::kOpenbox)),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           const std::string manager = info.param;
                           return manager.substr(manager.rfind('/') + 1);
                         });

std::string TestName(const ::testing::TestParamInfo<Desktop::ParamType>& info) {
  const std::string manager = std::get<0>(info.param);
  return std::get<1>(info.param).name + "_" + manager.substr(manager.rfind('/') + 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, Desktop,
                         ::testing::Combine(::testing::Values(std::string(orbtest::kTwm), std::string(orbtest::kOpenbox)),
                                            ::testing::ValuesIn(Walks())),
                         TestName);

}  // namespace
