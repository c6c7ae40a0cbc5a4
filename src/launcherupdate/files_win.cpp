// The version comes from the system's own version functions. version.dll is not a
// KnownDLL: imported, it would be looked for beside the exe first, and the worker runs from
// a folder that the user can write to. So it is loaded on demand from the system folder.
#include <windows.h>

#include <vector>

#include "launcherupdate/files.h"
#include "sys/fs.h"
#include "sys/system_dll.h"
#include "sys/win_util.h"

namespace jov::launcherupdate {

Error BinaryVersion(const std::filesystem::path& path, std::string& version) {
  version.clear();
  decltype(&::GetFileVersionInfoSizeW) infoSize = nullptr;
  decltype(&::GetFileVersionInfoW) info = nullptr;
  decltype(&::VerQueryValueW) query = nullptr;
  if (Error e = JOV_SYSTEM_FUNCTION("version.dll", GetFileVersionInfoSizeW, infoSize)) {
    return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", e);
  }
  if (Error e = JOV_SYSTEM_FUNCTION("version.dll", GetFileVersionInfoW, info)) {
    return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", e);
  }
  if (Error e = JOV_SYSTEM_FUNCTION("version.dll", VerQueryValueW, query)) {
    return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", e);
  }

  std::wstring file = sys::win::longPath(path);
  DWORD ignored = 0;
  SetLastError(0);
  DWORD size = infoSize(file.c_str(), &ignored);
  if (size == 0 || size > 1048576) {
    DWORD code = GetLastError();
    Error cause = code ? sys::win::winError(code, path) : Error();
    return errorf("อ่านเวอร์ชัน EXE ไม่ได้: %v", cause);
  }
  std::vector<uint8_t> block(size);
  if (!info(file.c_str(), 0, size, block.data())) return sys::win::lastError(path);
  void* fixed = nullptr;
  UINT length = 0;
  if (!query(block.data(), L"\\", &fixed, &length)) return sys::win::lastError(path);
  if (!fixed || length < sizeof(VS_FIXEDFILEINFO)) return Error::make("ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง");
  const auto* v = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  if (v->dwSignature != 0xFEEF04BD || LOWORD(v->dwFileVersionLS) != 0) {
    return Error::make("ข้อมูลเวอร์ชัน EXE ไม่ถูกต้อง");
  }
  version = std::to_string(HIWORD(v->dwFileVersionMS)) + "." + std::to_string(LOWORD(v->dwFileVersionMS)) + "." +
            std::to_string(HIWORD(v->dwFileVersionLS));
  return {};
}

}  // namespace jov::launcherupdate
