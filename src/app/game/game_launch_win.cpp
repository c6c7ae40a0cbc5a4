// The window search of a game start. EnumWindows calls back on this thread before it
// returns, so the search record travels through its LPARAM and lives on this stack.
#include <windows.h>

#include <algorithm>
#include <string>

#include "app/game/game_launch.h"
#include "app/game/loader_launch.h"
#include "sys/fs.h"
#include "sys/handle.h"
#include "sys/win_util.h"

namespace jov::app {

namespace {

struct gameWindowSearch {
  std::wstring executable;     // the resolved folder + "Vevidada.exe", cleaned
  const processIDSet* before;  // game processes that ran before the start: never theirs
  DWORD self;
  std::wstring image;          // buffer for one process's image path, made once per search
  bool found = false;
};

// Repeated separators, "." and ".." taken out, without asking the file system; the long
// path prefix that the system may report goes first.
std::wstring cleanPath(std::wstring p) {
  std::replace(p.begin(), p.end(), L'/', L'\\');
  if (p.starts_with(LR"(\\?\UNC\)")) {
    p = LR"(\\)" + p.substr(8);
  } else if (p.starts_with(LR"(\\?\)")) {
    p = p.substr(4);
  }
  return std::filesystem::path(p).lexically_normal().wstring();
}

bool sameFileName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

BOOL CALLBACK lookAtWindow(HWND w, LPARAM param) {
  auto* s = reinterpret_cast<gameWindowSearch*>(param);
  if (!s) return FALSE;
  // The game's main window: shown, and no dialog or popup of some other window.
  if (!IsWindowVisible(w) || GetWindow(w, GW_OWNER)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == 0 || pid == s->self || s->before->count(pid)) return TRUE;
  // Processes of other users or protected ones refuse even this: not ours to count.
  const sys::Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return TRUE;
  DWORD n = static_cast<DWORD>(s->image.size());
  if (!QueryFullProcessImageNameW(h.get(), 0, s->image.data(), &n)) return TRUE;
  if (sameFileName(cleanPath(s->image.substr(0, n)), s->executable)) {
    s->found = true;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

Error hasNewGameWindow(const std::filesystem::path& folder, const processIDSet& before, bool& found) {
  found = false;
  gameWindowSearch s{cleanPath((folder / sys::u8path(gameExecutable)).wstring()), &before, GetCurrentProcessId(),
                     std::wstring(32768, L'\0')};
  SetLastError(0);
  BOOL walked = EnumWindows(lookAtWindow, reinterpret_cast<LPARAM>(&s));
  DWORD code = GetLastError();
  // A callback that stops the walk makes EnumWindows return 0 too: the find comes first.
  if (s.found) {
    found = true;
    return {};
  }
  if (!walked) {
    if (code == 0) return Error::make("EnumWindows: <nil>");
    return Error::system(code, "EnumWindows: " + sys::win::systemMessage(code));
  }
  return {};
}

Error launchGameAndWait(const Context& ctx, const std::filesystem::path& gameFolder, void* owner,
                        const gameTiming& timing) {
  gameLaunchSteps steps;
  steps.processIDs = gameProcessIDs;
  steps.startLoader = [owner](const std::filesystem::path& folder) { return launchVELLoader(folder, owner); };
  steps.hasNewWindow = hasNewGameWindow;
  return launchGameAndWaitWith(ctx, gameFolder, steps, timing);
}

}  // namespace jov::app
