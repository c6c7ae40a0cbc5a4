// COM's entry points, taken from ole32 in the system folder on first use. Linked, ole32
// would be loaded with the program (under Wine with much of the shell behind it) before the
// first window could show, though only the picture decoders and the elevation prompt use it.
// Windows build only.
#pragma once

#include <windows.h>
#include <objbase.h>

namespace jov::sys::com {

// As CoInitializeEx, CoUninitialize, CoCreateInstance and CoTaskMemFree. When ole32 cannot
// be loaded, initialize and createInstance fail with that system error as an HRESULT, and
// uninitialize and taskMemFree do nothing (nothing of COM can exist then).
HRESULT initialize(DWORD flags);
void uninitialize();
HRESULT createInstance(REFCLSID clsid, REFIID iid, void** out);
void taskMemFree(void* p);

}  // namespace jov::sys::com
