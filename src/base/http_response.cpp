/*
 * Parses HTTP/1.x responses from a byte stream in two stages: readResponse takes in the head line
 * by line and picks a framing, then the BodyReader it creates hands out the body. Both draw on one
 * BufferedReader, which the body holds by reference, so it must outlive the body. A body has to be
 * read to its end before another head is parsed from that stream, or the parser would start in the
 * middle of body data. Errors met while filling the buffer or reading a body are kept and returned
 * again on later calls.
 */
#include "base/http_response.h"

#include "base/text.h"

#include <algorithm>
#include <cstring>

namespace jov::http {

const Error errUnexpectedEOF = Error::make("unexpected EOF");
const Error errTooManyInterim = Error::make("too many interim HTTP responses");

namespace {

// Limits that keep a hostile or broken stream from growing the head without bound.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 1024 * 1024;
constexpr size_t kMaxHeaders = 1000;

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also matches the terminating NUL of its string, so a zero byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalFold(std::string_view a, std::string_view b) { return text::equalFoldAscii(a, b); }

// Decimal digits only, no sign, fits in int64.
bool parseLength(std::string_view s, int64_t& out) {
  // Eighteen digits stay below 10^18, under the int64 limit of about 9.2 * 10^18, so the loop
  // cannot overflow. Leading zeros count towards the 18.
  if (s.empty() || s.size() > 18) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Quotes at most 80 bytes of the offending line, with control characters turned into "?" so that
// received bytes cannot break up the message.
Error malformed(std::string_view what, std::string_view line) {
  std::string shown(line.substr(0, 80));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return errorf("malformed HTTP %s: %s", std::string(what), shown);
}

}  // namespace

Error MemoryReader::read(uint8_t* buf, size_t cap, size_t& n) {
  // Once pos_ reaches the end of the data this gives 0, which is how a Reader reports the end of
  // the stream.
  n = std::min({cap, max_, data_.size() - pos_});
  if (n) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return {};
}

// Both callers drain the buffer first, so the whole of it is free here. Calling this with a full
// buffer would ask the source for 0 bytes, and the resulting n == 0 would be taken for the end of
// the stream.
Error BufferedReader::fill() {
  if (err_) return err_;
  if (eof_) return {};
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  size_t n = 0;
  Error e = src_.read(buf_.data() + end_, buf_.size() - end_, n);
  end_ += n;
  if (e) {
    err_ = e;
    // Bytes that came with the error are still handed out first.
    return n ? Error{} : e;
  }
  if (n == 0) eof_ = true;
  return {};
}

Error BufferedReader::readLine(std::string& line, size_t maxLen, bool* eof) {
  line.clear();
  if (eof) *eof = false;
  for (;;) {
    const uint8_t* b = buf_.data() + start_;
    size_t avail = end_ - start_;
    if (const void* lf = std::memchr(b, '\n', avail)) {
      size_t len = static_cast<const uint8_t*>(lf) - b;
      // The extra 1 leaves room for a CR, which is still part of the count at this point.
      if (line.size() + len > maxLen + 1) return errorf("HTTP header line too long");
      line.append(reinterpret_cast<const char*>(b), len);
      start_ += len + 1;
      // The CR may have arrived in an earlier fill than the LF, so it is looked for in the
      // assembled line, not in the buffer. Just one is removed.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return {};
    }
    line.append(reinterpret_cast<const char*>(b), avail);
    start_ = end_;
    if (line.size() > maxLen + 1) return errorf("HTTP header line too long");
    // Checked only after the buffered bytes are used up, so complete lines received before an
    // error or the end are still delivered.
    if (eof_ || err_) {
      if (err_) return err_;
      if (line.empty() && eof) {
        *eof = true;
        return {};
      }
      return errUnexpectedEOF;
    }
    if (Error e = fill()) return e;
  }
}

Error BufferedReader::read(uint8_t* out, size_t cap, size_t& n) {
  n = 0;
  if (cap == 0) return {};
  if (start_ == end_) {
    // Large reads bypass the buffer so a body is copied once.
    if (cap >= buf_.size() && !eof_ && !err_) return src_.read(out, cap, n);
    if (Error e = fill()) return e;
    // Nothing was buffered: err_ is empty at the end of the stream, so the caller sees n == 0
    // without an error.
    if (start_ == end_) return err_;
  }
  n = std::min(cap, end_ - start_);
  std::memcpy(out, buf_.data() + start_, n);
  start_ += n;
  return {};
}

std::optional<std::string> ResponseHead::get(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

Error readResponse(BufferedReader& in, ResponseHead& head, std::unique_ptr<BodyReader>& body) {
  head = ResponseHead{};
  body.reset();
  std::string line;
  bool eof = false;
  if (Error e = in.readLine(line, kMaxLine, &eof)) return e;
  if (eof) return errUnexpectedEOF;

  // "HTTP/1.x SSS reason": the reason may be empty, and the space before it may be missing.
  std::string_view s = line;
  // The shortest valid line is 12 bytes, as in "HTTP/1.1 200": 8 for the protocol, a space, 3
  // digits. This check makes the fixed offsets below valid.
  if (s.size() < 12 || s.substr(0, 7) != "HTTP/1." || s[7] < '0' || s[7] > '9' || s[8] != ' ') {
    return malformed("status line", line);
  }
  head.protocol = std::string(s.substr(0, 8));
  std::string_view code = s.substr(9, 3);
  for (char c : code) {
    if (c < '0' || c > '9') return malformed("status code", line);
  }
  head.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  if (head.status < 100) return malformed("status code", line);
  if (s.size() > 12) {
    if (s[12] != ' ') return malformed("status line", line);
    head.reason = std::string(s.substr(13));
  }

  // Counts the status line too, but not line ends, since readLine has already removed them.
  size_t total = line.size();
  bool haveLength = false;
  int64_t length = 0;
  std::optional<std::string> transferEncoding;
  for (;;) {
    if (Error e = in.readLine(line, kMaxLine)) return e;
    if (line.empty()) break;
    total += line.size();
    if (total > kMaxHeaderBytes || head.headers.size() >= kMaxHeaders) {
      return errorf("HTTP response header too large");
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return malformed("header", line);
    std::string_view name(line.data(), colon);
    for (unsigned char c : name) {
      // A space is not a token character, so "Name : x" is refused, and so is a continuation line
      // that starts with white space.
      if (!isTokenChar(c)) return malformed("header name", line);
    }
    std::string_view value = trimOWS(std::string_view(line).substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return malformed("header value", line);
    }
    if (equalFold(name, "Content-Length")) {
      int64_t v = 0;
      if (!parseLength(value, v)) return malformed("Content-Length", line);
      // Repeats are compared as numbers: "5" followed by "05" passes, "5" followed by "6" does
      // not. A list such as "5, 5" already failed in parseLength.
      if (haveLength && v != length) return errorf("HTTP response with conflicting Content-Length");
      haveLength = true;
      length = v;
    } else if (equalFold(name, "Transfer-Encoding")) {
      if (transferEncoding) return errorf("HTTP response with several Transfer-Encoding headers");
      transferEncoding = std::string(value);
    }
    head.headers.emplace_back(std::string(name), std::string(value));
  }

  bool noBody = head.status < 200 || head.status == 204 || head.status == 304;
  BodyReader::Framing framing = BodyReader::Framing::ToEnd;
  // Transfer-Encoding wins over Content-Length: with both present the body is chunked and
  // contentLength stays unset. "identity" counts as no encoding, and a list such as "gzip,
  // chunked" is refused.
  if (transferEncoding && !equalFold(*transferEncoding, "identity")) {
    if (!equalFold(*transferEncoding, "chunked")) {
      return errorf("unsupported transfer encoding: %s", *transferEncoding);
    }
    head.chunked = true;
    framing = BodyReader::Framing::Chunked;
  } else if (haveLength) {
    head.contentLength = length;
    framing = BodyReader::Framing::Length;
  }
  // Comes last to override the framing headers: a 304 with "Content-Length: 1234" gets
  // contentLength 0, while the headers still show 1234.
  if (noBody) {
    framing = BodyReader::Framing::None;
    head.chunked = false;
    head.contentLength = 0;
  }
  // Other framings start with 0 bytes owed; for Chunked that makes the first read call nextChunk.
  body = std::make_unique<BodyReader>(in, framing, framing == BodyReader::Framing::Length ? length : 0);
  return {};
}

Error readFinalResponse(BufferedReader& in, ResponseHead& head, std::unique_ptr<BodyReader>& body) {
  for (int i = 0; i < 6; i++) {
    // An interim answer has no body, so the stream already stands at the next status line. Its
    // headers are dropped when the next pass resets head.
    if (Error e = readResponse(in, head, body)) return e;
    if (head.status >= 200) return {};
  }
  body.reset();
  return errTooManyInterim;
}

Error BodyReader::readOwed(uint8_t* buf, size_t cap, size_t& n) {
  // The minimum is taken in 64 bits, so a large left_ is not cut down where size_t is narrower.
  // Callers ensure left_ and cap are above 0, so reading 0 bytes means the stream ended early.
  size_t want = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(cap)));
  Error e = in_.read(buf, want, n);
  left_ -= static_cast<int64_t>(n);
  if (!e && n == 0) e = errUnexpectedEOF;
  if (e) sticky_ = e;
  return e;
}

Error BodyReader::nextChunk() {
  std::string line;
  if (started_) {
    // The CR LF that ends the previous chunk's data.
    if (Error e = in_.readLine(line, 4096)) return e;
    if (!line.empty()) return malformed("chunk end", line);
  }
  started_ = true;
  if (Error e = in_.readLine(line, 4096)) return e;
  std::string_view s = line;
  if (size_t semi = s.find(';'); semi != std::string_view::npos) s = s.substr(0, semi);
  s = trimOWS(s);
  // Fifteen hex digits give at most 2^60 - 1, which fits int64. "1A;x=1" loses its extension and
  // becomes 1 * 16 + 10 = 26.
  if (s.empty() || s.size() > 15) return malformed("chunk size", line);
  int64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return malformed("chunk size", line);
    v = v * 16 + d;
  }
  left_ = v;
  // A zero size ends the body. The trailer is read and discarded, so the stream is left just after
  // the message.
  if (v == 0) {
    // Trailer fields up to the empty line.
    size_t total = 0;
    for (;;) {
      if (Error e = in_.readLine(line, kMaxLine)) return e;
      if (line.empty()) break;
      total += line.size();
      if (total > kMaxHeaderBytes) return errorf("HTTP trailer too large");
    }
    done_ = true;
  }
  return {};
}

Error BodyReader::read(uint8_t* buf, size_t cap, size_t& n) {
  n = 0;
  if (sticky_) return sticky_;
  if (done_ || cap == 0) return {};
  switch (framing_) {
    case Framing::None:
      done_ = true;
      return {};
    case Framing::ToEnd: {
      Error e = in_.read(buf, cap, n);
      if (e) sticky_ = e;
      else if (n == 0) done_ = true;
      return e;
    }
    case Framing::Length: {
      // Ends without touching the stream, which may already hold the next response or stay open
      // with nothing to send.
      if (left_ == 0) {
        done_ = true;
        return {};
      }
      return readOwed(buf, cap, n);
    }
    case Framing::Chunked: {
      // A read stops at the chunk's end, and the next size line is parsed only on the following
      // call. The last chunk and trailer are therefore consumed by the read that returns n == 0.
      if (left_ == 0) {
        Error e = nextChunk();
        if (e) {
          sticky_ = e;
          return e;
        }
        if (done_) return {};
      }
      return readOwed(buf, cap, n);
    }
  }
  return {};
}

}  // namespace jov::http
