// HTTP/1.1 response reading over a plain byte stream.
//
// The system download tool prints the raw exchange (status line, headers, body exactly as
// received) on its standard output; this parser turns that stream back into a status, the
// headers and a body framed by Content-Length, chunked encoding or the end of the stream.
// It knows nothing about the operating system, so it is fuzzed natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace jov::http {

// The end of a stream that came before the framing said the message was complete.
extern const Error errUnexpectedEOF;
// Six interim (1xx) answers in a row: the exchange is given up whatever else happened.
extern const Error errTooManyInterim;

// A readable byte stream. read() fills up to cap bytes and sets n; n == 0 without an error
// means the end of the stream. An error may come with n > 0 (those bytes are valid).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Error read(uint8_t* buf, size_t cap, size_t& n) = 0;
};

// A reader over bytes held in memory (tests, fuzzing).
class MemoryReader : public Reader {
 public:
  explicit MemoryReader(std::string data, size_t maxPerRead = SIZE_MAX)
      : data_(std::move(data)), max_(maxPerRead) {}
  Error read(uint8_t* buf, size_t cap, size_t& n) override;

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t max_;
};

// A buffering layer: line reads for the header block, plain reads for the body.
class BufferedReader {
 public:
  BufferedReader(Reader& src, size_t size = 4096) : src_(src), buf_(size) {}
  // One line without its CR LF (a bare LF is accepted too). A line longer than maxLen is
  // an error; the end of the stream before a line feed is errUnexpectedEOF (or, when nothing
  // at all was read, eof is set and no error is returned).
  Error readLine(std::string& line, size_t maxLen, bool* eof = nullptr);
  Error read(uint8_t* out, size_t cap, size_t& n);

 private:
  Error fill();
  Reader& src_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  Error err_;
};

using Header = std::pair<std::string, std::string>;

struct ResponseHead {
  int status = 0;
  std::string reason;
  std::string protocol;           // "HTTP/1.1"
  std::vector<Header> headers;    // in the order received, names as sent
  std::optional<int64_t> contentLength;  // declared and used for framing
  bool chunked = false;

  // The first value of a header, names compared without regard to case.
  std::optional<std::string> get(std::string_view name) const;
};

// The body of one response, framed as its head says. read() gives n == 0 at the end of the
// body; a stream that ends early gives errUnexpectedEOF.
class BodyReader : public Reader {
 public:
  enum class Framing { None, Length, Chunked, ToEnd };
  BodyReader(BufferedReader& in, Framing framing, int64_t length)
      : in_(in), framing_(framing), left_(length) {}
  Error read(uint8_t* buf, size_t cap, size_t& n) override;

 private:
  Error nextChunk();
  // Up to cap bytes of the left_ still owed; the stream ending first is errUnexpectedEOF.
  Error readOwed(uint8_t* buf, size_t cap, size_t& n);
  BufferedReader& in_;
  Framing framing_;
  int64_t left_;  // Length: bytes left; Chunked: bytes left in the current chunk
  bool started_ = false;
  bool done_ = false;
  Error sticky_;
};

// Reads one response head from in and sets up its body. Responses 1xx, 204 and 304 have no
// body. Parse errors are plain errors (errUnexpectedEOF when the stream ends inside the head).
Error readResponse(BufferedReader& in, ResponseHead& head, std::unique_ptr<BodyReader>& body);

// Reads responses until one that is not an interim (1xx) answer, at most 6 in all; the
// sixth being interim too gives "too many interim HTTP responses".
Error readFinalResponse(BufferedReader& in, ResponseHead& head, std::unique_ptr<BodyReader>& body);

}  // namespace jov::http
