#include "sys/curl_transport.h"
#include "sys/http_url.h"

namespace jov::http {

bool systemDownloadError::Timeout() const { return code == 28; }

bool systemDownloadError::Temporary() const {
  switch (code) {
    case 5: case 6: case 7: case 18: case 28: case 35: case 52: case 55: case 56: case 92:
      return true;
    default:
      return false;
  }
}

Error newSystemDownloadError(int code, std::string detail) {
  systemDownloadError e{code, std::move(detail)};
  std::string text = format("Windows download failed (%d): %s", code, e.detail);
  // The retry rule looks for NetFlags; the tool's own record stays reachable beside it.
  Error flags = netError(text, NetFlags{e.Timeout(), e.Temporary()});
  return Error::typed(e, text, flags);
}

Error curlArguments(const Request& req, std::vector<std::string>& args) {
  args = {"--disable", "--silent", "--show-error", "--globoff", "--http1.1", "--no-buffer",
          "--include", "--raw", "--suppress-connect-headers", "--proto", "=https",
          "--connect-timeout", "20", "--max-time", "600", "--speed-time", "45",
          "--speed-limit", "1"};
  for (const auto& [name, value] : req.headers) {
    if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      args.clear();
      return Error::make("invalid download header");
    }
    args.push_back("--header");
    args.push_back(name + ": " + value);
  }
  // The tool gets the address in standard form: a space or a Thai letter in a file name
  // would otherwise be refused by it, or bent by the command line's code page.
  Url u;
  if (Error e = parseUrl(req.url, u)) {
    args.clear();
    return e;
  }
  args.push_back("--url");
  args.push_back(u.string());
  return {};
}

}  // namespace jov::http
