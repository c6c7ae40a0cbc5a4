#include "sys/com_win.h"

#include "sys/system_dll.h"

namespace jov::sys::com {

namespace {

struct Ole32 {
  decltype(&::CoInitializeEx) initialize = nullptr;
  decltype(&::CoUninitialize) uninitialize = nullptr;
  decltype(&::CoCreateInstance) createInstance = nullptr;
  decltype(&::CoTaskMemFree) taskMemFree = nullptr;
  HRESULT failure = S_OK;
};

const Ole32& ole32() {
  static const Ole32 functions = [] {
    Ole32 f;
    Error e = JOV_SYSTEM_FUNCTION("ole32.dll", CoInitializeEx, f.initialize);
    if (!e) e = JOV_SYSTEM_FUNCTION("ole32.dll", CoUninitialize, f.uninitialize);
    if (!e) e = JOV_SYSTEM_FUNCTION("ole32.dll", CoCreateInstance, f.createInstance);
    if (!e) e = JOV_SYSTEM_FUNCTION("ole32.dll", CoTaskMemFree, f.taskMemFree);
    if (e) {
      const DWORD code = systemCode(e) ? static_cast<DWORD>(systemCode(e)) : ERROR_MOD_NOT_FOUND;
      return Ole32{.failure = HRESULT_FROM_WIN32(code)};
    }
    return f;
  }();
  return functions;
}

}  // namespace

HRESULT initialize(DWORD flags) {
  const Ole32& f = ole32();
  return f.initialize ? f.initialize(nullptr, flags) : f.failure;
}

void uninitialize() {
  if (const Ole32& f = ole32(); f.uninitialize) f.uninitialize();
}

HRESULT createInstance(REFCLSID clsid, REFIID iid, void** out) {
  const Ole32& f = ole32();
  if (!f.createInstance) {
    *out = nullptr;
    return f.failure;
  }
  return f.createInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

void taskMemFree(void* p) {
  if (const Ole32& f = ole32(); f.taskMemFree) f.taskMemFree(p);
}

}  // namespace jov::sys::com
