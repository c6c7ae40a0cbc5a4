#include "runtimepatch/client.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"
#include "base/scope_exit.h"
#include "build_settings.h"
#include "runtimepatch/partial.h"
#include "sys/http_url.h"
#include "sys/support_log.h"

namespace jov::runtimepatch {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Error& errUnexpectedEOF = http::errUnexpectedEOF;
const Error errResumeRefused = Error::make("ส่วนที่ดาวน์โหลดต่อไม่ตรงกับไฟล์เดิม");

namespace {

constexpr int64_t kManifestLimit = 65536;
constexpr size_t kReadSize = 1u << 20;
constexpr auto kProgressEvery = 150ms;

const char* const kOversize = "ไฟล์อัปเดตใหญ่เกินกำหนด";
const char* const kRedirectRefused = "ไม่อนุญาต redirect ของแพตช์";

std::chrono::nanoseconds orDefault(std::chrono::nanoseconds d, std::chrono::nanoseconds def) {
  return d.count() > 0 ? d : def;
}

// Restartable one-shot timer on its own thread: when it runs out it calls fire once.
class StallTimer {
 public:
  StallTimer(std::chrono::nanoseconds d, std::function<void()> fire)
      : d_(d), fire_(std::move(fire)), due_(Clock::now() + d), thread_([this] { run(); }) {}
  ~StallTimer() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void restart() {
    std::lock_guard l(mu_);
    due_ = Clock::now() + d_;
  }

 private:
  void run() {
    std::unique_lock l(mu_);
    while (!stop_) {
      Clock::time_point due = due_;
      if (cv_.wait_until(l, due, [&] { return stop_ || due_ != due; })) continue;
      if (Clock::now() >= due_) {
        l.unlock();
        fire_();
        return;
      }
    }
  }
  std::chrono::nanoseconds d_;
  std::function<void()> fire_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point due_;
  bool stop_ = false;
  std::thread thread_;  // last: starts after the fields it reads
};

std::string_view withoutByteOrderMark(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

}  // namespace

bool manifestBody(std::string_view body) {
  // The same white space as every other reader of the launcher; the strict JSON reader
  // decides the rest, with text that must be well-formed UTF-8 throughout.
  std::string_view s = text::trimSpace(withoutByteOrderMark(body));
  return s.starts_with('{') && !json::check(s, json::CheckOptions{.wellFormedUtf8 = true});
}

Error newHttpStatusError(int status) {
  return Error::typed(httpStatusError{status}, format("HTTP %d", status));
}

Error newTransferStalledError() {
  // A stall is a time-out and worth another attempt, like the transports' own time-outs.
  return Error::typed(transferStalledError{}, "การเชื่อมต่อหยุดส่งข้อมูล",
                      http::netError("stalled", http::NetFlags{true, true}));
}

std::string downloadErrorText(const Error& cause) {
  if (const httpStatusError* h = as<httpStatusError>(cause)) {
    return format("ดาวน์โหลดแพตช์ไม่สำเร็จ (HTTP %d)\nกรุณาตรวจสอบไฟล์แพตช์บนโฮสต์แล้วลองใหม่", h->status);
  }
  return "ดาวน์โหลดแพตช์ไม่สำเร็จ การเชื่อมต่อช้าหรือขาดช่วง\n"
         "ยังไม่ได้เปลี่ยนไฟล์เกม กรุณาตรวจสอบอินเทอร์เน็ตแล้วกดเริ่มเกมอีกครั้ง";
}

Error newDownloadError(Error cause) {
  std::string text = downloadErrorText(cause);
  return Error::typed(downloadError{cause}, std::move(text), cause);
}

bool safeURL(const std::string& target, const std::string& base, const std::string& updateHost) {
  return http::allowedOnUpdateHost(target, base, updateHost);
}

std::string manifestURL(const std::string& updateHost) { return "https://" + updateHost + "/jovdata/version.json"; }

Error refusedURLError(const std::string& updateHost) { return Error::make("URL อัปเดตต้องเป็น HTTPS ของ " + updateHost); }

std::string Client::allowedHost() const { return updateHost.empty() ? std::string(build::updateHost) : updateHost; }

bool safeURL(const std::string& target, const std::string& base) {
  return safeURL(target, base, build::updateHost);
}

bool retryDownload(const Error& err) {
  if (const httpStatusError* h = as<httpStatusError>(err)) {
    return h->status == 408 || h->status == 429 || h->status >= 500;
  }
  if (is(err, errUnexpectedEOF) || is(err, errResumeRefused)) return true;
  if (const http::NetFlags* f = as<http::NetFlags>(err)) return f->timeout || f->temporary;
  return false;
}

std::string artifactName(const std::string& address) {
  http::Url u;
  if (http::parseUrl(address, u)) return "แพตช์ JOV";
  std::string p = u.path;
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return "/";
  size_t s = p.rfind('/');
  std::string name = s == std::string::npos ? p : p.substr(s + 1);
  // Shown to the player: "JOV%20patch.zip" reads as "JOV patch.zip". A name whose escapes
  // do not decode to text stays as written.
  std::string decoded;
  if (http::unescapePath(name, decoded) || !validUtf8(decoded) ||
      decoded.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return name;
  }
  return decoded;
}

void Client::ReportServerStatus(const std::string& service, const Error& err) const {
  if (OnServerStatus) OnServerStatus(service, err);
}

namespace {

// Reports progress at most every kProgressEvery, and always the first time and when the
// total reaches the limit.
class ProgressGate {
 public:
  ProgressGate(std::function<void(int64_t)> report, int64_t limit) : report_(std::move(report)), limit_(limit) {}
  void operator()(int64_t total) {
    if (!report_) return;
    Clock::time_point now = Clock::now();
    if (!reported_ || now - last_ >= kProgressEvery || total == limit_) {
      report_(total);
      reported_ = true;
      last_ = now;
    }
  }

