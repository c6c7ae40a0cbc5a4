// The outage bookkeeping of every service the launcher talks to, and the loop that probes
// the failing update announcements until they answer properly again.
//
// Every report of a service's health counts towards that service's revision. A probe
// remembers the revision it started from and its result is applied only when no newer
// report has arrived meanwhile, so a slow probe never overwrites a fresher report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/view/ui_state.h"
#include "base/context.h"
#include "base/error.h"
#include "runtimepatch/client.h"

namespace jov::app {

// One status report on the UI thread: the revision goes up, the outage set follows the
// error, and the notice line shows the outage message or the server notice. The caller
// repaints.
void setServiceAvailability(uiState& state, const std::string& service, const Error& err);

// A probe's result, dropped when the service's revision is no longer the one the probe
// started from. No repaint.
void applyServiceProbe(uiState& state, const std::string& service, uint64_t revision, bool ok);

// Judges the bytes of the launcher announcement by the self-update's own rule.
using announcementRule = std::function<Error(std::span<const uint8_t> body)>;

// Reads one announcement ("launcher" or "runtime") within 5 seconds, bypassing caches, and
// judges it; a package is never downloaded. An empty launcherRule fails "launcher".
Error probeUpdateService(const Context& ctx, const runtimepatch::Client& client, const std::string& service,
                         const announcementRule& launcherRule);

// What the recovery loop needs of the shell.
struct serviceRecoveryHost {
  std::function<void(std::function<void()>)> post;   // onto the UI thread
  std::function<void(std::function<void()>)> spawn;  // a task of its own
  std::function<bool()> windowExists;
  std::function<void()> repaint;
  // One probe with the loop's context (probeUpdateService in the launcher).
  std::function<Error(const Context& ctx, const std::string& service)> probe;
  std::chrono::nanoseconds period = std::chrono::seconds(30);
};

// Every period, on the UI thread: unless busy or a batch still runs, probes "launcher" and
// "runtime" when they are in outage, and both on every 4th beat. A skipped beat is not made
// up; the beat count goes on. Returns at once; the loop ends with ctx. state must outlive
// the UI thread's queue.
void startServiceRecovery(const Context& ctx, const serviceRecoveryHost& host, uiState& state);

}  // namespace jov::app
