// Handles of the emulated machine's user-mode objects.
//
// Every object a HANDLE stands for (files, events, mutexes, threads,
// processes, find handles, ...) derives from Object and is kept in one
// process-wide handle table. CloseHandle drops the table's reference; the
// object lives on while another part of the process still holds it.
#pragma once

#include <memory>

#include "win32/types.h"

namespace orb::win32 {

enum class ObjectKind {
  File,
  Find,
  Event,
  Mutex,
  Semaphore,
  Thread,
  Process,
  Module,
  FileMapping,
  Pipe,
  EventSource,
  Service,
  Other,
};

class Waitable;  // win32/waitable.h

class Object {
 public:
  explicit Object(ObjectKind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  ObjectKind kind() const { return kind_; }

  // The object's waiting side when handles of it can be waited on
  // (events, mutexes, semaphores, threads, processes), else null.
  virtual Waitable* AsWaitable() { return nullptr; }

 private:
  ObjectKind kind_;
};

// Adds an object to the handle table and returns its new handle.
HANDLE InsertHandle(std::shared_ptr<Object> object);

// The object behind a handle, or null (with no last error set) when the
// handle is not open.
std::shared_ptr<Object> LookupHandle(HANDLE h);

// The object behind a handle when it is of the given kind, else null.
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h, ObjectKind kind) {
  std::shared_ptr<Object> o = LookupHandle(h);
  if (!o || o->kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(o);
}

// Removes a handle from the table; false when it was not open.
bool RemoveHandle(HANDLE h);

}  // namespace orb::win32

extern "C" {
// Closes any handle of the table: ERROR_INVALID_HANDLE when it is not open.
BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandleInProcess(HANDLE source, HANDLE* target);
}
