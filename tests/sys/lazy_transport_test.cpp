#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sys/http_transport.h"

namespace {

using jov::Error;
using namespace jov::http;

// Answers every exchange with 204 and counts them.
class CountingTransport : public Transport {
 public:
  std::atomic<int> exchanges{0};
  Error roundTrip(const Request&, Response& resp) override {
    ++exchanges;
    resp.status = 204;
    return {};
  }
};

// The transport is made by the first exchange only, once however many threads ask at once,
// and every exchange then goes through that one.
TEST(LazyTransport, MadeOnceByTheFirstExchange) {
  auto real = std::make_shared<CountingTransport>();
  std::atomic<int> made{0};
  auto lazy = lazyTransport([&](std::shared_ptr<Transport>& out) {
    ++made;
    out = real;
    return Error{};
  });
  EXPECT_EQ(made, 0);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      Request req;
      Response resp;
      if (!lazy->roundTrip(req, resp) && resp.status == 204) ++answered;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(real->exchanges, 8);
}

// A transport that cannot be made fails every exchange with the reason, and is not tried
// again at each request.
TEST(LazyTransport, UnmadeFailsEachExchangeWithTheReason) {
  int made = 0;
  auto lazy = lazyTransport([&](std::shared_ptr<Transport>&) {
    ++made;
    return Error::make("no system HTTP stack");
  });
  for (int i = 0; i < 2; ++i) {
    Request req;
    Response resp;
    Error e = lazy->roundTrip(req, resp);
    ASSERT_TRUE(e);
    EXPECT_NE(e.text().find("no system HTTP stack"), std::string::npos) << e.text();
  }
  EXPECT_EQ(made, 1);
}

}  // namespace
