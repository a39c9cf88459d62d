// Threads, thread-local storage, Sleep and the tick count.
//
// A thread handle is signalled when the thread has ended; mutexes it still
// owned are abandoned first. Sleep and GetTickCount run on orb::clk, so they
// follow virtual time in tests.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define MAXIMUM_SUSPEND_COUNT 127u
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#ifndef ERROR_SIGNAL_REFUSED
#define ERROR_SIGNAL_REFUSED 156u
#endif
#define TLS_MINIMUM_AVAILABLE 64u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// Ends the calling thread with the exit code (its stack is unwound).
[[noreturn]] void ExitThread(DWORD exitCode);
BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode);
// Suspension counts as on Windows: SuspendThread adds one and stops the
// thread (a thread made by CreateThread; it stops wherever it is, holding
// what it holds), ResumeThread takes one off and lets it run again at zero;
// a thread created with CREATE_SUSPENDED starts with a count of one. Both
// return the previous count, or 0xFFFFFFFF on error.
DWORD SuspendThread(HANDLE h);
DWORD ResumeThread(HANDLE h);
// The priority is kept for GetThreadPriority; the host scheduler is not asked
// to change anything.
BOOL SetThreadPriority(HANDLE h, int priority);
int GetThreadPriority(HANDLE h);

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

void Sleep(DWORD milliseconds);
// Milliseconds on orb::clk, 32 bits: wraps after 49.7 days as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
LPVOID TlsGetValue(DWORD index);

}  // extern "C"
