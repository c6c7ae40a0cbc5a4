#include "sys/curl_transport.h"

namespace jov::http {

// The tool lives in the Windows system folder; other builds never have it.
Error newSystemDownloadTransport(const std::string&, const std::string&, std::shared_ptr<Transport>& out) {
  out.reset();
  return Error::make("Windows curl is unavailable");
}

Error newSystemDownloadTransport(const SystemDownloadOptions&, std::shared_ptr<Transport>& out) {
  out.reset();
  return Error::make("Windows curl is unavailable");
}

}  // namespace jov::http
