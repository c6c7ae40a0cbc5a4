// The program the process tests start. It answers on its standard output:
//   echo ARG...   each argument after "echo" as hexadecimal UTF-8, one line each, exactly
//                 as its C runtime handed them over
//   cwd           its working folder
//   exit N        nothing; ends with exit code N
//   sleep         nothing; waits to be killed (ends by itself after a minute)
//   copy          its standard input; then "done" on its standard error
//   handle N...   for each handle (descriptor) number: the file behind it, or "none"
//   startup       Windows: whether it was asked to hide its window
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <filesystem>
#include <thread>
#endif

namespace {

#ifdef _WIN32
using Char = wchar_t;
std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
void out(const std::string& s, DWORD which = STD_OUTPUT_HANDLE) {
  DWORD put = 0;
  WriteFile(GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &put, nullptr);
}
#else
using Char = char;
std::string utf8(const std::string& s) { return s; }
void out(const std::string& s, int fd = 1) { (void)!::write(fd, s.data(), s.size()); }
#endif

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

// The path of the file behind a handle (descriptor) number, or "none".
std::string fileBehind(long long n) {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD got = GetFinalPathNameByHandleW(reinterpret_cast<HANDLE>(static_cast<intptr_t>(n)), buf.data(),
                                        static_cast<DWORD>(buf.size()), 0);
  if (got == 0 || got >= buf.size()) return "none";
  buf.resize(got);
  return utf8(buf);
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(n), ec);
  return ec ? "none" : p.string();
#endif
}

int run(int argc, Char** argv) {
  if (argc < 2) return 2;
  std::string mode = utf8(argv[1]);
  if (mode == "echo") {
    for (int i = 2; i < argc; ++i) out(hex(utf8(argv[i])) + "\n");
    return 0;
  }
  if (mode == "cwd") {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    buf.resize(GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data()));
    out(utf8(buf));
#else
    out(std::filesystem::current_path().string());
#endif
    return 0;
  }
  if (mode == "exit" && argc == 3) return std::atoi(utf8(argv[2]).c_str());
  if (mode == "sleep") {
#ifdef _WIN32
    Sleep(60000);
#else
    std::this_thread::sleep_for(std::chrono::seconds(60));
#endif
    return 0;
  }
  if (mode == "copy") {
    char buf[4096];
    for (;;) {
#ifdef _WIN32
      DWORD n = 0;
      if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) || n == 0) break;
#else
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) break;
#endif
      out(std::string(buf, static_cast<size_t>(n)));
    }
#ifdef _WIN32
    out("done", STD_ERROR_HANDLE);
#else
    out("done", 2);
#endif
    return 0;
  }
  if (mode == "handle") {
    for (int i = 2; i < argc; ++i) out(fileBehind(std::atoll(utf8(argv[i]).c_str())) + "\n");
    return 0;
  }
  if (mode == "startup") {
#ifdef _WIN32
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    bool hide = (si.dwFlags & STARTF_USESHOWWINDOW) && si.wShowWindow == SW_HIDE;
    out(hide ? "hidden" : "shown");
#endif
    return 0;
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(argc, argv); }
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
