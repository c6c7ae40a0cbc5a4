// update: one update pass with the launcher's own client, printed as it goes, so that an
// operator can try a release end to end before announcing it.
#include "cli.h"
#include "runtimepatch/client.h"
#include "runtimepatch/update.h"
#include "sys/fs.h"

namespace jov::release {
namespace {

std::string yesNo(bool b) { return b ? "yes" : "no"; }

int run(const Args& args) {
  runtimepatch::Client c = runtimepatch::NewClient();
  if (args.has("url")) {
    // The address must still pass the launcher's own rule for the build's update host.
    std::string url = args.get("url");
    if (!runtimepatch::safeURL(url, url, c.updateHost)) {
      return finish(runtimepatch::refusedURLError(c.updateHost));
    }
    // The system download tool is held to the host and port of the address it is made for.
    c = runtimepatch::NewClientFor(url);
  }
  c.OnServerStatus = [](const std::string& service, const Error& err) {
    printLine("service " + service + ": " + (err ? err.text() : "ok"));
  };
  c.OnDownload = [](const runtimepatch::DownloadProgress& p) {
    printLine(format("download %s attempt %d: %s %s", p.Name, p.Attempt, p.AmountText(), p.SpeedText()));
  };
  // The updater lock is named after the folder: the absolute folder with its links
  // resolved, as the launcher and the other game-folder commands use it.
  std::filesystem::path resolved;
  if (Error e = sys::resolvePath(sys::u8path(args.get("root")), resolved)) return finish(e);
  runtimepatch::Result r;
  Error err = c.Update(Context::background(), sys::u8string(resolved),
                       [](const std::string& text, double fraction) {
                         printLine("status " + formatFixed(fraction, 2) + " " + text);
                       },
                       r);
  printLine("version " + r.Version);
  if (!r.Message.empty()) printLine("message " + r.Message);
  if (r.NoticePresent) printLine("notice " + r.Notice);
  printLine("updated " + yesNo(r.Updated) + ", offline " + yesNo(r.Offline));
  return finish(err);
}

const Registrar reg("update", Command{"update --root DIR [--url URL]", {"root"}, {"url"}, 0, run});

}  // namespace
}  // namespace jov::release
