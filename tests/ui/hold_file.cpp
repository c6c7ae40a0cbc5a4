// Holds a file open the way a virus scanner or an indexer does: for reading, sharing reading
// and writing but not deletion, so that while it holds the file nobody can rename, replace or
// delete it. For the window tests of the real launcher.
//
//   hold_file FILE HOLD_MS AFTER REPORT_DIR
//
// Opens FILE and writes REPORT_DIR\held. Then waits until the path AFTER exists (the moment
// an update arrives: the install's journal, say; wildcards such as "\.ui-settings-*" match the
// temporary of a save under way), and from then on holds the file for HOLD_MS
// milliseconds, or until REPORT_DIR\stop exists. Right before it lets go it writes
// REPORT_DIR\released: "after=present" or "after=gone" (whether AFTER was still there), a
// line feed, and the held file's bytes as they were at that moment. Exit code 0; 2 when the
// file cannot be opened or the arguments are wrong. It never lives longer than two minutes.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

bool exists(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(path.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

bool writeWhole(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  CloseHandle(h);
  return ok;
}

std::string readHeld(HANDLE h) {
  std::string out;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fwprintf(stderr, L"usage: hold_file FILE HOLD_MS AFTER REPORT_DIR\n");
    return 2;
  }
  const std::wstring file = argv[1], after = argv[3], reports = argv[4];
  const ULONGLONG holdMs = wcstoull(argv[2], nullptr, 10);
  const ULONGLONG lifeEnds = GetTickCount64() + 120000;

  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fwprintf(stderr, L"hold_file: cannot open %ls: error %lu\n", file.c_str(), GetLastError());
    return 2;
  }
  writeWhole(reports + L"\\held", "");
  while (!exists(after) && GetTickCount64() < lifeEnds) Sleep(5);
  const ULONGLONG until = GetTickCount64() + holdMs;
  while (GetTickCount64() < until && GetTickCount64() < lifeEnds && !exists(reports + L"\\stop")) Sleep(5);
  writeWhole(reports + L"\\released", std::string(exists(after) ? "after=present" : "after=gone") + "\n" + readHeld(h));
  CloseHandle(h);
  return 0;
}
