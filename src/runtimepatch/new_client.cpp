#include "build_settings.h"
#include "runtimepatch/client.h"
#include "runtimepatch/install.h"
#include "runtimepatch/update.h"
#include "sys/curl_transport.h"

namespace jov::runtimepatch {

Client NewClient() {
  Client c;
  c.updateHost = build::updateHost;
  c.URL = manifestURL(c.updateHost);
  c.Key = std::string(build::publicKey) + "\n";
  // The system's own download tool first; the built-in transport when it is not there.
  std::shared_ptr<http::Transport> t;
  if (http::newSystemDownloadTransport(c.URL, c.updateHost, t)) {
    http::SystemTransportOptions o;
    o.responseHeaderTimeout = std::chrono::seconds(20);
    o.tlsHandshakeTimeout = std::chrono::seconds(15);
    // Without either transport every request says why, through the usual error path.
    if (Error err = http::newSystemHttpTransport(o, t)) t = http::unavailableTransport(err);
  }
  c.HTTP.transport = t;
  c.Folder = realGameFolder();
  c.BeforeInstall = InUse;
  return c;
}

}  // namespace jov::runtimepatch