 private:
  std::function<void(int64_t)> report_;
  int64_t limit_;
  bool reported_ = false;
  Clock::time_point last_;
};

// One GET under the client's rules: the address rule, the client's two headers and any the
// caller adds, the redirect rule, and a child context that ends with the exchange. The
// response's body is closed when the exchange goes.
class Exchange {
 public:
  Exchange(const Client& c, const Context& ctx) : c_(c) { std::tie(ctx_, cancel_) = withCancel(ctx); }
  ~Exchange() {
    if (resp.body) resp.body->close();
    cancel_();
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Error send(const std::string& address, const std::vector<http::Header>& extra) {
    const std::string host = c_.allowedHost();
    if (!safeURL(address, c_.URL, host)) return refusedURLError(host);
    http::HttpClient hc = c_.HTTP;
    const std::string base = c_.URL;
    hc.checkRedirect = [base, host](const http::Request& next, const std::vector<http::Request>& via) -> Error {
      if (via.size() < 5 && safeURL(next.url, base, host)) return {};
      return Error::make(kRedirectRefused);
    };
    std::vector<http::Header> headers{{"Cache-Control", "no-cache"}, {"User-Agent", "JOVLauncher/1.0"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return hc.get(ctx_, address, headers, resp);
  }

  // Reads the body to its end and hands each piece to take, reading never more than
  // limit + 1 bytes in all. A piece that goes past limit is not handed on: the result is
  // then "ไฟล์อัปเดตใหญ่เกินกำหนด" and tooLong is set. A body that ends short of its declared
  // length gives errUnexpectedEOF, one that goes silent for the stall time a
  // transferStalledError.
  Error read(int64_t limit, const std::function<void(std::span<const uint8_t>)>& take, bool& tooLong) {
    tooLong = false;
    std::atomic<bool> stalled{false};
    std::function<void()> cancelChild = cancel_;
    StallTimer timer(orDefault(c_.StallTimeout, 45s), [&stalled, cancelChild] {
      stalled = true;
      cancelChild();
    });
    const std::optional<int64_t> declared = resp.contentLength;
    // Large reads for a download; a small answer of known length (the manifest) needs no
    // more than its length and the read that finds its end.
    size_t bufSize = kReadSize;
    if (declared && *declared >= 0 && *declared < static_cast<int64_t>(kReadSize))
      bufSize = std::max<size_t>(static_cast<size_t>(*declared) + 1, 4096);
    std::vector<uint8_t> buf(bufSize);
    int64_t total = 0;
    for (;;) {
      size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit + 1 - total));
      size_t n = 0;
      Error e = resp.body->read(buf.data(), want, n);
      if (n > 0) {
        timer.restart();
        total += static_cast<int64_t>(n);
        if (total > limit) {
          tooLong = true;
          return Error::make(kOversize);
        }
        take(std::span<const uint8_t>(buf.data(), n));
      }
      if (e) return stalled ? newTransferStalledError() : e;
      if (n == 0) {
        if (stalled) return newTransferStalledError();
        if (declared && *declared != total) return errUnexpectedEOF;
        return {};
      }
    }
  }

  http::Response resp;

 private:
  const Client& c_;
  Context ctx_;
  std::function<void()> cancel_;
};

}  // namespace

Error Client::request(const Context& ctx, const std::string& address, int64_t limit,
                      const std::function<void(int64_t)>& progress, std::vector<uint8_t>& out) const {
  out.clear();
  Exchange x(*this, ctx);
  if (Error e = x.send(address, {})) return e;
  if (x.resp.status != 200) return newHttpStatusError(x.resp.status);
  const std::optional<int64_t> declared = x.resp.contentLength;
  if (declared && *declared > limit) return Error::make(kOversize);
  if (declared && *declared > 0) out.reserve(static_cast<size_t>(*declared));
  ProgressGate gate(progress, limit);
  bool tooLong = false;
  Error e = x.read(limit, [&](std::span<const uint8_t> piece) {
    out.insert(out.end(), piece.begin(), piece.end());
    gate(static_cast<int64_t>(out.size()));
  }, tooLong);
  if (e) return e;
  if (progress) progress(static_cast<int64_t>(out.size()));
  return {};
}

Error Client::ReadManifest(const Context& ctx, const std::string& address, std::vector<uint8_t>& out) const {
  auto [dctx, cancel] = withTimeout(ctx, orDefault(ManifestTimeout, 15s));
  Error e = request(dctx, address, kManifestLimit, nullptr, out);
  cancel();
  if (e) return e;
  std::string_view body(reinterpret_cast<const char*>(out.data()), out.size());
  if (manifestBody(body)) return {};
  const bool html = text::trimSpace(withoutByteOrderMark(body)).starts_with('<');
  out.clear();
  if (html) {
    return Error::make("เซิร์ฟเวอร์ส่งหน้าเว็บแทนข้อมูลอัปเดต กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา");
  }
  return Error::make("ข้อมูลอัปเดตจากเซิร์ฟเวอร์ไม่สมบูรณ์ กรุณาลองใหม่ภายหลัง หรือติดต่อทีมงานหากยังพบปัญหา");
}

namespace {

// One download across its attempts: the bytes so far, the validator they came under, and
// the part on the disk that mirrors them while keeping is set.
class Download {
 public:
  Download(const Client& c, const StatusFunc& status, const Artifact& a, std::vector<uint8_t>& out,
           PartialDownload* part)
      : c_(c), status_(status), a_(a), out_(out), part_(part), name_(artifactName(a.URL)) {
    // One buffer of the announced size for the whole download, never grown step by step.
    if (a.Size > 0 && a.Size <= maxPackageBytes) out_.reserve(static_cast<size_t>(a.Size));
  }

