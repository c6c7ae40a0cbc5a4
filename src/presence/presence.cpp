#include "presence/presence.h"

#include <algorithm>

#include "build_settings.h"
#include "sys/http_url.h"
#include "sys/user_dirs.h"

namespace jov::presence {

using namespace std::chrono_literals;

namespace {

const Error& errInvalidRedirectValue() {
  static const Error* e = new Error(Error::make("invalid presence redirect"));
  return *e;
}

// A redirect chain longer than this is a loop, whatever its targets.
constexpr size_t maxRedirects = 10;
constexpr size_t maxAnswerBytes = 65536;

}  // namespace

const Error& errInvalidRedirect = errInvalidRedirectValue();

std::string presenceHost() { return build::presenceHost; }

bool allowed(const std::string& url, const std::string& host) {
  http::Url u;
  if (http::parseUrl(url, u)) return false;
  // Url keeps the host as written, port included, so "host:443" and "host:" both differ.
  return u.scheme == "https" && !u.hasUser && u.hasAuthority && u.host == host;
}

bool allowed(const std::string& url) { return allowed(url, presenceHost()); }

http::HttpClient presenceHTTPClient(std::shared_ptr<http::Transport> transport, const std::string& host) {
  http::HttpClient c;
  c.transport = std::move(transport);
  c.checkRedirect = [host](const http::Request& next, const std::vector<http::Request>& via) -> Error {
    if (!allowed(next.url, host)) return errInvalidRedirect;
    if (via.size() >= maxRedirects) return errorf("stopped after %d redirects", static_cast<int>(maxRedirects));
    return {};
  };
  return c;
}

Error Client::send(const Context& ctx, const std::string& action, std::optional<std::string>& notice) const {
  notice.reset();
  if (!allowed(endpoint, host)) return Error::make("invalid presence endpoint");
  std::string body = json::encode(payload{id, session, version, action});

  // One deadline for the whole exchange, the answer's body included.
  auto [exchange, cancel] = withTimeout(ctx, timeout > 0ns ? timeout : 8s);
  struct CancelOnExit {
    std::function<void()> cancel;
    ~CancelOnExit() { cancel(); }
  } cancelOnExit{cancel};

  http::Response resp;
  std::vector<http::Header> headers = {{"Content-Type", "application/json"}, {"User-Agent", "JOVLauncher/" + version}};
  if (Error e = http.post(exchange, endpoint, headers, std::move(body), resp)) return e;
  struct CloseOnExit {
    http::Body* body;
    ~CloseOnExit() { body->close(); }
  } closeOnExit{resp.body.get()};

  if (resp.status != 200) return errorf("presence HTTP %d", resp.status);

  // One byte more than allowed tells a full answer from an oversize one.
  std::string data;
  uint8_t buf[16384];
  while (data.size() <= maxAnswerBytes) {
    size_t n = 0;
    Error e = resp.body->read(buf, std::min(sizeof buf, maxAnswerBytes + 1 - data.size()), n);
    data.append(reinterpret_cast<const char*>(buf), n);
    if (e) return e;
    if (n == 0) break;
  }
  if (data.size() > maxAnswerBytes) return Error::make("presence response too large");

  answer a;
  if (Error e = json::decode(data, a)) return e;
  if (!a.ok) return Error::make("presence rejected");
  notice = std::move(a.notice);
  return {};
}

void Client::Run(const Context& ctx, const std::function<void(const std::string&)>& onNotice) const {
  bool pinged = false;
  auto ping = [&] {
    std::optional<std::string> notice;
    Error err = send(ctx, "ping", notice);
    // Once the run is over nobody may hear about it: the window may be gone.
    if (OnStatus && !ctx.done()) OnStatus(err);
    if (err) return;
    pinged = true;
    if (notice && onNotice && !ctx.done()) onNotice(*notice);
  };

  const std::chrono::nanoseconds period = interval > 0ns ? interval : 30s;
  // The beat counts from here, so the first ping's own time does not shift it.
  const auto start = std::chrono::steady_clock::now();
  if (!ctx.done()) {
    ping();
    (void)every(ctx, period, start, ping);  // ends only with ctx; period is above zero
  }

  if (!pinged) return;
  // The run's context has ended: the leave gets a short one of its own.
  auto [leave, cancel] = withTimeout(Context::background(), leaveTimeout > 0ns ? leaveTimeout : 2s);
  std::optional<std::string> ignored;
  (void)send(leave, "leave", ignored);  // best effort: nobody is told how it went
  cancel();
}

Error New(const std::string& version, Client& out, const NewOptions& options) {
  std::filesystem::path cache = options.cacheDir;
  if (cache.empty()) {
    if (Error e = sys::userCacheDir(cache)) return e;
  }
  Client c;
  if (Error e = installationID(cache, c.id)) return e;
  if (Error e = token(c.session)) return e;
  std::shared_ptr<http::Transport> transport = options.transport;
  if (!transport) {
    if (Error e = http::newSystemHttpTransport({}, transport)) return e;
  }
  c.http = presenceHTTPClient(std::move(transport), c.host);
  c.endpoint = "https://" + c.host + "/jov_online.php";
  c.version = version;
  out = std::move(c);
  return {};
}

}  // namespace jov::presence
