// Service control of the setup libraries: the drivers and services of the
// system are created, started, stopped and deleted through the machine's
// service control manager, and their dependency lists edited in their keys
// (HKEY_LOCAL_MACHINE "System\CurrentControlSet\Services\<name>").
//
// Each routine opens the manager (SC_MANAGER_ALL_ACCESS) and the service
// (SERVICE_ALL_ACCESS) itself and closes both before it returns. Results are
// BOOL with the Win32 error as the thread's last error.
#pragma once

#include "win32/service.h"
#include "win32/types.h"

// Limits of the status polling of SVCStart and SVCStop (sleeps).
inline constexpr DWORD SVC_START_SLEEPS = 21;
inline constexpr DWORD SVC_STOP_SLEEPS = 31;

// Dependency lists (REG_MULTI_SZ) edited by SVCEditDependency.
inline constexpr DWORD SVC_DEPEND_ON_SERVICE = 0;  // "DependOnService" in the service's key
inline constexpr DWORD SVC_DEPEND_ON_GROUP = 1;    // "DependOnGroup" in the service's key
inline constexpr DWORD SVC_OTHER_DEPENDENCIES = 2; // "OtherDependencies" in its "Linkage" subkey

// The service's "ImagePath" (a REG_EXPAND_SZ value only) with its
// "SystemRoot" expanded (FILExpandSystemRoot) into `out` (260 bytes); TRUE
// when it is not empty. A missing value, or one of another type, fails with
// ERROR_FILE_NOT_FOUND; one too long for the buffer with ERROR_MORE_DATA.
BOOL SVCGetImagePath(char* out, const char* name);
BOOL SVCQueryStatus(const char* name, SERVICE_STATUS* status);
// TRUE when the service's key exists and its status can be read; *running
// (when given) = 1 for SERVICE_RUNNING or SERVICE_START_PENDING, else 0.
BOOL SVCExists(const char* name, BOOL* running);
// Creates the service with SERVICE_ERROR_NORMAL, no group, tag, dependencies
// or account. An image path inside the system directory is stored as
// "System32" and the rest of the path. An existing service counts as success.
BOOL SVCCreate(const char* name, const char* imagePath, const char* displayName, DWORD serviceType,
               DWORD startType);
// Starts the service and polls its status while it is start-pending (the
// service's wait hint, 1000 ms when 0; at most SVC_START_SLEEPS sleeps, then
// ERROR_SERVICE_REQUEST_TIMEOUT). A running service succeeds at once. A
// nonzero Win32 exit code is the result; a service that ends in another
// state than running fails with ERROR_SERVICE_NOT_ACTIVE.
BOOL SVCStart(const char* name);
// Stops the service and polls until it has stopped (the wait hint while
// stop-pending, else 1000 ms; at most SVC_STOP_SLEEPS sleeps, then
// ERROR_SERVICE_REQUEST_TIMEOUT). A nonzero exit code while it has not
// stopped ends the call: the service-specific code for
// ERROR_SERVICE_SPECIFIC_ERROR, else the exit code. A service that does not
// run fails with ERROR_SERVICE_NOT_ACTIVE.
BOOL SVCStop(const char* name);
// Deletes the service; a missing service counts as success.
BOOL SVCDelete(const char* name);
// Adds `entry` to (add nonzero) or removes it from the dependency list of
// `kind`; entries compare without regard to case. The list is written back
// only when it changed; a missing key fails, a missing value is created by
// an add and left alone by a remove.
BOOL SVCEditDependency(const char* service, const char* entry, DWORD kind, BOOL add);
