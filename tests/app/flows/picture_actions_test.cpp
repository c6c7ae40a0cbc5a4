// The two login picture actions of the shell on a scratch game folder, with the UI-thread
// queue and the background tasks held by the test so each moment can be looked at.
#include <gtest/gtest.h>

#include <deque>

#include "app/customise/login_background.h"
#include "app/flows/picture_actions.h"
#include "../picture_fixture.h"
#include "sys/fs.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;

// Unlike a spawn that runs inline, tasks and posts wait in two queues here, so a test can look at
// the state before the work has even begun. game comes before sh because the shell's root is taken
// from it.
struct Harness {
  test::GameFolder game{"the game's own picture"};
  uiState state;
  shell sh{.root = game.root,
           .launcherVersion = "1.0.25",
           .state = state,
           .context = Context::background(),
           .pendingLauncherFailure = {}};
  std::deque<std::function<void()>> tasks, posted;
  std::vector<std::string> shown;
  int repaints = 0;
  bool window = true;
  int pictures = 0;

  Harness() {
    sh.spawn = [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    sh.post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
    sh.showError = [this](std::string_view text) { shown.emplace_back(text); };
    sh.repaint = [this] { ++repaints; };
    sh.windowExists = [this] { return window; };
    state.patchMessage = "พร้อมเข้าเกม";
  }
  // Runs the background tasks, then what they posted.
  void settle() {
    // Tasks go first; a post runs only when no task is waiting. Each entry is moved out and popped
    // before it is called, so it may add to either queue.
    while (!tasks.empty() || !posted.empty()) {
      auto& q = tasks.empty() ? posted : tasks;
      auto f = std::move(q.front());
      q.pop_front();
      f();
    }
  }
  // Writes the picture at once and returns a substitute for the file dialog that chooses it. The
  // counter gives each picture its own name, so a second call does not overwrite the first file.
  // asked, if given, counts how often the dialog was opened.
  std::function<pictureChoice(shell&)> picks(const std::string& bytes, int* asked = nullptr) {
    const fs::path p = game.dir.path() / sys::u8path("ภาพ ของฉัน " + std::to_string(++pictures) + ".JPG");
    test::writeFile(p, bytes);
    return [p, asked](shell&) {
      if (asked) ++*asked;
      pictureChoice c;
      c.path = sys::u8string(p);
      c.chosen = true;
      return c;
    };
  }
};

TEST(PictureActions, ChooseShowsBusyThenTheResult) {
  jov::test::waitUntilNoGameRuns();
  Harness h;
  // Something other than zero, so the reset at the start of the action can be seen.
  h.state.progress = 0.7;
  choosePictureAction(h.sh, h.picks(test::loginPicture("mine")));
  EXPECT_TRUE(h.state.busy);
  EXPECT_EQ(h.state.patchMessage, "กำลังเตรียมภาพหน้า Login");
  EXPECT_EQ(h.state.progress, 0);
  EXPECT_EQ(h.tasks.size(), 1u);
  // A second press while busy does not even ask.
  int asked = 0;
  // Both actions are refused while busy: the dialog is not opened and the task count stays at one.
  choosePictureAction(h.sh, h.picks(test::loginPicture("other"), &asked));
  restorePictureAction(h.sh);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(h.tasks.size(), 1u);

  h.settle();
  EXPECT_FALSE(h.state.busy);
  EXPECT_TRUE(h.state.loginBackground);
  EXPECT_EQ(h.state.patchMessage, "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV");
  EXPECT_EQ(h.shown, std::vector<std::string>{});
  // Compared inside EXPECT_TRUE so that a mismatch does not print the bytes of both pictures.
  EXPECT_TRUE(test::readFile(h.game.intro()) == test::loginPicture("mine"));

  restorePictureAction(h.sh);
  h.settle();
  EXPECT_FALSE(h.state.loginBackground);
  EXPECT_EQ(h.state.patchMessage, "คืนภาพหน้า Login ของเกมแล้ว");
  EXPECT_EQ(test::readFile(h.game.intro()), "the game's own picture");
}

TEST(PictureActions, AFailedChangeSaysSoAndShowsWhy) {
  jov::test::waitUntilNoGameRuns();
  Harness h;
  // One pixel over the required 768, with the width left valid, so the message has to name the
  // measured 1024 × 769.
  choosePictureAction(h.sh, h.picks(test::withHeight(test::loginPicture("tall"), 769)));
  h.settle();
  EXPECT_FALSE(h.state.busy);
  EXPECT_FALSE(h.state.loginBackground);
  EXPECT_EQ(h.state.patchMessage, "เปลี่ยนภาพหน้า Login ไม่สำเร็จ");
  EXPECT_EQ(h.shown, std::vector<std::string>{"รูป JPG ต้องมีขนาด 1024 × 768 พิกเซลเท่านั้น (ภาพนี้ 1024 × 769)"});

  restorePictureAction(h.sh);
  h.settle();
  // The rejected picture must not have created a backup, so there is nothing to restore. The
  // earlier error is still in shown, hence back().
  EXPECT_EQ(h.shown.back(), "ยังไม่มีภาพสำรองที่คืนได้");
}

TEST(PictureActions, TheDialogDecidesWhetherAnythingRuns) {
  // In both rounds chosen is left unset. A cancelled dialog stays silent, while one that returns
  // an error shows its text; neither may start a task or touch the message.
  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "dialog error" : "cancelled");
    Harness h;
    choosePictureAction(h.sh, [failed](shell&) {
      pictureChoice c;
      if (failed) c.err = Error::make("open-file dialog: error 12290");
      return c;
    });
    EXPECT_TRUE(h.tasks.empty());
    EXPECT_FALSE(h.state.busy);
    EXPECT_EQ(h.state.patchMessage, "พร้อมเข้าเกม");
    EXPECT_EQ(h.shown, failed ? std::vector<std::string>{"open-file dialog: error 12290"} : std::vector<std::string>{});
  }
}

TEST(PictureActions, AResultForAClosedWindowIsDropped) {
  Harness h;
  choosePictureAction(h.sh, h.picks(test::loginPicture("mine")));
  // The window goes before the task has run. The work is still carried out by settle(), but its
  // result is dropped, so busy is never cleared.
  h.window = false;
  h.settle();
  EXPECT_TRUE(h.state.busy);
  EXPECT_FALSE(h.state.loginBackground);
  EXPECT_TRUE(h.shown.empty());
}

}  // namespace
}  // namespace jov::app
