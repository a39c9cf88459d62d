// The loop tester's window: the port list, the number box, the Test button,
// the picture, the result box and the event list, with the parameters
// dialog, the about box, the log file and the settings.
#pragma once

#include <string>
#include <vector>

#include "echobench/echobench.h"
#include "ui/windows.h"

// The program: "/U" removes the settings and ends; otherwise the window runs
// until it is closed. The exit code.
int EchoBenchMain(const char* cmdLine, int show);

// The running window and its context (null when none).
HWND EchoBenchWindow();
EchoBenchContext* EchoBenchContextOf();

// The line under construction of the event list grows by `text` behind a
// time stamp unless the line would reach `limit` characters; a line ending in
// a line feed is complete: it is returned in `done` without its last line
// feed and one character before it, and the line under construction is
// emptied. False when the text was dropped.
bool AppendEventText(std::string& building, const char* stamp, const char* text, size_t limit,
                     std::vector<std::string>* done);
// Writes the lines with CR LF behind each; false when the file cannot be
// created.
bool WriteEventLog(const char* path, const std::vector<std::string>& lines);

void LoadTesterSettings(EchoBenchContext* c, std::vector<std::string>* history, std::string* lastTyped,
                        int32_t* showLog);
void SaveTesterSettings(const EchoBenchContext* c, const std::vector<std::string>& history, int selectedPort,
                        const std::string& lastTyped, int32_t showLog);
void RemoveTesterSettings();
