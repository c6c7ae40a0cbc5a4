#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "sys/system_dll.h"
#include "ui/toolkit.h"
#include "ui/wide_win.h"

namespace jov::ui {

FileChoice openFileDialog(Window* owner, std::string_view title, std::string_view filterName,
                          std::string_view patterns) {
  // The filter is pairs of NUL-terminated texts ending with an extra NUL.
  std::wstring filter = wide(filterName);
  filter.push_back(L'\0');
  filter += wide(patterns);
  filter.push_back(L'\0');
  filter.push_back(L'\0');
  std::wstring wtitle = wide(title);
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner ? static_cast<HWND>(owner->handle()) : nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  FileChoice out;
  // The dialog's DLL (and, under Wine, much of the shell behind it) is loaded from the
  // system folder the first time a picture is chosen, not with the program.
  decltype(&::GetOpenFileNameW) open = nullptr;
  decltype(&::CommDlgExtendedError) extendedError = nullptr;
  if (Error e = JOV_SYSTEM_FUNCTION("comdlg32.dll", GetOpenFileNameW, open)) {
    out.err = e;
    return out;
  }
  if (Error e = JOV_SYSTEM_FUNCTION("comdlg32.dll", CommDlgExtendedError, extendedError)) {
    out.err = e;
    return out;
  }
  if (open(&ofn)) {
    out.path = narrow(file.data());
    out.chosen = true;
    return out;
  }
  if (DWORD e = extendedError()) out.err = Error::system(e, "open-file dialog: error " + std::to_string(e));
  return out;
}

}  // namespace jov::ui
