// The presence client: while the window is open the launcher tells the presence host that
// this installation is online ("ping" at once, then on a 30-second beat, and one "leave" when
// it closes). An answer may carry a server notice for the notice line, and every ping's
// outcome feeds the service-status display.
//
// An installation is known by a random id kept in the user's cache folder
// (Orvane/online-client.id); every run adds a random session token. The reports go only to
// https://<presence host>/jov_online.php, and redirects only to that same host.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sys/http_transport.h"

namespace jov::presence {

// The body of every request, keys in this order.
struct payload {
  std::string ID;
  std::string Session;
  std::string Version;
  std::string Action;  // "ping" or "leave"
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("id", &payload::ID), json::field("session", &payload::Session),
                           json::field("version", &payload::Version), json::field("action", &payload::Action));
  }
};

// The answer: "ok" must be true; a null or absent "notice" means no notice.
struct answer {
  bool ok = false;
  std::optional<std::string> notice;
  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("ok", &answer::ok), json::field("notice", &answer::notice));
  }
};

// The presence host of this build.
std::string presenceHost();

// A redirect to anywhere but an allowed target (recognise it with is()).
extern const Error& errInvalidRedirect;  // "invalid presence redirect"

// May a report go to url? Exactly "https", exactly host (same letters and case, no port)
// and no user information.
bool allowed(const std::string& url, const std::string& host);
bool allowed(const std::string& url);  // the build's presence host

// An HTTP client over transport that follows a redirect only to an allowed target (host as
// above) and refuses any other with errInvalidRedirect. A chain of more than 10 redirects is
// a loop and ends too, well before the exchange's deadline.
http::HttpClient presenceHTTPClient(std::shared_ptr<http::Transport> transport, const std::string& host);

struct Client {
  std::string endpoint;  // "https://" + host + "/jov_online.php"
  std::string id;        // the installation id, as read from its file
  std::string session;   // 32 lower-case hexadecimal characters, new for every run
  std::string version;   // the launcher's version
  http::HttpClient http;
  std::chrono::nanoseconds interval = std::chrono::seconds(30);  // <= 0: 30 s
  // Told the outcome of every ping (none: the service answered properly). Optional.
  std::function<void(const Error&)> OnStatus;

  // Shorter in tests; the launcher keeps these.
  std::string host = presenceHost();                          // the one host reports may reach
  std::chrono::nanoseconds timeout = std::chrono::seconds(8);  // one whole exchange, body included
  std::chrono::nanoseconds leaveTimeout = std::chrono::seconds(2);

  // One report. On success notice holds the answer's notice, or nothing when it carried
  // none (an empty text is a notice).
  Error send(const Context& ctx, const std::string& action, std::optional<std::string>& notice) const;

  // Pings at once and then on the interval's beat until ctx ends, then sends one "leave"
  // when a ping succeeded during the run. OnStatus and onNotice run on the calling thread,
  // and only while ctx has not ended. Returns once the leave is done (at most leaveTimeout).
  void Run(const Context& ctx, const std::function<void(const std::string&)>& onNotice) const;
};

// 16 bytes of the secure random source as 32 lower-case hexadecimal characters.
Error token(std::string& out);

// The installation id kept in cacheDir/Orvane/online-client.id, made on first use.
Error installationID(const std::filesystem::path& cacheDir, std::string& out);

// Where New looks; empty members mean the launcher's own (the user's cache folder, the
// system's HTTPS stack).
struct NewOptions {
  std::filesystem::path cacheDir;
  std::shared_ptr<http::Transport> transport;
};

// The client for this run: id, a new session and the HTTP client. Fails when the cache folder
// cannot be found or the id cannot be read or made; the launcher then runs without presence.
Error New(const std::string& version, Client& out, const NewOptions& options = {});

}  // namespace jov::presence
