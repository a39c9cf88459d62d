// Per-thread message queues: posting, sending across threads, timers,
// paint and quit messages, hooks.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

#include "internal.h"
#include "ui/session.h"
#include "win32/clock.h"
#include "win32/perthread.h"

namespace orb::ui {

std::mutex& QMx() {
  static std::mutex m;
  return m;
}

namespace {

std::map<DWORD, std::shared_ptr<ThreadQueue>>& Queues() {
  static std::map<DWORD, std::shared_ptr<ThreadQueue>> q;
  return q;
}

// The program's end between two messages, once asked (words and status
// written under QMx before `asked` is set).
struct Ending {
  std::atomic<bool> asked{false};
  std::string words;
  int status = 0;
};
Ending& TheEnd() {
  static Ending e;
  return e;
}

// Once the program is asked to end, the threads that rest look again at
// which threads own windows and rest (QMx held).
void LookAgainLocked() {
  if (!TheEnd().asked.load()) return;
  for (auto& [tid, q] : Queues()) q->cv.notify_all();
}

// Ends a thread's queue when the thread ends: callers blocked in a send to
// it get 0. Kept under a thread-specific key, not as a thread_local with a
// destructor: a thread's queue is made on its first use of the window
// system, with whatever lock the caller holds (see win32/perthread.h).
struct QueueOwner {
  std::shared_ptr<ThreadQueue> q;
  ~QueueOwner() {
    if (!q) return;
    std::vector<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> l(QMx());
      q->alive = false;
      pending.assign(q->sent.begin(), q->sent.end());
      q->sent.clear();
      Queues().erase(q->tid);
      LookAgainLocked();
      for (auto& s : pending) {
        s->result = 0;
        s->done = true;
        if (s->sender) s->sender->cv.notify_all();
      }
    }
  }
};

std::atomic<UINT> g_nextThreadTimer{0x7FF0};
// The system's timer tick, in ms (a screen refresh, as the display's).
constexpr std::uint64_t kTimerTick = 15;
std::atomic<std::uintptr_t> g_nextHook{0x30000};

bool InRange(UINT msg, UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return msg >= first && msg <= last;
}

bool MatchWindow(HWND filter, HWND target) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return target == nullptr;
  return target == filter || IsChild(filter, target);
}

// The first window of this thread that waits for WM_PAINT (parents before
// their children); windows that only need their frame drawn get it at once.
HWND FindPaintWindow(HWND filter) {
  DWORD me = CurrentThreadId();
  std::vector<HWND> tops = TopLevelWindows();
  std::reverse(tops.begin(), tops.end());  // back to front
  std::vector<HWND> frames;
  HWND found = nullptr;
  std::function<bool(HWND)> walk = [&](HWND h) -> bool {
    auto w = W(h);
    if (!w || !(w->style & WS_VISIBLE)) return false;
    if (w->thread == me && w->redraw) {
      if (w->ncDirtyFlag) frames.push_back(h);
      if (w->hasUpdate && MatchWindow(filter, h)) {
        found = h;
        return true;
      }
    }
    std::vector<HWND> kids;
    {
      Lock l(Mx());
      kids = w->children;
    }
    std::reverse(kids.begin(), kids.end());
    for (HWND c : kids)
      if (walk(c)) return true;
    return false;
  };
  for (HWND t : tops)
    if (walk(t)) break;
  for (HWND f : frames) DrawNonClient(f);
  return found;
}

