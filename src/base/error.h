// Errors are values. An Error is either absent (no error) or a shared, immutable node
// that carries the text shown to the user and, optionally:
//   - an identity that survives wrapping (every node is its own identity, so a global
//     Error works as a sentinel: is(err, errGameWindowTimeout));
//   - a typed payload (as<httpStatusError>(err)) for errors that carry data;
//   - a system error code (hasSystemCode(err, 740));
//   - wrapped causes (from %w) and joined siblings (join()).
// Copying an Error copies a pointer.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace jov {

class Error;

namespace detail {
struct ErrorNode {
  std::string text;
  std::vector<Error> causes;  // wrapped with %w
  bool joined = false;        // causes are siblings of a join, not wrapped causes
  bool hasCode = false;
  uint32_t code = 0;
  std::any payload;           // typed error data, see Error::typed / as<T>
};
}  // namespace detail

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A new error with its own identity.
  static Error make(std::string text);
  // A new error carrying an operating system error code (GetLastError, errno, ...).
  static Error system(uint32_t code, std::string text);
  // A new error carrying a typed payload that as<T>() finds again, also when wrapped.
  template <class T>
  static Error typed(T value, std::string text, Error cause = {}) {
    auto n = std::make_shared<detail::ErrorNode>();
    n->text = std::move(text);
    n->payload = std::move(value);
    if (cause) n->causes.push_back(std::move(cause));
    return Error(std::move(n));
  }
  // A new error that wraps cause under its own text.
  static Error wrap(std::string text, Error cause);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The text shown to the user; "<nil>" for an absent error.
  std::string text() const;
  // Wrapped causes (or joined siblings).
  const std::vector<Error>& causes() const;
  bool isJoin() const { return node_ && node_->joined; }
  bool hasCode() const { return node_ && node_->hasCode; }
  uint32_t code() const { return node_ ? node_->code : 0; }
  const std::any* payload() const { return node_ ? &node_->payload : nullptr; }

  // Identity: the same node.
  bool same(const Error& other) const { return node_ == other.node_; }

  explicit Error(std::shared_ptr<const detail::ErrorNode> n) : node_(std::move(n)) {}

 private:
  std::shared_ptr<const detail::ErrorNode> node_;
};

// Joins errors into one whose text is theirs separated by line feeds. Absent errors are
// dropped; when none is left the result is absent; a single one is returned as it is.
Error join(const std::vector<Error>& errs);
template <class... E>
Error join(const Error& a, const E&... rest) {
  return join(std::vector<Error>{a, rest...});
}

// True when target appears anywhere in err's chain of causes and joined siblings.
bool is(const Error& err, const Error& target);

// The first payload of type T in err's chain, or null.
template <class T>
const T* as(const Error& err) {
  if (!err) return nullptr;
  if (const std::any* p = err.payload(); p && p->has_value()) {
    if (const T* v = std::any_cast<T>(p)) return v;
  }
  for (const Error& c : err.causes()) {
    if (const T* v = as<T>(c)) return v;
  }
  return nullptr;
}

// True when some error in the chain carries this system code.
bool hasSystemCode(const Error& err, uint32_t code);
// The first system code in the chain, or 0.
uint32_t systemCode(const Error& err);

// One argument of format()/errorf(): a text, an integer, a floating value, a boolean or
// an error.
class FmtArg {
 public:
  enum class Kind { Text, Int, Uint, Float, Bool, Err };
  FmtArg(std::string_view s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Text), text_(s) {}
  FmtArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}
  FmtArg(bool b) : kind_(Kind::Bool), i_(b) {}
  FmtArg(int v) : kind_(Kind::Int), i_(v) {}
  FmtArg(long v) : kind_(Kind::Int), i_(v) {}
  FmtArg(long long v) : kind_(Kind::Int), i_(v) {}
  FmtArg(unsigned v) : kind_(Kind::Uint), u_(v) {}
  FmtArg(unsigned long v) : kind_(Kind::Uint), u_(v) {}
  FmtArg(unsigned long long v) : kind_(Kind::Uint), u_(v) {}
  FmtArg(double v) : kind_(Kind::Float), f_(v) {}
  FmtArg(const Error& e) : kind_(Kind::Err), err_(e) {}

  Kind kind() const { return kind_; }
  const std::string& textValue() const { return text_; }
  long long intValue() const { return i_; }
  unsigned long long uintValue() const { return u_; }
  double floatValue() const { return f_; }
  const Error& errorValue() const { return err_; }

 private:
  Kind kind_;
  std::string text_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double f_ = 0;
  Error err_;
};

// Formats with the verbs %s (text), %d (integer), %v (default form; an absent error is
// "<nil>"), %w (an error's text), %.Nf (fixed point, N digits, correctly rounded,
// identical in every build) and %%. A verb without an argument prints "%!v(MISSING)".
std::string format(std::string_view fmt, const std::vector<FmtArg>& args);
template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  return format(fmt, std::vector<FmtArg>{FmtArg(args)...});
}

// A new error with the formatted text; every error given for a %w is kept as a cause.
Error errorf(std::string_view fmt, const std::vector<FmtArg>& args);
template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  return errorf(fmt, std::vector<FmtArg>{FmtArg(args)...});
}

// Fixed-point text of v with the given number of decimals, rounded to nearest with ties
// to even on the exact binary value (as C's printf in the C locale). Independent of the C
// runtime, so both builds print the same digits.
std::string formatFixed(double v, int decimals);

}  // namespace jov
