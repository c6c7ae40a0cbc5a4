// What the services report: the status handler through which the update client and the
// presence task tell of a service's health, and the presence task itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell.h"
#include "base/error.h"
#include "presence/presence.h"

namespace jov::app {

// The service status handler: callable from any thread, it only posts to the UI thread,
// and what it posts does nothing once the window is gone.
std::function<void(const std::string& service, const Error& err)> serviceStatusHandler(shell& sh);

// The presence task: reports "presence" through the client's status handler, puts each
// notice it receives on the notice line (from then on the manifest's notice no longer
// replaces it), and raises presenceDone once its leave report is done.
void startPresence(shell& sh, std::shared_ptr<presence::Client> client);

}  // namespace jov::app
