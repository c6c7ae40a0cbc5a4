#include "build_settings.h"
#include "runtimepatch/client.h"
#include "runtimepatch/install.h"
#include "runtimepatch/update.h"
#include "sys/curl_transport.h"

namespace jov::runtimepatch {

Client NewClient() { return NewClientFor(manifestURL(build::updateHost)); }

Client NewClientFor(const std::string& manifestAddress) {
  Client c;
  c.updateHost = build::updateHost;
  c.URL = manifestAddress;
  c.Key = std::string(build::publicKey) + "\n";
  // The system's own download tool first; the built-in transport when it is not there.
  // Chosen by the first request (a background task), not before the window shows.
  c.HTTP.transport = http::lazyTransport([url = c.URL, host = c.updateHost](std::shared_ptr<http::Transport>& t) {
    if (!http::newSystemDownloadTransport(url, host, t)) return Error{};
    http::SystemTransportOptions o;
    o.responseHeaderTimeout = std::chrono::seconds(20);
    o.tlsHandshakeTimeout = std::chrono::seconds(15);
    // Without either transport every request says why, through the usual error path.
    return http::newSystemHttpTransport(o, t);
  });
  c.Folder = realGameFolder();
  c.BeforeInstall = InUse;
  return c;
}

}  // namespace jov::runtimepatch
