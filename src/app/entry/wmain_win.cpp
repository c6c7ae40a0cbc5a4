// The program's entry. Before anything else the DLL search is narrowed to the system
// folder: players run the launcher from game and download folders, where a planted DLL
// must never be picked up.
#include <windows.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/game/game_activity.h"
#include "app/game/game_effects.h"
#include "app/game/game_launch.h"
#include "app/game/game_options.h"
#include "app/customise/login_background.h"
#include "app/customise/login_background_picker.h"
#include "app/flows/game_start.h"
#include "app/flows/picture_actions.h"
#include "app/flows/presence_status.h"
#include "app/flows/settings_actions.h"
#include "app/flows/update_check.h"
#include "app/main.h"
#include "app/customise/perfect_sound.h"
#include "app/flows/server_notice.h"
#include "app/customise/shader_mode.h"
#include "app/customise/shader_reconcile.h"
#include "appversion/appversion.h"
#include "base/encoding.h"
#include "base/json.h"
#include "build_settings.h"
#include "launcherupdate/release.h"
#include "launcherupdate/worker.h"
#include "presence/presence.h"
#include "runtimepatch/client.h"
#include "runtimepatch/local.h"
#include "runtimepatch/update.h"
#include "sys/fs.h"
#include "sys/process.h"
#include "sys/support_log.h"
#ifdef JOV_STARTUP_TRACE
#include "startup_trace.h"  // the start-up benchmark's build only
#endif