  // Goes on from what an earlier pass kept.
  void resume() {
    if (!part_) return;
    part_->resume(a_, out_, validator_);
    keeping_ = !out_.empty();
    joined_ = !out_.empty();
  }

  // Did the bytes so far come in more than one piece (a kept part, a 206 that went on
  // from earlier bytes)? Only then can a wrong join be the reason they fail the digest.
  bool joined() const { return joined_; }

  int64_t have() const { return static_cast<int64_t>(out_.size()); }

  // One try: from byte 0, or from where the bytes so far end.
  Error once(const Context& ctx, int attempt) {
    const int64_t from = have();
    const Clock::time_point start = Clock::now();
    int64_t fresh = 0;  // this try's own bytes, which its rate counts
    if (c_.OnDownload) c_.OnDownload(DownloadProgress{name_, from, a_.Size, 0, attempt});
    // A whole part from an earlier pass: nothing to ask for; the checks decide.
    if (from == a_.Size) return {};
    auto report = [&](int64_t n) {
      if (c_.OnDownload) {
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        c_.OnDownload(DownloadProgress{name_, n, a_.Size, secs > 0 ? static_cast<double>(fresh) / secs : 0, attempt});
      }
      if (status_) {
        double f = a_.Size > 0 ? std::min(1.0, static_cast<double>(n) / static_cast<double>(a_.Size)) : 1.0;
        status_(format("ดาวน์โหลดแพตช์ %.0f%%", 100 * f), downloadStageProgress(f));
      }
    };

    std::vector<http::Header> extra;
    if (from > 0) {
      extra = {{"Range", format("bytes=%d-", static_cast<long long>(from))}, {"If-Range", validator_}};
    }
    Exchange x(c_, ctx);
    if (Error e = x.send(a_.URL, extra)) return e;
    const http::Response& resp = x.resp;
    int64_t limit = a_.Size;
    if (resp.status == 206) {
      std::optional<std::string> range = resp.header("Content-Range");
      if (from == 0 || !range || !continuesAt(*range, from, a_.Size) ||
          (resp.contentLength && *resp.contentLength != a_.Size - from)) {
        forget();
        return errResumeRefused;
      }
      limit = a_.Size - from;
      joined_ = true;
    } else if (resp.status == 416 && from > 0) {
      forget();
      return errResumeRefused;
    } else if (resp.status != 200) {
      return newHttpStatusError(resp.status);
    } else {
      // The whole file: the first answer, or the server ignored the range or has another
      // file now (If-Range did not match). It starts over in this same try.
      out_.clear();
      joined_ = false;
      if (resp.contentLength && *resp.contentLength > a_.Size) {
        forget();
        return Error::make(kOversize);
      }
      validator_ = resumeValidator(resp);
      begin();
    }

    ProgressGate gate(report, a_.Size);
    bool tooLong = false;
    Error e = x.read(limit, [&](std::span<const uint8_t> piece) {
      out_.insert(out_.end(), piece.begin(), piece.end());
      fresh += static_cast<int64_t>(piece.size());
      keep(piece);
      gate(have());
    }, tooLong);
    if (tooLong) {
      forget();
      return resp.status == 206 ? errResumeRefused : e;
    }
    if (e) return e;
    report(have());
    if (have() != a_.Size) return errUnexpectedEOF;
    return {};
  }

