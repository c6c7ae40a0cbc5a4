// Functions of system DLLs that are not KnownDLLs (bcrypt, winhttp, version, shell32, ...).
//
// Linked normally, such a DLL would first be looked for beside the exe, and a launcher run
// from a download or game folder could load a planted copy. So they are never linked:
// each is loaded on first use from the system folder only (LOAD_LIBRARY_SEARCH_SYSTEM32),
// kept loaded for the life of the process, and its functions are looked up by name.
//
// The lookup is typed by the function's real declaration, so a pointer of the wrong
// signature does not compile:
//
//   decltype(&::ShellExecuteExW) shellExecute = nullptr;
//   if (Error e = JOV_SYSTEM_FUNCTION("shell32.dll", ShellExecuteExW, shellExecute)) return e;
//
// Only decltype of the declaration is used, so nothing is imported from the DLL.
// Windows build only.
#pragma once

#include <type_traits>

#include "base/error.h"

namespace jov::sys {

// The DLL called name (e.g. "version.dll") from the system folder, loaded once per process.
// The error carries the system's code (126 for a DLL that is not there).
Error systemDll(const char* name, void*& module);

// The address of function name in the system DLL dll. The error carries the system's code
// (127 for a function the DLL does not have).
Error systemProcAddress(const char* dll, const char* name, void*& address);

namespace detail {
// F is given, never deduced: out must be exactly a pointer of the declared type.
template <class F>
Error systemFunction(const char* dll, const char* name, std::type_identity_t<F>& out) {
  static_assert(std::is_pointer_v<F> && std::is_function_v<std::remove_pointer_t<F>>);
  out = nullptr;
  void* p = nullptr;
  if (Error e = systemProcAddress(dll, name, p)) return e;
  out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
  return {};
}
}  // namespace detail

}  // namespace jov::sys

// Looks up the function fn (declared in the Windows headers) in the system DLL dll into
// out, a variable of type decltype(&::fn).
#define JOV_SYSTEM_FUNCTION(dll, fn, out) ::jov::sys::detail::systemFunction<decltype(&::fn)>(dll, #fn, out)
