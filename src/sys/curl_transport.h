// The system download transport: every request is handed to the "curl.exe" of the Windows
// system folder, whose printed header block and body are read back from its standard output
// through the HTTP/1.1 response parser. Its exit status becomes a systemDownloadError that
// answers the time-out and temporary questions of the retry rule.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sys/http_transport.h"

namespace jov::http {

// Payload of the tool's failures.
struct systemDownloadError {
  int code = -1;       // the tool's exit code; -1 when the process ended without one
  std::string detail;  // its standard error, trimmed
  bool Timeout() const;
  bool Temporary() const;
};
Error newSystemDownloadError(int code, std::string detail);

// The fixed arguments, the header pairs and the address, in the order the tool gets them.
// Fails with "invalid download header" when a name or value holds CR or LF.
Error curlArguments(const Request& req, std::vector<std::string>& args);

struct SystemDownloadOptions {
  std::string executable;    // full path of the tool
  std::string announcement;  // the manifest address whose host and port requests must use
  std::string updateHost;    // the build's update host
};

// The transport over the system folder's curl.exe for requests on the host and port of the
// manifest address announcement, which is on updateHost; fails when the tool is not there.
Error newSystemDownloadTransport(const std::string& announcement, const std::string& updateHost,
                                 std::shared_ptr<Transport>& out);
// The same over a given tool and address rule (tests).
Error newSystemDownloadTransport(const SystemDownloadOptions& options, std::shared_ptr<Transport>& out);

}  // namespace jov::http
