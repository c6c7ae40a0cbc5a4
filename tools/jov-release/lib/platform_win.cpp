#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include "base/encoding.h"
#include "release.h"
#include "sys/handle.h"

namespace jov::release {

std::vector<std::string> commandLine(int, char**) {
  // The ANSI argv cannot carry Thai text on most systems: take the wide command line.
  SetConsoleOutputCP(CP_UTF8);
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(narrow(wargv[i]));
  LocalFree(wargv);
  return out;
}

Error writePrivateFile(const std::filesystem::path& p, const Bytes& data) {
  // Protected DACL granting full access to the file's owner only.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &sd, nullptr)) {
    return Error::system(GetLastError(), "สร้างไฟล์กุญแจไม่ได้: " + sys::u8string(p));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  sys::Handle h(CreateFileW(p.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD createErr = GetLastError();
  LocalFree(sd);
  if (!h) return Error::system(createErr, "สร้างไฟล์กุญแจไม่ได้: " + sys::u8string(p));
  DWORD written = 0;
  bool ok = WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
            written == data.size() && FlushFileBuffers(h.get());
  h.reset();
  if (!ok) {
    DeleteFileW(p.c_str());
    return Error::make("เขียนไฟล์กุญแจไม่ได้: " + sys::u8string(p));
  }
  return {};
}

}  // namespace jov::release
