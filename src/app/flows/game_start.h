// The start button's flow: the preparation of the game folder and the loader's start, on
// a task of its own.
#pragma once

#include "app/shell.h"

namespace jov::app {

// The start button: a game start when ready, else a manual update check. With a game
// already running only the loader starts (one more game window).
void startGame(shell& sh);

}  // namespace jov::app
