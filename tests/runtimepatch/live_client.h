// The client of the passes over real TLS: the system's own HTTP stack, reading the manifest
// of a loopback server that answers as localhost.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtimepatch/client.h"
#include "sys/http_transport.h"

namespace jov::runtimepatch {

inline void useLiveServer(Client& c, const std::string& origin, std::chrono::nanoseconds stall) {
  Error e = http::newSystemHttpTransport({}, c.HTTP.transport);
  EXPECT_FALSE(e) << e.text();
  c.updateHost = "localhost";
  c.URL = origin + "/jovdata/version.json";
  c.StallTimeout = stall;
}

}  // namespace jov::runtimepatch
