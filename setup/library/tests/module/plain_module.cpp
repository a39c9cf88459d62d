// A module without version record, "DllGetVersion" or control panel.
extern "C" int PlainModuleAnswer() { return 42; }
