// Game starts against the fake loader and game in a scratch game folder, with the real
// process snapshot, window search and shell. The game's windows need a display
// (scripts/with-xvfb gives the suite one).
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "../../support/fake_game.h"
#include "../../support/testutil.h"
#include "app/game/game_files.h"
#include "app/game/game_launch.h"
#include "app/game/loader_launch.h"
#include "base/encoding.h"
#include "sys/fs.h"
#include "sys/shell_start.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace jov::app {
namespace {

// The call returns 0 for a variable that does not exist and the needed buffer size otherwise.
bool haveDisplay() { return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) != 0; }

// The fakes and the window search are compared by resolved path, since the scratch folder may be
// reached through a link or a short name.
fs::path resolved(const fs::path& p) {
  fs::path r;
  Error err = sys::resolvePath(p, r);
  EXPECT_FALSE(err) << err.text();
  return r;
}

// One log line of a fake as key -> value.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // The comparison includes the end of the line, so an empty last field is still visited; end + 1
  // then passes the size and stops the loop. Each field splits at its first '=', so "a=1\tb=x=y"
  // gives a -> "1" and b -> "x=y", and a field without '=' is dropped.
  while (start <= line.size()) {
    size_t end = line.find('\t', start);
    if (end == std::string::npos) end = line.size();
    std::string f = line.substr(start, end - start);
    auto eq = f.find('=');
    if (eq != std::string::npos) out[f.substr(0, eq)] = f.substr(eq + 1);
    start = end + 1;
  }
  return out;
}

bool windowOf(const fs::path& folder) {
  bool found = false;
  // With an empty set of earlier games, any matching window of the folder counts as new. A failed
  // search reads as no window, which suits callers that poll.
  return !hasNewGameWindow(resolved(folder), {}, found) && found;
}

// The launcher's side of a start: a window on this thread, whose messages keep flowing
// while the start runs on a task of its own, as the start-game task does.
struct UiThread {
  HWND hwnd = nullptr;
  UiThread() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"JovTestLauncher";
    // The result is not looked at: from the second UiThread on, the class already exists in this
    // process and the window is created from that registration.
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"launcher", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
    EXPECT_TRUE(hwnd);
  }
  // A window can only be destroyed by the thread that created it, so the object has to end on the
  // thread that made it.
  ~UiThread() { DestroyWindow(hwnd); }

  // Runs work beside the message loop; longestGap is the longest the window went without
  // handling a message of its 20 ms timer.
  Error runBeside(const std::function<Error()>& work, std::chrono::milliseconds* longestGap = nullptr) {
    // Written by the task and read after the join, so it needs no lock.
    Error result;
    std::thread task([&] {
      result = work();
      // Posted after the result is stored; it is what ends the message loop on the window's
      // thread.
      PostMessageW(hwnd, WM_APP, 0, 0);
    });
    SetTimer(hwnd, 1, 20, nullptr);
    auto last = Clock::now();
    auto gap = Clock::duration::zero();
    MSG m;
    // A value above 0 is an ordinary message. WM_QUIT gives 0 and an error gives -1, and both
    // leave the loop, after which the join still waits for the task.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
      if (m.hwnd == hwnd && m.message == WM_APP) break;
      if (m.hwnd == hwnd && m.message == WM_TIMER) {
        // The time between two handled timer messages grows when this thread is kept from its
        // loop, for instance by work that blocks on the window.
        gap = std::max(gap, Clock::now() - last);
        last = Clock::now();
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    KillTimer(hwnd, 1);
    task.join();
    if (longestGap) *longestGap = std::chrono::duration_cast<std::chrono::milliseconds>(gap);
    return result;
  }
};

// A loader that answers every plain start with "needs elevation".
Error needsElevation(const fs::path&, const fs::path&) { return Error::system(740, "elevation required"); }

