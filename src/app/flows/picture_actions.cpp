/*
 * Changes the login picture on a spawned task and reports back through one posted closure.
 * Choosing and restoring differ only in the change they pass to runBackgroundChange, which owns
 * the busy flag, the messages and the re-read of the picture's presence. Both changes carry their
 * own copy of the root and ask backgroundGameIdle from within the task.
 */
#include "app/flows/picture_actions.h"

#include "app/customise/login_background.h"
#include "app/flows/settings_actions.h"

namespace jov::app {

using sys::logArea;

void runBackgroundChange(shell& sh, std::function<Error()> change, std::string successText) {
  if (sh.state.busy) return;
  sh.state.busy = true;
  sh.state.download = {};
  sh.state.progress = 0;
  sh.state.patchMessage = "กำลังเตรียมภาพหน้า Login";
  if (sh.repaint) sh.repaint();
  // The task keeps copies of what it needs: it may outlive the window.
  sh.spawn([&sh, post = sh.post, root = sh.root, change = std::move(change), successText = std::move(successText)] {
    Error err = change();
    // Asked after a failed change as well, so the flag follows the folder and not the expected
    // outcome.
    const bool has = hasLoginBackground(root);
    post([&sh, err, has, successText] {
      if (!sh.windowExists || !sh.windowExists()) return;
      sh.state.busy = false;
      sh.state.loginBackground = has;
      sh.state.patchMessage = err ? "เปลี่ยนภาพหน้า Login ไม่สำเร็จ" : successText;
      if (sh.repaint) sh.repaint();
      if (err && sh.showError) sh.showError(err.text());
    });
  });
}

void choosePictureAction(shell& sh, const std::function<pictureChoice(shell&)>& browse) {
  if (sh.state.busy) return;
  // browse runs before busy is set; runBackgroundChange tests busy again, so a picture picked
  // after other work has begun is dropped.
  pictureChoice c = browse(sh);
  if (c.err) {
    if (sh.showError) sh.showError(c.err.text());
    return;
  }
  // Neither an error nor a choice: the action ends without a message.
  if (!c.chosen) return;
  const std::filesystem::path root = sh.root;
  runBackgroundChange(
      sh,
      [root, path = c.path] {
        Error err = chooseLoginBackground(root, path, [root] { return backgroundGameIdle(root); });
        logAction(logArea::picture, "login picture chosen", "data\\intro.jpg", err);
        return err;
      },
      "ตั้งภาพหน้า Login แล้ว · ใช้เมื่อเข้าเกมผ่าน JOV");
}

void restorePictureAction(shell& sh) {
  const std::filesystem::path root = sh.root;
  runBackgroundChange(
      sh,
      [root] {
        Error err = restoreLoginBackground(root, [root] { return backgroundGameIdle(root); });
        logAction(logArea::picture, "the game's own login picture restored", "data\\intro.jpg", err);
        return err;
      },
      "คืนภาพหน้า Login ของเกมแล้ว");
}

}  // namespace jov::app
