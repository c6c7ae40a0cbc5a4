// What every flow does to reach the window from a task: post onto the UI thread only while
// the window exists, repaint and show a message when the shell has them, and fail a step
// whose real call this build does not carry.
#pragma once

#include <functional>
#include <string_view>

#include "app/shell.h"
#include "base/error.h"

namespace jov::app {

// A step whose real call this build does not carry fails, so that it can never pass for
// a success.
Error unavailable(std::string_view call);

// Runs f on the UI thread while the main window exists; afterwards it is dropped, so no
// state changes and no message box appears once the window is gone.
void onWindow(shell& sh, const taskRunner& post, std::function<void()> f);

void repaint(shell& sh);
void show(shell& sh, std::string_view text);

}  // namespace jov::app