// Process snapshot and window search are the real ones; just the two ways of starting the loader
// are passed in, so a test can force the elevated path or decline it.
gameLaunchSteps realSteps(const loaderStart& normal, const loaderStart& elevated) {
  gameLaunchSteps s;
  s.processIDs = gameProcessIDs;
  // Both functions are copied into the step, so it stays valid after the caller's temporaries are
  // gone.
  s.startLoader = [normal, elevated](const fs::path& folder) { return launchVELLoaderWith(folder, normal, elevated); };
  s.hasNewWindow = hasNewGameWindow;
  return s;
}

TEST(GameStart, LoaderThatTakesItsTimeWhileTheWindowStaysResponsive) {
  if (!haveDisplay()) GTEST_SKIP() << "no display for the game window";
  test::FakeGame game;
  test::writeFile(game.path() / "VEL2_DATA" / "vel2config.ini",
                  "[VEL2]\r\nUseVelpAutoload=1\r\nVelpAutoloadFile=Original-EF.velp\r\nUseHideGui=0\r\n"
                  "BulletinBlockMode=2\r\n");
  // The loader waits 1.5 s, which sets the lower limit on the elapsed time below.
  game.plan("VEL2Loader", "delayMs=1500\n");
  UiThread ui;
  std::chrono::milliseconds gap{};
  const auto t0 = Clock::now();
  Error err = ui.runBeside([&] { return launchGameAndWait(Context::background(), game.path(), ui.hwnd); }, &gap);
  ASSERT_FALSE(err) << err.text();
  EXPECT_GE(Clock::now() - t0, 1500ms);
  // The timer runs at 20 ms, so a second is generous for a busy machine yet below the loader's
  // 1500 ms, and a start that blocked the window for that delay would be caught.
  EXPECT_LT(gap, 1000ms) << "the window stopped answering during the start";

  auto lines = game.log("VEL2Loader");
  ASSERT_EQ(lines.size(), 1u);
  // The fake logs the folder, the arguments and the settings it was started with, so these checks
  // look at the start from the loader's side.
  auto f = fields(lines[0]);
  EXPECT_EQ(f["dir"], narrow(resolved(game.path()).wstring()));
  EXPECT_EQ(f["args"], "0");
  EXPECT_EQ(f["UseHideGui"], "0");
  EXPECT_EQ(f["UseVelpAutoload"], "1");
  EXPECT_EQ(f["VelpAutoloadFile"], "Original-EF.velp");
  EXPECT_EQ(f["BulletinBlockMode"], "2");
  // The key is not in the settings written above, and the start must not add it.
  EXPECT_EQ(f["DisableShader"], "<absent>");
  EXPECT_EQ(game.log("Vevidada").size(), 1u);
}

TEST(GameStart, ElevatedStartThroughTheRealShell) {
  if (!haveDisplay()) GTEST_SKIP() << "no display for the game window";
  UiThread ui;
  {
    // Plain start refused for want of elevation; the shell's "runas" start really runs.
    test::FakeGame game;
    // The plain start answers with code 740, which has to lead to the elevated start. That one
    // goes through the real shell call with the launcher's window as owner.
    Error err = ui.runBeside([&] {
      return launchGameAndWaitWith(Context::background(), game.path(),
                                   realSteps(needsElevation,
                                             [&](const fs::path& l, const fs::path& d) {
                                               return sys::shellStartLoader(ui.hwnd, l, d, sys::callShellExecute);
                                             }),
                                   {.launchDeadline = 30s});
    });
    ASSERT_FALSE(err) << err.text();
    auto lines = game.log("VEL2Loader");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(fields(lines[0])["dir"], narrow(resolved(game.path()).wstring()));
    EXPECT_EQ(fields(lines[0])["args"], "0");
  }
  {
    // The prompt declined: a cancelled start, and no loader ran.
    test::FakeGame game;
    Error err = ui.runBeside([&] {
      return launchGameAndWaitWith(
          Context::background(), game.path(),
          realSteps(needsElevation, [&](const fs::path& l, const fs::path& d) {
            // The shell's answer is replaced by system code 1223, which the start must turn into
            // errElevationCancelled.
            return sys::shellStartLoader(ui.hwnd, l, d,
                                         [](sys::loaderShellInfo&) { return Error::system(1223, "cancelled"); });
          }));
    });
    EXPECT_TRUE(err.same(errElevationCancelled)) << err.text();
    uiState s;
    s.busy = s.launching = true;
    finishGameLaunch(s, err);
    EXPECT_EQ(s.patchMessage, "ยกเลิกการเปิดเกม · กดเริ่มเกมเพื่อลองใหม่");
    // Gives a loader started by mistake a second to write its log before the log is expected to be
    // empty.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(game.log("VEL2Loader").empty());
  }
}

