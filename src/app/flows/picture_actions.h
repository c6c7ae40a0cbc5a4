// The login picture controls: choose a picture, or restore the game's own.
#pragma once

#include <functional>
#include <string>

#include "app/customise/login_background_picker.h"
#include "app/shell.h"
#include "base/error.h"

namespace jov::app {

// The login picture actions. A change runs on a background task while the launcher shows
// itself busy; its result comes back to the UI thread in one posted closure, which also
// re-reads whether a chosen picture is active. Nothing happens while the launcher is busy.
void runBackgroundChange(shell& sh, std::function<Error()> change, std::string successText);
// browse asks the player for the picture (the rules box, then the dialog) on the UI thread.
void choosePictureAction(shell& sh, const std::function<pictureChoice(shell&)>& browse);
void restorePictureAction(shell& sh);

}  // namespace jov::app
