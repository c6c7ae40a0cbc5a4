/*
 * Fills a Host with functions that forward to the sys process calls, so the launcher's and the
 * worker's halves of the update reach the system through one replaceable record.
 */
#include "launcherupdate/host.h"

namespace jov::launcherupdate {

Host systemHost() {
  Host h;
  h.executable = [](std::filesystem::path& exe) { return sys::currentExecutable(exe); };
  h.processId = [] { return sys::currentProcessId(); };
  // The access asked for covers querying and waiting, which verifyWorker and runWorker need for
  // the launcher process.
  h.open = [](uint32_t pid, sys::Process& out) { return sys::openProcess(pid, out, sys::processQueryAndWait); };
  h.image = [](const sys::Process& p, std::filesystem::path& image) { return sys::processImagePath(p, image); };
  h.created = [](const sys::Process& p, uint64_t& created) { return sys::processTime(p, created); };
  h.start = [](const sys::ProcessOptions& o, sys::Process& out) { return sys::startProcess(o, out); };
  h.waitFor = [](const sys::Process& p, std::chrono::milliseconds timeout, bool& ended) {
    return p.waitFor(timeout, ended);
  };
  h.kill = [](const sys::Process& p) { return p.kill(); };
  // h.waits is left untouched, so the defaults in Waits apply.
  return h;
}

}  // namespace jov::launcherupdate
