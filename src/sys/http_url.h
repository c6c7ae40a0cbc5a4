// Absolute and relative web addresses: just enough parsing to apply the update host rule,
// resolve a redirect's Location and rewrite a query.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace jov::http {

struct Url {
  std::string scheme;    // lower case; empty for a relative reference
  bool hasUser = false;  // "user@" or "user:pass@" present
  std::string user;
  bool hasAuthority = false;
  std::string host;      // as written, port included ("Example.com:8443", "[::1]:443")
  std::string path;      // as written
  bool hasQuery = false;
  std::string query;     // without "?"
  std::string fragment;  // without "#"

  bool absolute() const { return !scheme.empty(); }
  std::string hostname() const;  // host without port and brackets
  std::string port() const;      // "" when none
  std::string string() const;    // the standard text form (fragment dropped)
  // Path and query with spaces, non-ASCII bytes and other characters that an address may
  // not carry percent-escaped; escapes already there are kept.
  std::string escapedPath() const;
  std::string escapedQuery() const;
};

// Parses text; control characters, spaces in the host and a port that is not decimal fail.
Error parseUrl(std::string_view text, Url& out);

// Percent-escapes decoded ("+" stays a plus, as it does in a path).
Error unescapePath(std::string_view s, std::string& out);

// The address that ref names when found on the page at base.
Url resolveUrl(const Url& base, const Url& ref);

// The query as name/value pairs, percent-decoded. A malformed member is left out and the
// first such fault returned; the good members are all there.
Error parseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out);
// The pairs sorted by name (stable for equal names) and written percent-encoded.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

bool equalFold(std::string_view a, std::string_view b);

// The update host rule, for every address the launcher fetches: target is HTTPS, carries
// no user information and names the host and port of base, and base is HTTPS on updateHost.
bool allowedOnUpdateHost(std::string_view target, std::string_view base, std::string_view updateHost);

}  // namespace jov::http
