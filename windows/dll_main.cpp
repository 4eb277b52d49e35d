// The DLL's load notification: it does nothing and reports success for every
// process and thread attach and detach.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
