// The adapter selection dialog and the about dialog of the monitor programs.
// Programs that are not built on the monitor shell (the line analyzer, the
// modem monitor) show them too: they need only the client's adapter table
// (gt4client/cards.h), the resource library with the shell's templates
// (monitor/resource.h) and texts, and the program's version resource, never the
// shell's application object or its program factory.
#pragma once

#include "gt4client/cards.h"
#include "uikit/app.h"
#include "uikit/window.h"

class AdapterDialog : public UiDialog {
 public:
  // selection: where the chosen index goes (and the preselected one);
  // promptId: the text of the prompt, -1 for the template's.
  AdapterDialog(HWND parent, WORD* selection, int promptId);
  ~AdapterDialog() override;
  void OnInitDialog() override;
  int Validate() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  UiListView* List() const { return list_; }

 private:
  HIMAGELIST images_ = nullptr;
  WORD* selection_;
  int promptId_;
  UiListView* list_ = nullptr;
};

class AboutDialog : public UiDialog {
 public:
  // adapterIndex: the adapter in use (-1 or beyond the table: none shown).
  // The version shown is the program's file version (ReadFileVersion of
  // the program's module; 0.00 when it has none).
  AboutDialog(HWND parent, int adapterIndex);
  // The version shown is the major and minor given, as the program read
  // them at its start.
  AboutDialog(HWND parent, int adapterIndex, int major, int minor);
  void OnInitDialog() override;

 private:
  int adapterIndex_;
  int major_ = 0, minor_ = 0;
};
