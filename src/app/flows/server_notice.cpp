/*
 * Keeps a revision count and an outage mark for each service in the UI state, and runs the loop
 * that probes the update announcements. Direct reports and probe results both end in applyStatus,
 * which refreshes the notice line. The loop's timer and its probes run on tasks, while the state
 * is read and changed in closures posted to the UI thread, so the maps need no lock.
 * healthProbeBusy joins the two halves of a batch: one closure sets it, a later one clears it.
 */
#include "app/flows/server_notice.h"

#include <utility>
#include <vector>

#include "app/view/notice.h"
#include "runtimepatch/package.h"
#include "sys/support_log.h"

namespace jov::app {

namespace {

std::map<std::string, uint64_t>& revisions(uiState& state) {
  if (!state.serviceRevisions) state.serviceRevisions.emplace();
  return *state.serviceRevisions;
}

// A service never reported on has revision 0, so a probe may start before the first report.
uint64_t revisionOf(const uiState& state, const std::string& service) {
  if (!state.serviceRevisions) return 0;
  auto it = state.serviceRevisions->find(service);
  return it == state.serviceRevisions->end() ? 0 : it->second;
}

bool inOutage(const uiState& state, const std::string& service) {
  return state.serviceOutages && state.serviceOutages->count(service) > 0;
}

// The services this loop can probe, in the order they are taken.
constexpr const char* probedServices[] = {"launcher", "runtime"};

struct takenService {
  std::string name;
  uint64_t revision = 0;
  Error err{};
};

// The status rule; an outage that begins or ends is logged under area, with its cause.
void applyStatus(uiState& state, const std::string& service, const Error& err, sys::logArea area) {
  if (!state.serviceOutages) state.serviceOutages.emplace();
  ++revisions(state)[service];
  // Read before the map changes, so the log tells the start or end of an outage and stays silent
  // on a repeated status.
  const bool was = inOutage(state, service);
  if (err) {
    (*state.serviceOutages)[service] = true;
    if (!was) sys::logWarn(area, {"service \"", service, "\" outage begins"}, err);
  } else {
    state.serviceOutages->erase(service);
    if (was) sys::logInfo(area, {"service \"", service, "\" answers again; its outage ends"});
  }
  refreshDisplayedNotice(state);
}

void applyProbe(uiState& state, const std::string& service, uint64_t revision, const Error& err) {
  // A probe taken at revision 7 is dropped if a report has since made it 8. If it is applied,
  // applyStatus itself moves the count to 8, so another probe taken at 7 would be dropped as well.
  if (revisionOf(state, service) != revision) return;
  applyStatus(state, service, err, sys::logArea::probe);
}

}  // namespace

void setServiceAvailability(uiState& state, const std::string& service, const Error& err) {
  const sys::logArea area = service == "presence"            ? sys::logArea::presence
                            : service.starts_with("launcher") ? sys::logArea::selfupdate
                                                              : sys::logArea::update;
  applyStatus(state, service, err, area);
}

void applyServiceProbe(uiState& state, const std::string& service, uint64_t revision, bool ok) {
  applyProbe(state, service, revision, ok ? Error{} : Error::make("probe failed"));
}

Error probeUpdateService(const Context& ctx, const runtimepatch::Client& client, const std::string& service,
                         const announcementRule& launcherRule) {
  std::string base;
  if (service == "launcher") {
    base = "https://" + client.allowedHost() + "/jovdata/launcher.json";
  } else if (service == "runtime") {
    base = "https://" + client.allowedHost() + "/jovdata/version.json";
  } else {
    return Error::make("unknown service");
  }
  auto [probeCtx, cancel] = withTimeout(ctx, std::chrono::seconds(5));
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<uint8_t> body;
  // The nanosecond time makes the address differ between probes, so a cache that goes by the full
  // address finds no match.
  Error err = client.ReadManifest(probeCtx, base + "?t=" + std::to_string(nanos), body);
  cancel();
  if (err) return err;
  if (service == "launcher") {
    if (!launcherRule) return Error::make("launcher announcement rule is not available in this build");
    return launcherRule(body);
  }
  runtimepatch::Manifest m;
  if (Error e = runtimepatch::Decode(std::span<const uint8_t>(body), m)) return e;
  uint64_t version = 0;
  // The number itself is not used; the call is there for its error, so an announcement whose
  // version cannot be read counts as a failure.
  return runtimepatch::Version(m.Latest, version);
}

void startServiceRecovery(const Context& ctx, const serviceRecoveryHost& host, uiState& state) {
  host.spawn([ctx, host, &state] {
    uint64_t beats = 0;
    // Ends only with ctx, which is what stops the loop.
    (void)every(ctx, host.period, [&] {
      // Counted before the posted closure decides whether to skip: beats 1 to 3 take only services
      // in outage, beat 4 takes both, even if beat 3 was skipped.
      const bool full = ++beats % 4 == 0;
      host.post([ctx, host, &state, full] {
        if (ctx.done() || !host.windowExists() || state.busy || state.healthProbeBusy) return;
        auto taken = std::make_shared<std::vector<takenService>>();
        for (const char* name : probedServices) {
          // The revision is noted here on the UI thread, before the probe starts, so that a report
          // arriving during the probe can be noticed.
          if (full || inOutage(state, name)) taken->push_back({name, revisionOf(state, name)});
        }
        if (taken->empty()) return;
        // Set before the task is spawned, so a beat that comes while the probes are still running
        // starts no second batch.
        state.healthProbeBusy = true;
        host.spawn([ctx, host, &state, taken] {
          // The probes run one after another, and the results are applied together once the last
          // has answered.
          for (takenService& t : *taken) t.err = host.probe(ctx, t.name);
          host.post([ctx, host, &state, taken] {
            // The launcher is closing: nothing more is applied.
            if (ctx.done() || !host.windowExists()) return;
            state.healthProbeBusy = false;
            for (const takenService& t : *taken) applyProbe(state, t.name, t.revision, t.err);
            host.repaint();
          });
        });
      });
    });
  });
}

}  // namespace jov::app
