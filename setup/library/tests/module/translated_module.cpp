// A module whose version record has a German and an English translation.
#include "win32/version.h"

ORB_VERSION_RECORD(
    "FileVersionNumbers=4.16.0.0\n"
    "Translation=040704E4 040904B0\n"
    "FileVersion=4.16\n"
    "040704E4\\ProductName=Orb-Adapterkarten\n"
    "040704E4\\FileDescription=Einrichtung\n"
    "040904B0\\ProductName=Orb adapter cards\n"
    "040904B0\\FileDescription=Setup\n");

extern "C" int TranslatedModuleAnswer() { return 7; }
