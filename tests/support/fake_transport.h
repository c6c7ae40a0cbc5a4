// A scripted in-memory transport: each address answers with a queue of canned responses
// (the last one repeats), or a function picks the answer from the request; every request
// is recorded, method and body included.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sys/http_transport.h"

namespace jov::test {

struct FakeAnswer {
  int status = 200;
  std::vector<http::Header> headers;
  std::string body;
  std::optional<int64_t> length;  // declared length; default: none
  size_t perRead = 1 << 20;       // bytes handed out per read
  // After this many body bytes the body goes silent until its context ends (a stall).
  std::optional<size_t> silentAfter;
  Error failAfterBody;            // returned after the body instead of the end
  Error exchangeError;            // the exchange itself fails
};

class FakeTransport : public http::Transport {
 public:
  struct Seen {
    std::string url;
    std::vector<http::Header> headers;
    std::string method;
    std::string body;
  };

  void on(const std::string& url, std::vector<FakeAnswer> answers) {
    std::lock_guard l(mu_);
    routes_[url] = std::deque<FakeAnswer>(answers.begin(), answers.end());
  }
  // Answers every address that starts with prefix and has no route of its own.
  void onPrefix(const std::string& prefix, std::vector<FakeAnswer> answers) {
    std::lock_guard l(mu_);
    prefixes_[prefix] = std::deque<FakeAnswer>(answers.begin(), answers.end());
  }
  // Picks the answer for every request when set; nullopt leaves it to the routes.
  void onRequest(std::function<std::optional<FakeAnswer>(const http::Request&)> pick) {
    std::lock_guard l(mu_);
    pick_ = std::move(pick);
  }
  // The body of the next answer for url.
  std::string body(const std::string& url) const {
    std::lock_guard l(mu_);
    auto it = routes_.find(url);
    return it == routes_.end() ? std::string() : it->second.front().body;
  }
  std::vector<Seen> seen() const {
    std::lock_guard l(mu_);
    return seen_;
  }
  size_t count(const std::string& url) const {
    auto s = seen();
    return std::count_if(s.begin(), s.end(), [&](const Seen& x) { return x.url == url; });
  }

  Error roundTrip(const http::Request& req, http::Response& resp) override {
    FakeAnswer a;
    {
      std::lock_guard l(mu_);
      seen_.push_back({req.url, req.headers, req.method, req.body});
      if (std::optional<FakeAnswer> picked = pick_ ? pick_(req) : std::nullopt) {
        a = *picked;
      } else {
        std::deque<FakeAnswer>* q = nullptr;
        if (auto it = routes_.find(req.url); it != routes_.end()) {
          q = &it->second;
        } else {
          for (auto& [prefix, answers] : prefixes_) {
            if (req.url.compare(0, prefix.size(), prefix) == 0) q = &answers;
          }
        }
        if (!q) {
          a.status = 404;
        } else {
          a = q->front();
          if (q->size() > 1) q->pop_front();
        }
      }
    }
    if (a.exchangeError) return a.exchangeError;
    resp.status = a.status;
    resp.headers = a.headers;
    resp.contentLength = a.length;
    resp.body = std::make_unique<FakeBody>(a, req.ctx);
    return {};
  }

 private:
  class FakeBody : public http::Body {
   public:
    FakeBody(FakeAnswer a, Context ctx) : a_(std::move(a)), ctx_(std::move(ctx)) {}
    Error read(uint8_t* buf, size_t cap, size_t& n) override {
      n = 0;
      if (a_.silentAfter && pos_ >= *a_.silentAfter) {
        ctx_.wait();
        return ctx_.err();
      }
      size_t end = a_.silentAfter ? std::min(*a_.silentAfter, a_.body.size()) : a_.body.size();
      n = std::min({cap, a_.perRead, end - pos_});
      std::memcpy(buf, a_.body.data() + pos_, n);
      pos_ += n;
      if (n == 0 && a_.failAfterBody) return a_.failAfterBody;
      return {};
    }
    void close() override {}

   private:
    FakeAnswer a_;
    Context ctx_;
    size_t pos_ = 0;
  };

  mutable std::mutex mu_;
  std::map<std::string, std::deque<FakeAnswer>> routes_;
  std::map<std::string, std::deque<FakeAnswer>> prefixes_;
  std::vector<Seen> seen_;
  std::function<std::optional<FakeAnswer>(const http::Request&)> pick_;
};

}  // namespace jov::test
