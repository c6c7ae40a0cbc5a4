// The crypto libraries' few calls into ws2_32 and advapi32 (a log socket and stream
// sockets of the error library, its user-name lookup, and the random gatherer's registry
// reads), answered here instead of through the import table.
//
// Imported, each DLL is loaded and initialised before the program's first line runs, which
// costs every start its time and memory although a normal start never makes these calls.
// Here each call loads its DLL from the system folder the first time it is made and then
// calls the real function. The library objects refer to the import-table slots
// (__imp_name); this file defines those slots, so the linker takes no import for them.
// Linked into every Windows program as an object (not from an archive), so the slots are
// defined before the libraries that use them are read.
#include <windows.h>

#include <atomic>

namespace {

// The function name of the system DLL dll, or null when either is not there. Looked up
// once per function; a race only repeats the lookup. Kernel32 alone, rather than
// sys/system_dll.h: this object is linked ahead of the libraries and must need none of them.
FARPROC systemFunction(const wchar_t* dll, const char* name, std::atomic<FARPROC>& cache) {
  if (FARPROC f = cache.load(std::memory_order_acquire)) return f;
  HMODULE module = GetModuleHandleW(dll);
  if (!module) module = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  FARPROC f = module ? GetProcAddress(module, name) : nullptr;
  if (f) cache.store(f, std::memory_order_release);
  return f;
}

template <class F>
F* resolve(const wchar_t* dll, const char* name, std::atomic<FARPROC>& cache) {
  return reinterpret_cast<F*>(reinterpret_cast<void*>(systemFunction(dll, name, cache)));
}

#define DEFERRED(dll, ret, name, params, args, missing)                                  \
  ret WINAPI deferred_##name params {                                                    \
    static std::atomic<FARPROC> cache{nullptr};                                          \
    using Fn = ret WINAPI params;                                                        \
    if (Fn* real = resolve<Fn>(dll, #name, cache)) return real args;                          \
    SetLastError(ERROR_PROC_NOT_FOUND);                                                  \
    return missing;                                                                      \
  }

using Socket = UINT_PTR;
constexpr Socket kInvalidSocket = ~Socket(0);
constexpr int kSocketError = -1;
struct sockaddr;

DEFERRED(L"ws2_32.dll", int, closesocket, (Socket s), (s), kSocketError)
DEFERRED(L"ws2_32.dll", int, connect, (Socket s, const sockaddr* a, int n), (s, a, n), kSocketError)
DEFERRED(L"ws2_32.dll", unsigned long, inet_addr, (const char* cp), (cp), 0xFFFFFFFFul)
DEFERRED(L"ws2_32.dll", int, ioctlsocket, (Socket s, long cmd, unsigned long* arg), (s, cmd, arg), kSocketError)
DEFERRED(L"ws2_32.dll", int, recv, (Socket s, char* b, int n, int f), (s, b, n, f), kSocketError)
DEFERRED(L"ws2_32.dll", int, send, (Socket s, const char* b, int n, int f), (s, b, n, f), kSocketError)
DEFERRED(L"ws2_32.dll", Socket, socket, (int af, int type, int proto), (af, type, proto), kInvalidSocket)
DEFERRED(L"advapi32.dll", BOOL, GetUserNameW, (LPWSTR b, LPDWORD n), (b, n), FALSE)
DEFERRED(L"advapi32.dll", LONG, RegCloseKey, (HKEY k), (k), ERROR_PROC_NOT_FOUND)
DEFERRED(L"advapi32.dll", LONG, RegOpenKeyExA, (HKEY k, LPCSTR s, DWORD o, REGSAM r, PHKEY out), (k, s, o, r, out),
         ERROR_PROC_NOT_FOUND)
DEFERRED(L"advapi32.dll", LONG, RegQueryValueExA,
         (HKEY k, LPCSTR v, LPDWORD res, LPDWORD type, LPBYTE data, LPDWORD n), (k, v, res, type, data, n),
         ERROR_PROC_NOT_FOUND)

// Byte order needs no DLL.
unsigned short WINAPI deferred_htons(unsigned short v) { return static_cast<unsigned short>((v >> 8) | (v << 8)); }

}  // namespace

// The import-table slots the libraries call through.
extern "C" {
void* __imp_closesocket = reinterpret_cast<void*>(&deferred_closesocket);
void* __imp_connect = reinterpret_cast<void*>(&deferred_connect);
void* __imp_htons = reinterpret_cast<void*>(&deferred_htons);
void* __imp_inet_addr = reinterpret_cast<void*>(&deferred_inet_addr);
void* __imp_ioctlsocket = reinterpret_cast<void*>(&deferred_ioctlsocket);
void* __imp_recv = reinterpret_cast<void*>(&deferred_recv);
void* __imp_send = reinterpret_cast<void*>(&deferred_send);
void* __imp_socket = reinterpret_cast<void*>(&deferred_socket);
void* __imp_GetUserNameW = reinterpret_cast<void*>(&deferred_GetUserNameW);
void* __imp_RegCloseKey = reinterpret_cast<void*>(&deferred_RegCloseKey);
void* __imp_RegOpenKeyExA = reinterpret_cast<void*>(&deferred_RegOpenKeyExA);
void* __imp_RegQueryValueExA = reinterpret_cast<void*>(&deferred_RegQueryValueExA);
}