namespace {

namespace app = jov::app;

// The game activity monitor over the shell: its looks reach the state through the UI
// queue, it re-reads the settings with the shell's own reload, and the last game closing
// runs the update check that had to wait.
void startGameMonitor(app::shell& sh, const app::launcherHooks& hooks) {
  app::activityMonitorHost host;
  host.post = sh.post;
  host.spawn = sh.spawnJoined;
  host.windowExists = sh.windowExists;
  host.repaint = sh.repaint;
  host.reloadSettings = [&sh, &hooks](const std::filesystem::path&, app::uiState&) {
    if (hooks.reloadSettings) hooks.reloadSettings(sh);
  };
  app::startGameActivityMonitor(sh.context, host, sh.root, sh.state, [&sh, &hooks] { app::afterGameClosed(sh, hooks); });
}

// The launcher announcement judged by the self-update's own rule, on the host the runtime
// patch client admits.
app::announcementRule launcherAnnouncementRule(std::string host) {
  return [host = std::move(host)](std::span<const uint8_t> body) -> jov::Error {
    jov::launcherupdate::Manifest m;
    if (jov::Error e = jov::json::decode(body, m)) return e;
    return jov::launcherupdate::Validate(m, host);
  };
}

void startRecovery(app::shell& sh) {
  app::serviceRecoveryHost host;
  host.post = sh.post;
  host.spawn = sh.spawn;
  host.windowExists = sh.windowExists;
  host.repaint = sh.repaint;
  host.probe = [client = std::shared_ptr<const jov::runtimepatch::Client>(sh.client)](const jov::Context& ctx,
                                                                                      const std::string& name) {
    return app::probeUpdateService(ctx, *client, name, launcherAnnouncementRule(client->allowedHost()));
  };
  app::startServiceRecovery(sh.context, host, sh.state);
}

// The real calls of the flows. Entries left empty are the parts that have not joined this
// build yet: their steps fail (see flowCalls).
std::shared_ptr<const app::flowCalls> realCalls() {
  auto c = std::make_shared<app::flowCalls>();
  c->refreshGameActivity = [](app::uiState& s) { app::refreshGameActivity(s); };
  c->probeGameActivity = [](bool& running) { return app::probeGameActivity(running); };
  c->requireGameSettingsIdle = [] { return app::requireGameSettingsIdle(); };
  c->LocalReady = [](const std::filesystem::path& root) { return jov::runtimepatch::LocalReady(jov::sys::u8string(root)); };
  c->ReadInstalled = [](const std::filesystem::path& root) {
    return jov::runtimepatch::ReadInstalled(jov::sys::u8string(root)).Version;
  };
  c->Update = [](const jov::Context& ctx, const jov::runtimepatch::Client& client, const std::filesystem::path& root,
                 const jov::runtimepatch::StatusFunc& status, jov::runtimepatch::Result& result) {
    return client.Update(ctx, jov::sys::u8string(root), status, result);
  };
  c->loadGameOptions = [](const std::filesystem::path& root, app::uiState& s) { app::loadGameOptions(root, s); };
  c->prepareVELLaunchConfig = [](const std::filesystem::path& root, const std::function<jov::Error()>& idle) {
    return app::prepareVELLaunchConfig(root, idle);
  };
  // The launcher release check: a plan, when there is one, is held by both of its calls.
  c->Prepare = [](const jov::Context& ctx, const std::shared_ptr<const jov::runtimepatch::Client>& client,
                  const std::filesystem::path& root, const std::string& version,
                  const jov::runtimepatch::StatusFunc& progress, std::optional<app::launcherPlan>& plan) -> jov::Error {
    jov::launcherupdate::Client release;
    release.Runtime = client;
    std::optional<jov::launcherupdate::Plan> prepared;
    if (jov::Error e = release.Prepare(ctx, root, version, progress, prepared)) return e;
    if (prepared) {
      auto held = std::make_shared<jov::launcherupdate::Plan>(std::move(*prepared));
      plan = app::launcherPlan{[held](const jov::Context& c) { return held->Start(c); }, [held] { held->Close(); }};
    }
    return {};
  };
  c->reconcileReturnedShader = [](const std::filesystem::path& root, bool& reconciled) {
    return app::reconcileReturnedShader(root, reconciled);
  };
  // The one sound client of the process, made on first use; a build without the system's
  // HTTPS stack fails here, and only the download fails with it.
  c->ensurePerfectSound = [](const jov::Context& ctx, const std::filesystem::path& root) {
    std::shared_ptr<const app::soundClient> client;
    if (jov::Error e = app::sharedSoundClient(client)) return e;
    return app::ensurePerfectSound(ctx, root, app::soundBaseURL(jov::build::updateHost), *client);
  };
  c->preparePerfectSound = [](const std::filesystem::path& root, bool on) { return app::preparePerfectSound(root, on); };
  c->ensureLoginBackground = [](const std::filesystem::path& root) {
    return app::ensureLoginBackground(root, [root] { return app::backgroundGameIdle(root); });
  };
  c->launchGameAndWait = [](const jov::Context& ctx, const std::filesystem::path& root, void* owner) {
    return app::launchGameAndWait(ctx, root, owner);
  };
  return c;
}

// The update check, the game start, recovery and presence ask the servers and change the
// game folder; they are switched on once every call they make is bound, so that no build
// shows a half-joined check.
bool flowsComplete(const app::flowCalls& c) {
  return c.Prepare && c.reconcileReturnedShader && c.ensurePerfectSound && c.preparePerfectSound &&
         c.ensureLoginBackground;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(jov::narrow(argv[i]));
  app::launcherHooks hooks;
#ifdef JOV_STARTUP_TRACE
  hooks.startupStep = jov::bench::startupTracer();
#endif
  // The support log in the launcher folder; the worker writes into the same file.
  hooks.openLog = [](const std::filesystem::path& root, bool worker) {
    jov::sys::openSupportLog({.root = root, .createDataFolder = !worker});
  };
  // The update worker: a copy of this program, started by the launcher it replaces.
  hooks.runWorker = [](const std::filesystem::path& root) {
    return jov::launcherupdate::RunWorker(root, jov::appversion::Version(), std::string(jov::build::publicKey) + "\n");
  };
  // The outcome of the last self-update, shown once by the first update check.
  hooks.consumeResult = [](const std::filesystem::path& root) {
    std::string failure;
    // Unreadable: the start goes on without a message, as after an update that succeeded.
    if (jov::launcherupdate::ConsumeResult(root, failure)) return std::string();
    return failure;
  };
  hooks.newClient = jov::runtimepatch::NewClient;
  hooks.calls = realCalls();
  // The installed runtime patch version, shown on both pages until the update check
  // reports its own; whether a chosen login picture is active.
  hooks.loadState = [](app::shell& sh) {
    sh.state.patchVersion = jov::runtimepatch::ReadInstalled(jov::sys::u8string(sh.root)).Version;
    sh.state.loginBackground = app::hasLoginBackground(sh.root);
    app::reloadGameSettings(sh);
  };
  hooks.choosePicture = [](app::shell& sh) {
    app::choosePictureAction(sh, [](app::shell& s) { return app::browseLoginBackground(s.owner); });
  };
  hooks.restorePicture = app::restorePictureAction;
  hooks.reloadSettings = app::reloadGameSettings;
  hooks.windowMode = app::windowModeAction;
  hooks.bulletin = app::bulletinAction;
  hooks.lighting = app::lightingAction;
  hooks.effects = [](app::shell& sh, bool on) { app::effectsAction(sh, on, app::requireGameSettingsIdle); };
  hooks.refreshGameActivity = [](app::shell& sh) { app::refreshGameActivity(sh.state); };
  const bool networked = flowsComplete(*hooks.calls);
  if (networked) {
    hooks.autoCheck = [](app::shell& sh) { app::checkForUpdates(sh, false); };
    hooks.manualCheck = [](app::shell& sh) { app::checkForUpdates(sh, true); };
    hooks.startGame = app::startGame;
  }
  // After the first show, in this order: service recovery, the game activity monitor and
  // presence (a presence client that cannot be made leaves the launcher without it).
  hooks.started = [&hooks, networked](app::shell& sh) {
    if (networked) startRecovery(sh);
    startGameMonitor(sh, hooks);
    if (!networked) return;
    auto client = std::make_shared<jov::presence::Client>();
    if (jov::presence::New(sh.launcherVersion, *client)) return;  // runs without presence reports
    app::startPresence(sh, std::move(client));
  };
  const int code = app::runLauncher(args, hooks);
  // A task still downloading after the bounded shutdown wait must not race the static
  // destructors: the process ends here, at once.
  ExitProcess(static_cast<UINT>(code));
}
