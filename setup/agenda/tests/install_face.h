// A face of the firmware installation and a progress view without windows:
// they record what the user would have seen and answer as the test says.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agenda/install.h"
#include "agenda/progress.h"

namespace orb::test {

struct ShownMessage {
  DWORD textId;
  DWORD style;
  std::string text;
};

class RecordingView : public PRG_VIEW {
 public:
  void Begin(const PROGRESS_TASK& task) override {
    low = task.Low;
    high = task.High;
    position = low;
  }
  void Step(DWORD step, const char* text) override {
    position = PRGApplyStep(position, low, high, step);
    steps.push_back(text);
    positions.push_back(position);
  }
  INT Message(DWORD, DWORD textId, DWORD style, const char* text) override {
    messages.push_back({textId, style, text});
    if (onMessage) return onMessage(textId);
    auto a = answers.find(textId);
    return a == answers.end() ? PRG_IDOK : a->second;
  }
  void Dialog(DWORD dialogId) override { dialogs.push_back(dialogId); }
  void End(DWORD result) override { ends.push_back(result); }
  // Records the pause instead of sleeping: the test looks at where they are.
  void Pause(DWORD milliseconds) override {
    pauses.push_back(milliseconds);
    if (milliseconds != PRG_STEP_PAUSE) steps.push_back("<pause " + std::to_string(milliseconds) + ">");
  }
  std::vector<DWORD> MessageIds() const {
    std::vector<DWORD> ids;
    for (const ShownMessage& m : messages) ids.push_back(m.textId);
    return ids;
  }

  WORD low = 0, high = 0, position = 0;
  std::vector<std::string> steps;
  std::vector<WORD> positions;
  std::vector<ShownMessage> messages;
  std::vector<DWORD> dialogs, ends, pauses;
  std::map<DWORD, INT> answers;
  // What the user does at a message box, in place of the fixed answers.
  std::function<INT(DWORD textId)> onMessage;
};

class RecordingFace : public FWI_FACE {
 public:
  // Each call of the source dialog takes the next of these; none left: Cancel.
  std::vector<std::function<INT(FW_INSTALL*)>> sources;
  INT confirm = 1;
  std::map<DWORD, INT> answers;  // by text id; default OK
  RecordingView view;            // the progress of every worker
  std::vector<ShownMessage> messages;
  std::vector<std::vector<std::string>> candidatesShown;  // at each source dialog
  int confirmations = 0;
  std::string confirmedSource;

  INT SourceDialog(FW_INSTALL* install) override {
    std::vector<std::string> names;
    for (const auto& c : install->Candidate)
      if (c[0]) names.push_back(c);
    candidatesShown.push_back(names);
    if (sources.empty()) return 0;
    auto next = sources.front();
    sources.erase(sources.begin());
    return next(install);
  }
  INT ConfirmDialog(FW_INSTALL* install) override {
    ++confirmations;
    char found[CFG_PATH];
    FWIFoundSource(install, found, sizeof found);
    confirmedSource = found;
    if (confirm == 1) FWIAskDefault(install);
    return confirm;
  }
  INT Message(DWORD, DWORD textId, DWORD style, const char* text) override {
    messages.push_back({textId, style, text});
    auto a = answers.find(textId);
    return a == answers.end() ? PRG_IDOK : a->second;
  }
  DWORD Progress(PROGRESS_TASK* task) override {
    task->View = &view;
    return PRGRun(task);
  }
};

}  // namespace orb::test