  // Can the next try go on from the bytes so far?
  bool resumable() const { return !validator_.empty(); }

  // Throws the bytes so far away, on the disk too: the next try starts from byte 0.
  void forget() {
    out_.clear();
    validator_.clear();
    joined_ = false;
    if (part_) part_->discard();
    keeping_ = false;
  }

  // The end of a try: what the part holds goes to the disk.
  void sync() {
    // A part that cannot be flushed is given up; the download goes on in memory.
    if (keeping_ && part_->sync()) giveUpPart();
  }

 private:
  // A new part on the disk for the bytes about to come, when they can be resumed later.
  void begin() {
    if (!part_) return;
    if (validator_.empty()) {
      part_->discard();
      keeping_ = false;
      return;
    }
    keeping_ = !part_->start(a_, validator_);
    if (!keeping_) part_->discard();
  }

  void keep(std::span<const uint8_t> piece) {
    if (keeping_ && part_->append(piece)) giveUpPart();
  }

  // Keeping the part failed (a full disk, say): it goes, and the download carries on
  // without it.
  void giveUpPart() {
    part_->discard();
    keeping_ = false;
  }

  const Client& c_;
  const StatusFunc& status_;
  const Artifact& a_;
  std::vector<uint8_t>& out_;
  PartialDownload* part_;
  const std::string name_;
  std::string validator_;
  bool keeping_ = false;
  bool joined_ = false;
};

}  // namespace

std::string resumeValidator(const http::Response& resp) {
  std::optional<std::string> etag = resp.header("ETag");
  if (etag && !etag->starts_with("W/") && validatorText(*etag)) return *etag;
  std::optional<std::string> modified = resp.header("Last-Modified");
  if (modified && validatorText(*modified)) return *modified;
  return {};
}

bool continuesAt(std::string_view contentRange, int64_t from, int64_t size) {
  const std::string want = format("bytes %d-%d/%d", static_cast<long long>(from), static_cast<long long>(size - 1),
                                  static_cast<long long>(size));
  // The unit is compared without regard to case; the numbers must be exactly these.
  return from >= 0 && from < size && http::equalFold(text::trimSpace(contentRange), want);
}

Error Client::downloadPatch(const Context& ctx, const StatusFunc& status, const Artifact& artifact,
                            std::vector<uint8_t>& out, PartialDownload* part) const {
  out.clear();
  auto [dctx, cancel] = withTimeout(ctx, orDefault(DownloadTimeout, 600s));
  ScopeExit cancelOnReturn([&c = cancel] { c(); });  // older clang cannot capture a binding
  Download d(*this, status, artifact, out, part);
  d.resume();
  sys::logInfo(sys::logArea::download, {artifact.URL, ": ", std::to_string(artifact.Size), " bytes",
                                        d.have() > 0 ? "; " + std::to_string(d.have()) + " kept by an earlier pass" : ""});
  auto fail = [&out](Error cause) {
    out.clear();
    out.shrink_to_fit();
    return newDownloadError(std::move(cause));
  };
  int attempt = 1;
  for (bool first = true;; first = false) {
    // Closed or out of time: the part stays for the next pass.
    if (dctx.done()) {
      d.sync();
      return fail(dctx.err());
    }
    if (!first && status) {
      status(format("กำลังเชื่อมต่อใหม่ (%d/%d)", attempt, downloadAttempts), downloadStageStart);
    }
    const int64_t before = d.have();
    if (before > 0) sys::logInfo(sys::logArea::download, {"resuming at byte ", std::to_string(before)});
    const Clock::time_point start = Clock::now();
    Error e = d.once(dctx, attempt);
    d.sync();
    // Joined bytes that do not make the announced file cost one more attempt from byte 0
    // in this pass. Bytes that came whole in one answer are left to the checks after the
    // download, which refuse them as before; so are joined ones on the last attempt.
    if (!e && d.joined() && attempt < downloadAttempts && Hash(out) != artifact.SHA256) {
      d.forget();
      e = errResumeRefused;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const std::string took = std::to_string(ms), tries = std::to_string(attempt) + "/" + std::to_string(downloadAttempts);
    if (!e) {
      const uint64_t fresh = static_cast<uint64_t>(std::max<int64_t>(0, d.have() - before));
      const std::string rate = std::to_string(ms > 0 ? fresh * 1000 / 1024 / static_cast<uint64_t>(ms) : 0);
      sys::logInfo(sys::logArea::download, {std::to_string(d.have()), " bytes in ", took, " ms (", rate,
                                            " KB/s); attempt ", tries,
                                            before > 0 ? "; resumed at byte " + std::to_string(before) : ""});
      return {};
    }
    sys::logWarn(sys::logArea::download,
                 {"attempt ", tries, " failed after ", std::to_string(std::max<int64_t>(0, d.have() - before)),
                  " bytes in ", took, " ms"},
                 e);
    if (!d.resumable()) d.forget();
    const bool progressed = d.have() - before >= attemptFreeProgress;
    if (!retryDownload(e) || dctx.done() || (!progressed && attempt == downloadAttempts)) return fail(e);
    if (dctx.wait(orDefault(RetryWait, 500ms) * attempt)) {
      d.sync();
      return fail(dctx.err());
    }
    if (!progressed) attempt++;
  }
}

Error Client::DownloadSigned(const Context& ctx, const StatusFunc& status, const Artifact& artifact,
                             std::vector<uint8_t>& out) const {
  out.clear();
  if (artifact.Size < 1 || artifact.Size > maxPackageBytes) return Error::make("ขนาดแพตช์ไม่ถูกต้อง");
  if (Error e = downloadPatch(ctx, status, artifact, out)) return e;
  if (Error e = Verify(out, Key, artifact)) {
    out.clear();
    return e;
  }
  return {};
}

}  // namespace jov::runtimepatch
