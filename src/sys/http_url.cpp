/*
 * Splits address text into its parts, joins a reference to a base, and writes the parts back as
 * text. Parsing leaves path and query undecoded; percent-escaping happens when the text is
 * written, while decoding is left to separate calls, so a decoded "/" or "&" cannot shift a
 * boundary. The host rule and the writer build on the parsed fields, with the port kept inside the
 * host. Query text can be turned into decoded pairs and such pairs into encoded text. Nothing is
 * shared between calls.
 */
#include "sys/http_url.h"

#include "base/text.h"

#include <algorithm>

namespace jov::http {

bool equalFold(std::string_view a, std::string_view b) { return text::equalFoldAscii(a, b); }

// Any parse failure means no. Hosts are compared with their ports as written, so "h" and "h:443"
// count as different; only the last test strips the port, from base, before comparing with
// updateHost.
bool allowedOnUpdateHost(std::string_view target, std::string_view base, std::string_view updateHost) {
  Url t, b;
  if (parseUrl(target, t) || parseUrl(base, b)) return false;
  if (!t.absolute() || !b.absolute()) return false;
  if (t.scheme != "https" || b.scheme != "https") return false;
  if (t.hasUser) return false;
  if (!equalFold(t.host, b.host)) return false;
  return equalFold(b.hostname(), updateHost);
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c += 32;
  }
  return s;
}

// "/a/b/../c/./d" -> "/a/c/d"; keeps a trailing "/" where the input implies a folder.
std::string removeDots(const std::string& path) {
  // Works as a stack: a plain part is pushed, ".." pops one, and ".." on an empty stack does
  // nothing, so "/../a" gives "/a".
  std::vector<std::string> out;
  size_t i = 0;
  bool abs = !path.empty() && path[0] == '/';
  std::string last;
  std::vector<std::string> parts;
  // "<=" lets a trailing "/" yield a last empty part: "/a/" splits into "", "a", "".
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  // The empty part before the leading "/" goes, or ".." could pop it; the "/" is put back when
  // joining.
  if (abs) parts.erase(parts.begin());
  for (size_t k = 0; k < parts.size(); k++) {
    const std::string& p = parts[k];
    bool lastPart = k + 1 == parts.size();
    if (p == ".") {
      if (lastPart) out.push_back("");
    } else if (p == "..") {
      if (!out.empty()) out.pop_back();
      // The empty part makes the join end in "/": "/a/b/.." becomes "/a/".
      if (lastPart) out.push_back("");
    } else {
      out.push_back(p);
    }
  }
  std::string r = abs ? "/" : "";
  for (size_t k = 0; k < out.size(); k++) {
    if (k) r += '/';
    r += out[k];
  }
  return r;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-escapes decoded; in a query "+" also stands for a space.
Error unescape(std::string_view s, std::string& out, bool plusIsSpace = true) {
  // On a bad escape out keeps what was decoded up to that point, so callers must check the error
  // first.
  out.clear();
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%') {
      int a = i + 2 < s.size() ? hexval(s[i + 1]) : -1;
      int b = i + 2 < s.size() ? hexval(s[i + 2]) : -1;
      if (a < 0 || b < 0) return errorf("invalid URL escape %s", std::string(s.substr(i, 3)));
      out += static_cast<char>(a * 16 + b);
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return {};
}

std::string queryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  // Unsigned, so that a byte of 0x80 or more gives an index from 0 to 15 after the shift.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

// Escapes what may not stand as it is in a path (inQuery false) or a query: spaces, control
// and non-ASCII bytes and the few printable characters that no address may carry. Escapes
// already present are kept, so an address in standard form comes back unchanged.
std::string escapeLoose(std::string_view s, bool inQuery) {
  static const char* hex = "0123456789ABCDEF";
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos ||
                 (inQuery && c == '?');
    // A "%" stands only before two hex digits, otherwise it becomes "%25": "a b%20%zz" gives
    // "a%20b%20%25zz".
    if (c == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) plain = true;
    if (plain) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

}  // namespace

Error unescapePath(std::string_view s, std::string& out) { return unescape(s, out, false); }

std::string Url::escapedPath() const { return escapeLoose(path, false); }
std::string Url::escapedQuery() const { return escapeLoose(query, true); }

std::string Url::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t e = h.find(']');
    // For "[::1]:443" e is 4, so three characters are taken: "::1".
    return std::string(h.substr(1, e == std::string_view::npos ? std::string_view::npos : e - 1));
  }
  size_t c = h.rfind(':');
  if (c != std::string_view::npos) h = h.substr(0, c);
  return std::string(h);
}

std::string Url::port() const {
  size_t b = host.rfind(']');
  size_t c = host.rfind(':');
  // A last colon before "]" belongs to the IPv6 address: "[::1]" has no port.
  if (c == std::string::npos || (b != std::string::npos && c < b)) return "";
  return host.substr(c + 1);
}

