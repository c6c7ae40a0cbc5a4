// Web addresses from outside (manifest "patch" members, redirect targets): parsing never
// breaks, the standard form is a fixed point, a query written back reads the same, and a
// redirect resolved against the update address parses again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <algorithm>
#include <vector>

#include "sys/http_url.h"

using namespace jov::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Url u;
  if (!parseUrl(text, u)) {
    std::string once = u.string();
    Url again;
    if (parseUrl(once, again)) __builtin_trap();
    if (again.string() != once) __builtin_trap();
    if (again.hostname() != u.hostname() || again.port() != u.port()) __builtin_trap();
    // What a redirect to this address resolves to from the update address.
    Url base;
    if (parseUrl("https://localhost:8443/jovdata/patch/JOV.zip?t=1", base)) __builtin_trap();
    Url target = resolveUrl(base, u);
    Url reparsed;
    if (parseUrl(target.string(), reparsed)) __builtin_trap();
  }
  std::vector<std::pair<std::string, std::string>> pairs, back;
  (void)parseQuery(text, pairs);
  std::string written = encodeQuery(pairs);
  if (parseQuery(written, back)) __builtin_trap();
  std::vector<std::pair<std::string, std::string>> sorted = pairs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (back != sorted) __builtin_trap();
  return 0;
}
