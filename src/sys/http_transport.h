// HTTP GET and POST over a pluggable transport, with a redirect rule decided by the caller.
//
// A Transport performs one exchange and hands every answer back as it came, redirects
// included; HttpClient follows redirects itself so that each caller can decide which ones are
// acceptable. Cancelling the request's context aborts the exchange at once and makes a pending
// body read fail with the context's error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http_response.h"

namespace jov::http {

// Payload of transport failures that can say whether they were a time-out or a passing
// condition worth another try.
struct NetFlags {
  bool timeout = false;
  bool temporary = false;
};
// A transport failure with those answers.
Error netError(std::string text, NetFlags flags, Error cause = {});

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent as it is (with its length); empty: no body
  Context ctx = Context::background();
};

// The body of a response. read() as Reader (n == 0: the end); close() may be called more
// than once and from another thread than a pending read.
class Body : public Reader {
 public:
  virtual void close() = 0;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;
  std::optional<int64_t> contentLength;
  std::unique_ptr<Body> body;  // never null for a successful exchange
  std::optional<std::string> header(std::string_view name) const;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Error roundTrip(const Request& req, Response& resp) = 0;
};

// Decides whether the redirect to next is followed; via holds the requests made so far in
// the chain, the first one first. An error ends the exchange.
using RedirectRule = std::function<Error(const Request& next, const std::vector<Request>& via)>;

struct HttpClient {
  std::shared_ptr<Transport> transport;
  RedirectRule checkRedirect;  // empty: at most 10 redirects

  // Sends req under ctx (req.ctx is ignored), following 301, 302, 303, 307 and 308 answers
  // that carry a Location as the rule allows. 307 and 308 repeat the method and the body;
  // 301, 302 and 303 go on as a GET without the body and without the headers that describe
  // one (Content-Type and the like). A failure or refusal is returned as
  // `Get "<url>": <error>` with the method first asked for ("Post" and so on).
  Error send(const Context& ctx, Request req, Response& resp) const;
  Error get(const Context& ctx, const std::string& url, const std::vector<Header>& headers,
            Response& resp) const;
  Error post(const Context& ctx, const std::string& url, const std::vector<Header>& headers,
             std::string body, Response& resp) const;
};

// A transport over the system's HTTP stack (WinHTTP) with the system proxy settings and
// certificate validation. Windows only; elsewhere it fails.
struct SystemTransportOptions {
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds tlsHandshakeTimeout{15000};
  std::chrono::milliseconds responseHeaderTimeout{20000};
};
Error newSystemHttpTransport(const SystemTransportOptions& options, std::shared_ptr<Transport>& out);

// A transport whose every exchange fails with why: what a client holds when no real one
// could be made, so the reason reaches whoever asks instead of being lost at start-up.
std::shared_ptr<Transport> unavailableTransport(Error why);

// A transport made by make on its first exchange, from whichever thread asks first, and
// used for every exchange after; one that cannot be made fails each exchange with why.
// The system's HTTP stack is loaded this way by the first request, on a background task,
// rather than before the window's first paint.
std::shared_ptr<Transport> lazyTransport(std::function<Error(std::shared_ptr<Transport>& out)> make);

}  // namespace jov::http