void RunHooks(const std::shared_ptr<ThreadQueue>& q, MSG* msg, UINT remove) {
  std::vector<std::pair<HHOOK, HOOKPROC>> hooks;
  {
    std::lock_guard<std::mutex> l(QMx());
    hooks = q->hooks;
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
    it->second(HC_ACTION, remove, reinterpret_cast<LPARAM>(msg));
}

bool PeekInternal(const std::shared_ptr<ThreadQueue>& q, MSG* out, HWND hwnd, UINT first, UINT last, UINT remove) {
  std::uint64_t now = orb::clk::Now();
  {
    std::lock_guard<std::mutex> l(QMx());
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!InRange(it->message, first, last)) continue;
      if (!MatchWindow(hwnd, it->hwnd)) continue;
      *out = *it;
      if (remove & PM_REMOVE) {
        if (it->keys) q->inputKeys = it->keys;
        q->posted.erase(it);
        q->handled = true;
        const UINT m = out->message;
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN)
          q->menuKeyAlone = out->wParam == VK_MENU || out->wParam == VK_F10 ? out->wParam : 0;
        else if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_NCLBUTTONDOWN)
          q->menuKeyAlone = 0;
      }
      q->last = *out;
      return true;
    }
    if (q->quit) {
      *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, static_cast<DWORD>(now), Input().cursor};
      if (remove & PM_REMOVE) q->quit = false;
      return true;
    }
  }
  if (InRange(WM_PAINT, first, last)) {
    HWND p = FindPaintWindow(hwnd);
    if (p) {
      *out = MSG{p, WM_PAINT, 0, 0, static_cast<DWORD>(now), Input().cursor};
      if (remove & PM_REMOVE) q->handled = true;
      return true;
    }
  }
  if (InRange(WM_TIMER, first, last)) {
    std::lock_guard<std::mutex> l(QMx());
    // Timers go by the system's tick: a timer that comes due takes with it
    // the thread's timers due within the tick after it (a quarter of their
    // own time at most), which are handed out in the same round, each in
    // its turn, instead of waking the thread again a moment later. Those
    // that run side by side so stay together.
    bool due = false;
    for (auto& t : q->timers) due = due || (t.due <= now && MatchWindow(hwnd, t.hwnd));
    TimerEntry* best = nullptr;
    for (auto& t : q->timers) {
      if (!MatchWindow(hwnd, t.hwnd)) continue;
      if (due && t.due <= now + std::min<std::uint64_t>(kTimerTick, t.elapse / 4)) t.inRound = true;
      if (t.due > now && !t.inRound) continue;
      if (!best || t.due < best->due) best = &t;
    }
    if (best) {
      *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), static_cast<DWORD>(now),
                 Input().cursor};
      if (remove & PM_REMOVE) {
        best->due = now + best->elapse;
        best->inRound = false;
      }
      return true;
    }
  }
  return false;
}

std::uint64_t NextTimerDue(const std::shared_ptr<ThreadQueue>& q) {
  std::uint64_t d = orb::clk::kForever;
  for (auto& t : q->timers) d = std::min(d, t.due);
  return d;
}

std::vector<std::string>& RegisteredNames() {
  static std::vector<std::string> n;
  return n;
}

// A thread comes to take its next message: once the program is asked to
// end, a thread that owns a window takes none but rests here (answering
// what other threads send it) and the last of them to rest ends the
// program. A thread that owns no window goes on.
void RestIfEnding(const std::shared_ptr<ThreadQueue>& q) {
  Ending& e = TheEnd();
  if (!e.asked.load()) return;
  for (;;) {
    std::set<DWORD> owners;
    for (const WindowPtr& w : AllWindows()) owners.insert(w->thread);
    std::unique_lock<std::mutex> l(QMx());
    q->endAsked = false;
    if (owners.count(q->tid) == 0) {
      LookAgainLocked();  // a thread without windows is not waited for
      return;
    }
    if (!q->resting) {
      q->resting = true;
      LookAgainLocked();
    }
    bool all = true;
    for (auto& [tid, other] : Queues())
      if (other != q && other->alive && owners.count(tid) != 0 && !other->resting) all = false;
    if (all) {
      std::fflush(stdout);
      std::fputs(e.words.c_str(), stderr);
      std::fflush(stderr);
      _exit(e.status);
    }
    if (!q->sent.empty()) {
      l.unlock();
      ServeSentMessages();
      continue;
    }
    q->waiting = true;
    q->cv.wait(l);  // a send, or another thread that came to rest
    q->waiting = false;
  }
}

}  // namespace

void EndBetweenMessages(const std::string& words, int status) {
  Ending& e = TheEnd();
  std::lock_guard<std::mutex> l(QMx());
  if (e.asked.load()) return;
  e.words = words.empty() || words.back() == '\n' ? words : words + "\n";
  e.status = status;
  e.asked.store(true);
  for (auto& [tid, q] : Queues()) {
    q->endAsked = true;
    q->cv.notify_all();
  }
}

bool EndingBetweenMessages() { return TheEnd().asked.load(); }

void WindowsGone() {
  std::lock_guard<std::mutex> l(QMx());
  LookAgainLocked();
}

std::shared_ptr<ThreadQueue> MyQueue() {
  static orb::win32::PerThread<QueueOwner> owners;
  QueueOwner& owner = owners.Get();
  if (!owner.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->tid = CurrentThreadId();
    std::lock_guard<std::mutex> l(QMx());
    Queues()[q->tid] = q;
    owner.q = q;
  }
  return owner.q;
}

// The thread found its queue empty: what it handled since it last did may
// have changed what its windows show.
static void QueueEmptied(const std::shared_ptr<ThreadQueue>& q) {
  if (!q->handled) return;
  q->handled = false;
  ScreenChanged();
}

