#include "sys/http_transport.h"

#include <mutex>

#include <cctype>

#include "sys/http_url.h"

namespace jov::http {

Error netError(std::string text, NetFlags flags, Error cause) {
  return Error::typed(flags, std::move(text), std::move(cause));
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

namespace {

// "Get", "Post": how a failed exchange names its method.
std::string methodWord(const std::string& method) {
  std::string w;
  for (size_t i = 0; i < method.size(); i++) {
    char c = method[i];
    w += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
  }
  return w;
}

// Headers that describe a body; they go when a redirect drops the body.
bool describesBody(std::string_view name) {
  for (std::string_view h : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"}) {
    if (equalFold(name, h)) return true;
  }
  return false;
}

}  // namespace

Error HttpClient::send(const Context& ctx, Request req, Response& resp) const {
  std::vector<Request> via;
  req.ctx = ctx;
  const std::string op = methodWord(req.method);  // failures name the method first asked for
  for (;;) {
    if (!transport) return errorf("%s \"%s\": no transport", op, req.url);
    Response r;
    if (Error e = transport->roundTrip(req, r)) return errorf("%s \"%s\": %w", op, req.url, e);
    int s = r.status;
    std::optional<std::string> loc = r.header("Location");
    bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && loc;
    if (!redirect) {
      resp = std::move(r);
      return {};
    }
    r.body->close();
    Url base, ref;
    if (parseUrl(req.url, base) || parseUrl(*loc, ref)) {
      return errorf("%s \"%s\": failed to parse Location header \"%s\"", op, req.url, *loc);
    }
    Request next = req;
    next.url = resolveUrl(base, ref).string();
    if (s != 307 && s != 308 && next.method != "GET" && next.method != "HEAD") {
      next.method = "GET";
      next.body.clear();
      std::erase_if(next.headers, [](const Header& h) { return describesBody(h.first); });
    }
    via.push_back(req);
    Error refusal;
    if (checkRedirect) {
      refusal = checkRedirect(next, via);
    } else if (via.size() >= 10) {
      refusal = errorf("stopped after 10 redirects");
    }
    if (refusal) return errorf("%s \"%s\": %w", op, next.url, refusal);
    req = std::move(next);
  }
}

Error HttpClient::get(const Context& ctx, const std::string& url, const std::vector<Header>& headers,
                      Response& resp) const {
  Request req;
  req.url = url;
  req.headers = headers;
  return send(ctx, std::move(req), resp);
}

Error HttpClient::post(const Context& ctx, const std::string& url, const std::vector<Header>& headers,
                       std::string body, Response& resp) const {
  Request req;
  req.method = "POST";
  req.url = url;
  req.headers = headers;
  req.body = std::move(body);
  return send(ctx, std::move(req), resp);
}

namespace {
class UnavailableTransport : public Transport {
 public:
  explicit UnavailableTransport(Error why) : why_(std::move(why)) {}
  Error roundTrip(const Request&, Response&) override { return why_; }

 private:
  Error why_;
};
}  // namespace

std::shared_ptr<Transport> unavailableTransport(Error why) {
  return std::make_shared<UnavailableTransport>(std::move(why));
}

namespace {

class LazyTransport : public Transport {
 public:
  explicit LazyTransport(std::function<Error(std::shared_ptr<Transport>&)> make) : make_(std::move(make)) {}
  Error roundTrip(const Request& req, Response& resp) override {
    std::shared_ptr<Transport> t;
    {
      std::lock_guard l(mu_);
      if (!made_) {
        if (Error e = make_(made_); e || !made_) made_ = unavailableTransport(e ? e : errorf("no HTTP transport"));
        make_ = nullptr;
      }
      t = made_;
    }
    return t->roundTrip(req, resp);
  }

 private:
  std::mutex mu_;
  std::function<Error(std::shared_ptr<Transport>&)> make_;
  std::shared_ptr<Transport> made_;
};

}  // namespace

std::shared_ptr<Transport> lazyTransport(std::function<Error(std::shared_ptr<Transport>& out)> make) {
  return std::make_shared<LazyTransport>(std::move(make));
}

}  // namespace jov::http