std::string Url::string() const {
  std::string r;
  if (!scheme.empty()) r += scheme + ":";
  if (hasAuthority || !host.empty()) {
    r += "//";
    if (hasUser) r += user + "@";
    r += host;
  }
  bool authority = hasAuthority || !host.empty();
  // Without this "/" the path would run into the host: "h" and "a" would read as "ha".
  if (!path.empty() && path[0] != '/' && authority) r += "/";
  // Without an authority a path starting "//" would be read back as a host name; "/." in
  // front keeps it a path (the dot segment means nothing).
  if (!authority && path.starts_with("//")) r += "/.";
  r += escapedPath();
  if (hasQuery) r += "?" + escapedQuery();
  return r;
}

Error parseUrl(std::string_view text, Url& out) {
  out = Url{};
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return errorf("net/url: invalid control character in URL");
  }
  std::string_view rest = text;
  // The fragment is cut first, so a "?" or ":" inside it is not taken for a delimiter.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    out.fragment = std::string(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  size_t i = 0;
  if (!rest.empty() && ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z')) {
    while (i < rest.size()) {
      char c = rest[i];
      bool ok = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                c == '-' || c == '.';
      if (!ok) break;
      i++;
    }
    // If the scan stopped at another character, rest is untouched: "a/b:c" stays a path. "h:80"
    // does parse as scheme "h" with path "80".
    if (i < rest.size() && rest[i] == ':') {
      out.scheme = lower(std::string(rest.substr(0, i)));
      rest = rest.substr(i + 1);
    }
  } else if (!rest.empty() && rest[0] == ':') {
    return errorf("missing protocol scheme");
  }
  // Cut before the authority is read, so "//h?x=/a" ends its host at "h".
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    out.hasQuery = true;
    out.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    out.hasAuthority = true;
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" divides, so "a@b@h" has user "a@b" and host "h".
    if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
      out.hasUser = true;
      out.user = std::string(auth.substr(0, at));
      auth = auth.substr(at + 1);
    }
    for (char c : auth) {
      if (c == ' ' || c == '%' || c == '\\' || c == '"' || c == '<' || c == '>' || c == '^' ||
          c == '`' || c == '{' || c == '|' || c == '}') {
        return errorf("invalid character in host name");
      }
    }
    out.host = std::string(auth);
    std::string port = out.port();
    // port() looks only after the last colon; without this check "h:x:2" would pass on its "2".
    if (auth.find(':') != std::string_view::npos && (auth.empty() || auth[0] != '[')) {
      if (auth.find(':') != auth.rfind(':')) return errorf("invalid port in host");
    }
    for (char c : port) {
      if (c < '0' || c > '9') return errorf("invalid port \"%s\" after host", ":" + port);
    }
  }
  out.path = std::string(rest);
  return {};
}

Url resolveUrl(const Url& base, const Url& ref) {
  Url r;
  if (ref.absolute()) {
    r = ref;
    r.path = removeDots(r.path);
    return r;
  }
  r.scheme = base.scheme;
  if (ref.hasAuthority) {
    r.hasAuthority = true;
    r.hasUser = ref.hasUser;
    r.user = ref.user;
    r.host = ref.host;
    r.path = removeDots(ref.path);
    r.hasQuery = ref.hasQuery;
    r.query = ref.query;
    return r;
  }
  r.hasAuthority = base.hasAuthority;
  r.hasUser = base.hasUser;
  r.user = base.user;
  r.host = base.host;
  // An empty path means the same page: "?x=1" replaces only the query, and an empty reference
  // keeps the base's query too.
  if (ref.path.empty()) {
    r.path = base.path;
    r.hasQuery = ref.hasQuery ? true : base.hasQuery;
    r.query = ref.hasQuery ? ref.query : base.query;
    return r;
  }
  if (ref.path[0] == '/') {
    r.path = removeDots(ref.path);
  } else {
    // With base "/a/b/c" and "../d", dir is "/a/b/" and the result "/a/d". If base has no "/",
    // rfind gives npos, which plus 1 wraps to 0 and leaves dir empty.
    std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
    if (dir.empty()) dir = "/";
    r.path = removeDots(dir + ref.path);
  }
  // Once ref has a path, the base's query is dropped even if ref has none.
  r.hasQuery = ref.hasQuery;
  r.query = ref.query;
  return r;
}

Error parseQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  Error first;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    if (part.find(';') != std::string_view::npos) {
      if (!first) first = errorf("invalid semicolon separator in query");
      continue;
    }
    size_t eq = part.find('=');
    std::string k, v;
    Error e = unescape(part.substr(0, eq), k);
    // A member without "=" gets an empty value; npos + 1 would wrap to 0 and decode the name again
    // as the value.
    if (!e && eq != std::string_view::npos) e = unescape(part.substr(eq + 1), v);
    if (e) {
      if (!first) first = e;
      continue;
    }
    out.emplace_back(std::move(k), std::move(v));
  }
  return first;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string r;
  for (const auto& [k, v] : pairs) {
    // Even an empty pair writes "=", so r is empty only before the first pair.
    if (!r.empty()) r += '&';
    r += queryEscape(k) + "=" + queryEscape(v);
  }
  return r;
}

}  // namespace jov::http