namespace {
thread_local int t_queuedPaints = 0;  // WM_PAINTs of the queue being dispatched on this thread
}  // namespace

bool InQueuedPaint() { return t_queuedPaints > 0; }

std::shared_ptr<ThreadQueue> QueueOf(DWORD tid) {
  std::lock_guard<std::mutex> l(QMx());
  auto it = Queues().find(tid);
  return it == Queues().end() ? nullptr : it->second;
}

// A queue's thread is woken once the lock is given up: woken while the lock
// is still held, it would wake only to wait for the lock, and again.
void WakeQueue(DWORD tid) {
  std::shared_ptr<ThreadQueue> q;
  {
    std::lock_guard<std::mutex> l(QMx());
    auto it = Queues().find(tid);
    if (it == Queues().end()) return;
    q = it->second;
    q->paintHint = true;
  }
  q->cv.notify_all();
}

static BOOL PostTo(const std::shared_ptr<ThreadQueue>& q, const QueuedMsg& m) {
  {
    std::lock_guard<std::mutex> l(QMx());
    if (!q->alive) return FALSE;
    q->posted.push_back(m);
    ++q->postCount;
  }
  q->cv.notify_all();
  return TRUE;
}

void PostInput(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = W(hwnd);
  if (!w) return;
  auto q = QueueOf(w->thread);
  if (!q) return;
  QueuedMsg m(MSG{hwnd, msg, wp, lp, static_cast<DWORD>(orb::clk::Now()), Input().cursor});
  {
    Lock l(Mx());
    auto keys = std::make_shared<KeyStates>();
    std::copy(std::begin(Input().keys), std::end(Input().keys), keys->begin());
    m.keys = std::move(keys);
  }
  PostTo(q, m);
}