TEST(GameStart, LoaderThatAsksForAdministratorRightsStarts) {
  if (!haveDisplay()) GTEST_SKIP() << "no display for the game window";
  test::FakeGame game("VEL2LoaderAdmin.exe");
  fs::path folder = resolved(game.path());
  // Tried directly first, because the system's answer decides which of the two paths the rest of
  // the test takes.
  Error plain = startLoaderNormally(folder / "VEL2Loader.exe", folder);
  // What the system does with such a loader decides the path: refused with 740 (then the
  // shell's prompt starts it), or started as it is where no prompt exists.
  std::printf("plain start of a loader that asks for administrator rights: %s\n",
              plain ? plain.text().c_str() : "started");
  if (plain) {
    // 740 is the one refusal that leads to the elevated start, so another failure must not pass as
    // this case.
    ASSERT_TRUE(hasSystemCode(plain, errorElevationRequired)) << plain.text();
    UiThread ui;
    Error err = ui.runBeside([&] { return launchVELLoader(folder, ui.hwnd); });
    ASSERT_FALSE(err) << err.text();
  }
  // Holds on both paths: exactly one loader ran, whether the plain start or the shell brought it
  // up.
  ASSERT_TRUE(test::poll([&] { return game.log("VEL2Loader").size() == 1; }));
  EXPECT_TRUE(test::poll([&] { return windowOf(game.path()); }));
}

