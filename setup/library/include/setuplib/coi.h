// Co-installer routines of the setup libraries: the scope of a quiet
// installation and the two passes of a co-installer function that keeps a
// record of its own from its pre-pass for its post-pass.
#pragma once

#include "win32/setupapi.h"
#include "win32/types.h"

// Whether the device's installation is quiet (DI_QUIETINSTALL): no one is
// there to answer a message. FALSE when its parameters cannot be read.
BOOL COIIsQuiet(HDEVINFO set, SP_DEVINFO_DATA* device);

// A co-installer's own quiet flag for one call of its entry: while the scope
// lasts the flag says whether the device's installation is quiet; when it
// ends the flag has the value it had before. The co-installer's messages
// consult the flag and are not shown while it is set (their errors are still
// the installation's result).
class COIQuietScope {
 public:
  COIQuietScope(bool& quiet, HDEVINFO set, SP_DEVINFO_DATA* device) : quiet_(quiet), before_(quiet) {
    quiet_ = COIIsQuiet(set, device) != FALSE;
  }
  ~COIQuietScope() { quiet_ = before_; }
  COIQuietScope(const COIQuietScope&) = delete;
  COIQuietScope& operator=(const COIQuietScope&) = delete;

 private:
  bool& quiet_;
  const bool before_;
};

// The text an installation's pre-pass hands to its post-pass (the device's
// description).
#define COI_TEXT_SIZE 300u
struct COI_TEXT {
  char Text[COI_TEXT_SIZE];
};

// One pass of a co-installer function that runs around the installer's own
// work, with a record T made in the pre-pass and kept in the context's
// PrivateData until the post-pass.
// - Pre-pass: `pre(T*)` fills a new zeroed record and returns 0 or an error.
//   An error is the function's result (the record is freed); else the
//   record is kept and the post-pass asked for.
// - Post-pass: the record is taken from the context; `post(T*)` runs only
//   when the installation has succeeded so far and a record is there; the
//   record is freed and the installation's result returned.
template <typename T, typename Pre, typename Post>
DWORD COIPasses(COINSTALLER_CONTEXT_DATA* context, Pre pre, Post post) {
  if (!context->PostProcessing) {
    T* record = new T();
    const DWORD e = pre(record);
    if (e != 0) {
      delete record;
      return e;
    }
    context->PrivateData = record;
    return ERROR_DI_POSTPROCESSING_REQUIRED;
  }
  T* record = static_cast<T*>(context->PrivateData);
  context->PrivateData = nullptr;
  const DWORD result = context->InstallResult;
  if (result == 0 && record != nullptr) post(record);
  delete record;
  return result;
}
