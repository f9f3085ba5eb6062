// An empty library that lies beside the monitor's Wine tests: whether it loads by its name shows
// whether the program's own folder is searched.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