void DropWindowMessages(HWND hwnd) {
  std::lock_guard<std::mutex> l(QMx());
  for (auto& [tid, q] : Queues()) {
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                    q->posted.end());
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                   [&](const TimerEntry& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
    for (auto it = q->sent.begin(); it != q->sent.end();) {
      if ((*it)->hwnd == hwnd) {
        (*it)->result = 0;
        (*it)->done = true;
        if ((*it)->sender) (*it)->sender->cv.notify_all();
        it = q->sent.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool ServeSentMessages() {
  auto q = MyQueue();
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> s;
    {
      std::lock_guard<std::mutex> l(QMx());
      if (q->sent.empty()) return any;
      s = q->sent.front();
      q->sent.pop_front();
      ++q->inSendDepth;
    }
    any = true;
    q->handled = true;
    LRESULT r = 0;
    auto w = W(s->hwnd);
    if (w && w->thread == q->tid) r = Call(s->hwnd, s->msg, s->wp, s->lp);
    std::shared_ptr<ThreadQueue> sender;
    {
      std::lock_guard<std::mutex> l(QMx());
      --q->inSendDepth;
      s->result = r;
      s->done = true;
      sender = s->sender;
    }
    if (sender) sender->cv.notify_all();
  }
}

static std::uint64_t g_modalDepth = 0;
void EnterModal(HWND) {
  Lock l(Mx());
  ++g_modalDepth;
}
void LeaveModal(HWND) {
  Lock l(Mx());
  --g_modalDepth;
}

std::string RegisteredMessageName(UINT msg) {
  Lock l(Mx());
  auto& names = RegisteredNames();
  if (msg < 0xC000 || msg - 0xC000 >= names.size()) return std::string();
  return names[msg - 0xC000];
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
  if (!msg) return FALSE;
  auto q = MyQueue();
  RestIfEnding(q);
  ServeSentMessages();
  if (!PeekInternal(q, msg, hwnd, first, last, remove)) {
    QueueEmptied(q);
    return FALSE;
  }
  RunHooks(q, msg, remove & PM_REMOVE);
  return TRUE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT first, UINT last) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto q = MyQueue();
  for (;;) {
    RestIfEnding(q);
    // Counted before looking, so that a message posted by another thread
    // after the look but before the wait still ends the wait.
    std::uint64_t seen;
    {
      std::lock_guard<std::mutex> l(QMx());
      seen = q->postCount;
    }
    ServeSentMessages();
    if (PeekInternal(q, msg, hwnd, first, last, PM_REMOVE)) {
      RunHooks(q, msg, PM_REMOVE);
      return msg->message == WM_QUIT ? FALSE : TRUE;
    }
    QueueEmptied(q);
    std::unique_lock<std::mutex> l(QMx());
    std::uint64_t due = NextTimerDue(q);
    q->waiting = !q->paintHint;
    orb::clk::WaitUntil(q->cv, l, due, [&] {
      return !q->sent.empty() || q->postCount != seen || q->quit || q->paintHint || q->endAsked;
    });
    q->waiting = false;
    q->paintHint = false;
  }
}

BOOL WaitMessage() {
  auto q = MyQueue();
  RestIfEnding(q);
  QueueEmptied(q);
  std::unique_lock<std::mutex> l(QMx());
  std::uint64_t due = NextTimerDue(q);
  orb::clk::WaitUntil(q->cv, l, due, [&] {
    return !q->sent.empty() || !q->posted.empty() || q->quit || q->paintHint || q->endAsked;
  });
  q->paintHint = false;
  return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!hwnd) return PostThreadMessageA(CurrentThreadId(), msg, wp, lp);
  if (hwnd == HWND_BROADCAST) {
    for (HWND t : TopLevelWindows()) PostMessageA(t, msg, wp, lp);
    if (msg >= 0xC000) BroadcastToOtherProcesses(msg, wp, lp);
    return TRUE;
  }
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = QueueOf(w->thread);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostTo(q, MSG{hwnd, msg, wp, lp, static_cast<DWORD>(orb::clk::Now()), Input().cursor});
}

BOOL PostThreadMessageA(DWORD tid, UINT msg, WPARAM wp, LPARAM lp) {
  auto q = tid == CurrentThreadId() ? MyQueue() : QueueOf(tid);
  if (!q) {
    SetLastError(1444);  // invalid thread id
    return FALSE;
  }
  return PostTo(q, MSG{nullptr, msg, wp, lp, static_cast<DWORD>(orb::clk::Now()), Input().cursor});
}

void PostQuitMessage(int code) {
  auto q = MyQueue();
  {
    std::lock_guard<std::mutex> l(QMx());
    q->quit = true;
    q->quitCode = code;
  }
  q->cv.notify_all();
}

static LRESULT SendAcross(const WindowPtr& w, UINT msg, WPARAM wp, LPARAM lp, bool notify, std::uint64_t deadline,
                          bool* timedOut) {
  auto target = QueueOf(w->thread);
  auto me = MyQueue();
  if (!target) return 0;
  auto s = std::make_shared<SentMessage>();
  s->hwnd = w->h;
  s->msg = msg;
  s->wp = wp;
  s->lp = lp;
  s->notify = notify;
  s->sender = notify ? nullptr : me;
  {
    std::lock_guard<std::mutex> l(QMx());
    if (!target->alive) return 0;
    target->sent.push_back(s);
  }
  target->cv.notify_all();
  if (notify) return 0;
  for (;;) {
    ServeSentMessages();  // a thread that waits for a reply still answers sends to itself
    std::unique_lock<std::mutex> l(QMx());
    if (s->done) return s->result;
    bool ok = orb::clk::WaitUntil(me->cv, l, deadline, [&] { return s->done || !me->sent.empty(); });
    if (s->done) return s->result;
    if (!ok) {
      // Time-out: the message stays unanswered for us.
      auto it = std::find(target->sent.begin(), target->sent.end(), s);
      if (it != target->sent.end()) target->sent.erase(it);
      s->sender = nullptr;
      if (timedOut) *timedOut = true;
      return 0;
    }
  }
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND t : TopLevelWindows()) SendMessageA(t, msg, wp, lp);
    if (msg >= 0xC000) BroadcastToOtherProcesses(msg, wp, lp);  // other processes get it posted
    return 0;
  }
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->thread == CurrentThreadId()) return Call(hwnd, msg, wp, lp);
  return SendAcross(w, msg, wp, lp, false, orb::clk::kForever, nullptr);
}

BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  if (w->thread == CurrentThreadId()) {
    Call(hwnd, msg, wp, lp);
    return TRUE;
  }
  SendAcross(w, msg, wp, lp, true, orb::clk::kForever, nullptr);
  return TRUE;
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT, UINT timeout, PDWORD_PTR result) {
  auto w = W(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT r;
  if (w->thread == CurrentThreadId()) {
    r = Call(hwnd, msg, wp, lp);
  } else {
    bool timedOut = false;
    r = SendAcross(w, msg, wp, lp, false, orb::clk::DeadlineAfter(timeout), &timedOut);
    if (timedOut) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  if (result) *result = static_cast<DWORD_PTR>(r);
  return 1;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
    return 0;
  }
  auto w = W(msg->hwnd);
  if (!w) return 0;
  if (w->thread != CurrentThreadId()) return 0;
  if (msg->message == WM_NULL && msg->wParam == 0x4F52) {  // activation asked by another thread
    SetActiveWindow(msg->hwnd);
    return 0;
  }
  if (msg->message == WM_NULL && msg->wParam == kOutsideMoveRequest) {
    TakeOutsideMove(msg->hwnd);
    return 0;
  }
  if (msg->message == WM_NULL && msg->wParam == kOutsideFocusRequest) {
    FollowOutsideFocus(msg->hwnd, msg->lParam != 0);
    return 0;
  }
  if (msg->message == WM_NULL && msg->wParam == kMouseActivateRequest) {
    HWND top = Root(w)->h;
    LRESULT r = Call(msg->hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), msg->lParam);
    if (r != MA_NOACTIVATE && r != MA_NOACTIVATEANDEAT && GetActiveWindow() != top) ActivateByClick(top);
    return 0;
  }
  if (msg->message == WM_PAINT) {
    // The display is told when the queue is handled, the round's paints done.
    MyQueue()->handled = true;
    ++t_queuedPaints;
    LRESULT r = Call(msg->hwnd, WM_PAINT, 0, 0);
    --t_queuedPaints;
    // A procedure that neither painted nor called the default one would get
    // WM_PAINT forever; its area counts as painted.
    if (auto ww = W(msg->hwnd)) {
      Lock l(Mx());
      ww->hasUpdate = false;
      ww->erase = false;
    }
    return r;
  }
  return Call(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LONG GetMessageTime() { return static_cast<LONG>(MyQueue()->last.time); }
DWORD GetMessagePos() {
  POINT p = MyQueue()->last.pt;
  return static_cast<DWORD>(MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

DWORD GetQueueStatus(UINT flags) {
  auto q = MyQueue();
  DWORD now = 0;
  {
    std::lock_guard<std::mutex> l(QMx());
    if (!q->sent.empty()) now |= QS_SENDMESSAGE;
    for (auto& m : q->posted) {
      if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) now |= QS_KEY;
      else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) now |= QS_MOUSEBUTTON;
      else now |= QS_POSTMESSAGE;
    }
    std::uint64_t t = orb::clk::Now();
    for (auto& tm : q->timers)
      if (tm.due <= t) now |= QS_TIMER;
    if (q->paintHint) now |= QS_PAINT;
  }
  now &= flags;
  return MAKELONG(now, now);
}

BOOL InSendMessage() {
  auto q = MyQueue();
  std::lock_guard<std::mutex> l(QMx());
  return q->inSendDepth > 0;
}

UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock l(Mx());
  auto& names = RegisteredNames();
  std::string key = Lower(name);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return static_cast<UINT>(0xC000 + i);
  names.push_back(key);
  return static_cast<UINT>(0xC000 + names.size() - 1);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> q;
  if (hwnd) {
    auto w = W(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    q = QueueOf(w->thread);
  } else {
    q = MyQueue();
    id = g_nextThreadTimer++;
  }
  if (!q) return 0;
  if (elapse < 1) elapse = 1;
  {
    std::lock_guard<std::mutex> l(QMx());
    auto t = std::find_if(q->timers.begin(), q->timers.end(),
                          [&](const TimerEntry& e) { return e.hwnd == hwnd && e.id == id; });
    if (t == q->timers.end()) {
      q->timers.push_back(TimerEntry{hwnd, id, elapse, proc, orb::clk::Now() + elapse});
    } else {
      t->elapse = elapse;
      t->proc = proc;
      t->due = orb::clk::Now() + elapse;
      t->inRound = false;
    }
  }
  q->cv.notify_all();  // its wait may end sooner now
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q = MyQueue();
  if (hwnd) {
    auto w = W(hwnd);
    if (!w) return FALSE;
    q = QueueOf(w->thread);
    if (!q) return FALSE;
  }
  std::lock_guard<std::mutex> l(QMx());
  auto before = q->timers.size();
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(),
                                 [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; }),
                  q->timers.end());
  // A WM_TIMER already queued for it stays out: timers are generated, not posted.
  return q->timers.size() != before;
}

HHOOK SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE, DWORD tid) {
  if (type != WH_GETMESSAGE || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto q = tid == 0 || tid == CurrentThreadId() ? MyQueue() : QueueOf(tid);
  if (!q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HHOOK h = reinterpret_cast<HHOOK>(g_nextHook.fetch_add(4));
  std::lock_guard<std::mutex> l(QMx());
  q->hooks.push_back({h, proc});
  return h;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard<std::mutex> l(QMx());
  for (auto& [tid, q] : Queues()) {
    auto it = std::find_if(q->hooks.begin(), q->hooks.end(), [&](auto& p) { return p.first == hook; });
    if (it != q->hooks.end()) {
      q->hooks.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

}  // extern "C"
