// The update check: the launcher release first, then the runtime patch, on a task of its
// own; and the handlers through which the update pass reports its progress.
#pragma once

#include <functional>

#include "app/shell.h"
#include "app/view/ui_state.h"
#include "runtimepatch/client.h"

namespace jov::app {

// The download progress handler and setProgress of the update pass: callable from any
// thread, they only post to the UI thread, and what they post does nothing once the
// window is gone.
std::function<void(const DownloadProgress& progress)> downloadProgressHandler(shell& sh);
runtimepatch::StatusFunc progressSetter(shell& sh);

// The update check: while a game runs (or its processes cannot be looked at) only the
// local files are judged and the check waits for the game to close (pendingCheck);
// otherwise the launcher release and then the runtime patch are checked on a task. manual
// retries a self-update that failed last time; an automatic check leaves it alone.
void checkForUpdates(shell& sh, bool manual);

// The game activity monitor's game-closed callback: the update check that had to wait for
// the game runs now, unless another flow is busy.
void afterGameClosed(shell& sh, const launcherHooks& hooks);

}  // namespace jov::app
