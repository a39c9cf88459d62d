// GT4Scope's small dialogs: the host information of the capture shown
// (modal, IDD_HOST_INFO) and the go-to dialog (modeless, IDD_GO_TO) that
// moves the frame display to a row or a frame number.
#pragma once

#include "analyzerres/resource.h"
#include "logfile/host_info.h"
#include "uikit/app.h"

namespace orb::analyzer {

constexpr UINT WM_GOTO_REQUEST = 7867;
enum : WORD { kGoToRow = 0, kGoToFrame = 1, kGoToClosed = 2 };

class HostInfoDialog : public UiDialog {
 public:
  HostInfoDialog(HWND parent, const logfile::HostInfo* info, DWORD boardType);
  void OnInitDialog() override;

  // The version text of a host record ("%u.%02u.%u"; the build's low 16
  // bits unless the platform is 2) and its platform text id.
  static void VersionText(const logfile::HostInfo& info, char* out, int size);
  static UINT PlatformTextId(const logfile::HostInfo& info);

 private:
  const logfile::HostInfo* info_;
  DWORD boardType_;  // 0: no board configuration
};

class GoToDialog : public UiDialog {
 public:
  explicit GoToDialog(HWND parent);
  void OnInitDialog() override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  // Remembers the choice and tells the parent, which deletes this object.
  void OnDestroy() override;

  // The radio button chosen last (rows or frames), kept between openings.
  static UINT& Remembered();

 private:
  void ShowLabel();
};

}  // namespace orb::analyzer
