/*
 * Resolves system DLL functions at run time: systemProcAddress gets the module from systemDll,
 * then looks the name up in it. Modules sit in one process-wide table under a mutex, while
 * function addresses are looked up afresh on each call.
 */
#include "sys/system_dll.h"

#include <map>
#include <mutex>
#include <string>

#include "sys/win_util.h"

namespace jov::sys {
using namespace win;

namespace {

// The outcome of one load attempt. A failure is kept as well, so later calls for that name return
// the same error without trying again.
struct Loaded {
  HMODULE module = nullptr;
  Error err;
};

}  // namespace

Error systemDll(const char* name, void*& module) {
  module = nullptr;
  // Modules are never freed: function pointers handed out stay valid for the whole run.
  static std::mutex mu;
  // Allocated and never deleted, so a call during static destruction still finds the table.
  static auto* loaded = new std::map<std::string, Loaded>();
  std::lock_guard l(mu);
  auto it = loaded->find(name);
  if (it == loaded->end()) {
    Loaded d;
    std::wstring wide = widen(name);
    d.module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!d.module) {
      DWORD code = GetLastError();
      d.err = Error::system(code, format("load %s from the system folder: error %d", name, static_cast<unsigned long>(code)));
    }
    it = loaded->emplace(name, d).first;
  }
  module = it->second.module;
  return it->second.err;
}

Error systemProcAddress(const char* dll, const char* name, void*& address) {
  address = nullptr;
  void* module = nullptr;
  if (Error e = systemDll(dll, module)) return e;
  FARPROC p = GetProcAddress(static_cast<HMODULE>(module), name);
  if (!p) {
    DWORD code = GetLastError();
    return Error::system(code, format("%s has no %s: error %d", dll, name, static_cast<unsigned long>(code)));
  }
  address = reinterpret_cast<void*>(p);
  return {};
}

}  // namespace jov::sys