TEST(ShellStart, FillsTheRecordAndCleansUp) {
  UiThread ui;
  // Nothing has to exist at these paths, because the callback answers instead of the shell.
  const fs::path loader = "C:\\Games\\JOV\\VEL2Loader.exe", dir = "C:\\Games\\JOV";
  // Takes the role of the process handle. The test never closes it itself, since closing it is
  // what shellStartLoader is expected to do.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const Error answer = Error::make("the shell's answer");
  int calls = 0;
  Error err = sys::shellStartLoader(ui.hwnd, loader, dir, [&](sys::loaderShellInfo& info) {
    ++calls;
    EXPECT_EQ(info.cbSize, 112u);
    EXPECT_EQ(info.fMask, 0x540u);
    EXPECT_EQ(info.hwnd, ui.hwnd);
    EXPECT_STREQ(info.lpVerb, L"runas");
    EXPECT_STREQ(info.lpFile, loader.wstring().c_str());
    EXPECT_EQ(info.lpParameters, nullptr);
    EXPECT_STREQ(info.lpDirectory, dir.wstring().c_str());
    EXPECT_EQ(info.nShow, SW_SHOWNORMAL);
    EXPECT_EQ(info.lpIDList, nullptr);
    EXPECT_EQ(info.lpClass, nullptr);
    EXPECT_EQ(info.hkeyClass, nullptr);
    EXPECT_EQ(info.dwHotKey, 0u);
    EXPECT_EQ(info.hIcon, nullptr);
    // COM is there for the shell, as a single-threaded apartment of this thread.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    // A handle is returned together with an error, so the cleanup has to close it even when the
    // start is reported as failed.
    info.hProcess = event;  // what the shell hands back for the started loader
    return answer;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(err.same(answer));
  DWORD flags = 0;
  // Asking about a closed handle fails, and that failure is how the test sees that the handle was
  // released.
  EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the loader's handle was kept";
  // COM is gone again from this thread: a new initialisation is the first one.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  CoUninitialize();

  // A thread that is already a multi-threaded apartment: the shell is never asked, and
  // that thread's COM is left as it was.
  std::thread([&] {
    // Run on a thread of its own, because COM's mode belongs to the thread and the test's main
    // thread must stay free of it. A request for a single-threaded apartment fails here, so the
    // error comes from the preparation.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    int asked = 0;
    Error e = sys::shellStartLoader(nullptr, loader, dir, [&](sys::loaderShellInfo&) {
      ++asked;
      return Error{};
    });
    EXPECT_EQ(e.text().rfind("เตรียมหน้าต่างขอสิทธิ์ Windows ไม่สำเร็จ: ", 0), 0u) << e.text();
    EXPECT_EQ(asked, 0);
    // S_FALSE in the multi-threaded mode shows that the thread's initialisation is still in place.
    // The two CoUninitialize calls balance this call and the one at the top of the thread.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  }).join();

  // A shell call that fails carries a system code, never reads as success.
  test::TempDir empty;
  // The real shell call on an empty folder, where there is no loader to start.
  err = sys::shellStartLoader(ui.hwnd, empty.path() / "VEL2Loader.exe", empty.path(), sys::callShellExecute);
  EXPECT_TRUE(err);
  EXPECT_NE(systemCode(err), 0u) << err.text();
}

TEST(GameStart, NoNewWindowInTimeEndsWithTheTimeoutAndLeavesEverythingRunning) {
  if (!haveDisplay()) GTEST_SKIP() << "no display for the game window";
  // before prepares the folder, meanwhile runs on another thread during the wait, and after looks
  // at what is still running once the timeout has come back. Either of the last two may be empty.
  struct Case {
    const char* name;
    std::function<void(test::FakeGame& game)> before;
    std::function<void(test::FakeGame& game, test::FakeGame& other)> meanwhile;  // a second into the wait
    std::function<void(test::FakeGame& game)> after;
  } cases[] = {
      {"the loader starts no game", [](test::FakeGame& g) { g.plan("VEL2Loader", "game=none\n"); }, nullptr,
       nullptr},
      {"the game's window stays hidden", [](test::FakeGame& g) { g.plan("Vevidada", "window=hidden\n"); }, nullptr,
       [](test::FakeGame& g) { EXPECT_EQ(g.processes("Vevidada.exe").size(), 1u) << "the game was touched"; }},
      {"only an owned popup shows", [](test::FakeGame& g) { g.plan("Vevidada", "window=owned\n"); }, nullptr,
       nullptr},
      {"a game of this folder open before, brought to the front",
       [](test::FakeGame& g) {
         // This game and its window exist before the start, so its process id is in the snapshot.
         // The loader then starts no game, and bringing the old window to the front must not make
         // it count as new.
         ASSERT_TRUE(test::startIn(g.path() / "Vevidada.exe"));
         ASSERT_TRUE(test::poll([&] { return windowOf(g.path()); }));
         g.plan("VEL2Loader", "game=none\n");
       },
       [](test::FakeGame&, test::FakeGame&) {
         // Minimising and restoring changes the window's state and order but not its process.
         HWND w = FindWindowW(L"FakeGameWindow", L"Vevidada");
         ShowWindow(w, SW_MINIMIZE);
         ShowWindow(w, SW_RESTORE);
         SetForegroundWindow(w);
       },
       nullptr},
      {"a new game from another folder",
       [](test::FakeGame& g) { g.plan("VEL2Loader", "game=none\n"); },
       [](test::FakeGame&, test::FakeGame& other) {
         // The process is new but its folder is not the one being started, so the search has to
         // compare folders and not just process ids.
         ASSERT_TRUE(test::startIn(other.path() / "Vevidada.exe"));
         ASSERT_TRUE(test::poll([&] { return windowOf(other.path()); }));
       },
       nullptr},
      {"the loader is still loading",
       [](test::FakeGame& g) { g.plan("VEL2Loader", "delayMs=6000\n"); }, nullptr,
       [](test::FakeGame& g) {
         // The loader waits 6 s and the deadline is 3 s, so it must still be running when the
         // timeout returns. The game it opens afterwards shows that the start was left to finish.
         EXPECT_EQ(g.processes("VEL2Loader.exe").size(), 1u) << "the loader was touched";
         EXPECT_TRUE(test::poll([&] { return windowOf(g.path()); })) << "the game never came";
       }},
  };
  for (const auto& c : cases) {
    test::FakeGame game, other;
    c.before(game);
    std::thread meanwhile;
    if (c.meanwhile) {
      meanwhile = std::thread([&] {
        std::this_thread::sleep_for(1s);
        c.meanwhile(game, other);
      });
    }
    // The 3 s deadline leaves about two seconds after meanwhile begins, so its change happens
    // while the wait is still looking.
    Error err = launchGameAndWait(Context::background(), game.path(), nullptr, {.launchDeadline = 3s});
    // Joined before the after check and before the two game folders go out of scope, since the
    // thread uses both. Destroying a thread that is still joinable would end the whole program.
    if (meanwhile.joinable()) meanwhile.join();
    EXPECT_TRUE(err.same(errGameWindowTimeout)) << c.name << ": " << err.text();
    if (c.after) c.after(game);
  }
}

TEST(GameStart, WindowSearchIgnoresLetterCaseAndEarlierGames) {
  if (!haveDisplay()) GTEST_SKIP() << "no display for the game window";
  test::FakeGame game;
  ASSERT_TRUE(test::startIn(game.path() / "Vevidada.exe"));
  ASSERT_TRUE(test::poll([&] { return game.processes("Vevidada.exe").size() == 1; }));
  const uint32_t pid = game.processes("Vevidada.exe")[0];
  std::wstring upper = resolved(game.path()).wstring();
  // Uppercases the path in place, so it differs from the real folder in nothing but letter case.
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  bool found = false;
  // Waits until the window can be found with no earlier games given. The next search differs only
  // in naming the pid, so a miss there is due to the exclusion and not to a window that has yet to
  // appear.
  EXPECT_TRUE(test::poll([&] { return !hasNewGameWindow(upper, {}, found) && found; }));
  ASSERT_FALSE(hasNewGameWindow(upper, {pid}, found));
  EXPECT_FALSE(found) << "a game that ran before the start counted";
}

TEST(GameStart, ClosingDuringTheWaitEndsItAtOnce) {
  if (!haveDisplay()) GTEST_SKIP() << "no display for the game window";
  test::FakeGame game;
  game.plan("VEL2Loader", "game=none\n");
  auto [app, cancel] = withCancel(Context::background());
  std::atomic<Clock::rep> cancelledAt{0};
  std::thread closer([&, cancel = cancel] {
    std::this_thread::sleep_for(1s);
    // Stored before the cancel, so the measured span includes the cancellation itself. It is
    // atomic because the closer thread writes it.
    cancelledAt = Clock::now().time_since_epoch().count();
    cancel();
  });
  // Polls far apart: the end must not wait for the next one.
  Error err = launchGameAndWait(app, game.path(), nullptr, {.windowPoll = 5s});
  const auto returned = Clock::now();
  closer.join();
  EXPECT_TRUE(err.same(errCanceled)) << err.text();
  EXPECT_LT(returned - Clock::time_point(Clock::duration(cancelledAt.load())), 1s);
}

}  // namespace
}  // namespace jov::app
