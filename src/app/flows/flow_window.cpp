/*
 * Carries a closure from a task to the UI thread; whether the window exists is asked when the
 * closure runs, not when it is posted, and without a runner it is dropped.
 */
#include "app/flows/flow_window.h"

#include <string>

namespace jov::app {

Error unavailable(std::string_view call) { return Error::make(std::string(call) + " is not available in this build"); }

void onWindow(shell& sh, const taskRunner& post, std::function<void()> f) {
  if (!post) return;
  post([&sh, f = std::move(f)] {
    if (!sh.windowExists || !sh.windowExists()) return;
    f();
  });
}

void repaint(shell& sh) {
  if (sh.repaint) sh.repaint();
}

void show(shell& sh, std::string_view text) {
  if (sh.showError) sh.showError(text);
}

}  // namespace jov::app
