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
#include "sys/http_url.h"
#include "sys/support_log.h"

namespace jov::runtimepatch {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Error& errUnexpectedEOF = http::errUnexpectedEOF;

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
  if (is(err, errUnexpectedEOF)) return true;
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

Error Client::request(const Context& ctx, const std::string& address, int64_t limit,
                      const std::function<void(int64_t)>& progress, std::vector<uint8_t>& out) const {
  out.clear();
  const std::string host = allowedHost();
  if (!safeURL(address, URL, host)) return refusedURLError(host);

  auto [child, cancel] = withCancel(ctx);
  ScopeExit cancelOnReturn([&c = cancel] { c(); });  // older clang cannot capture a binding

  http::HttpClient hc = HTTP;
  const std::string base = URL;
  hc.checkRedirect = [base, host](const http::Request& next, const std::vector<http::Request>& via) -> Error {
    if (via.size() < 5 && safeURL(next.url, base, host)) return {};
    return Error::make(kRedirectRefused);
  };
  http::Response resp;
  if (Error e = hc.get(child, address, {{"Cache-Control", "no-cache"}, {"User-Agent", "JOVLauncher/1.0"}}, resp)) {
    return e;
  }
  ScopeExit closeOnReturn([&resp] {
    if (resp.body) resp.body->close();
  });

  if (resp.status != 200) return newHttpStatusError(resp.status);
  if (resp.contentLength && *resp.contentLength > limit) return Error::make(kOversize);

  std::atomic<bool> stalled{false};
  std::function<void()> cancelChild = cancel;
  StallTimer timer(orDefault(StallTimeout, 45s), [&stalled, cancelChild] {
    stalled = true;
    cancelChild();
  });

  if (resp.contentLength && *resp.contentLength > 0) out.reserve(static_cast<size_t>(*resp.contentLength));
  // Large reads for a download; a small answer of known length (the manifest) needs no
  // more than its length and the read that finds its end.
  size_t bufSize = kReadSize;
  if (resp.contentLength && *resp.contentLength >= 0 && *resp.contentLength < static_cast<int64_t>(kReadSize))
    bufSize = std::max<size_t>(static_cast<size_t>(*resp.contentLength) + 1, 4096);
  std::vector<uint8_t> buf(bufSize);
  int64_t total = 0;
  bool reported = false;
  Clock::time_point lastReport;
  for (;;) {
    int64_t room = limit + 1 - total;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), room));
    size_t n = 0;
    Error e = want > 0 ? resp.body->read(buf.data(), want, n) : Error{};
    if (n > 0) {
      timer.restart();
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      total += static_cast<int64_t>(n);
      if (total > limit) return Error::make(kOversize);
      if (progress) {
        Clock::time_point now = Clock::now();
        if (!reported || now - lastReport >= kProgressEvery || total == limit) {
          progress(total);
          reported = true;
          lastReport = now;
        }
      }
    }
    if (e) {
      if (stalled) return newTransferStalledError();
      return e;
    }
    if (n == 0) {
      if (stalled) return newTransferStalledError();
      if (resp.contentLength && *resp.contentLength != total) return errUnexpectedEOF;
      if (progress) progress(total);
      return {};
    }
  }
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

Error Client::downloadPatch(const Context& ctx, const StatusFunc& status, const Artifact& artifact,
                            std::vector<uint8_t>& out) const {
  out.clear();
  auto [dctx, cancel] = withTimeout(ctx, orDefault(DownloadTimeout, 600s));
  ScopeExit cancelOnReturn([&c = cancel] { c(); });  // older clang cannot capture a binding
  const std::string name = artifactName(artifact.URL);
  sys::logInfo(sys::logArea::download, {artifact.URL, ": ", std::to_string(artifact.Size), " bytes"});
  for (int attempt = 1; attempt <= downloadAttempts; attempt++) {
    if (dctx.done()) return newDownloadError(dctx.err());
    if (attempt > 1 && status) {
      status(format("กำลังเชื่อมต่อใหม่ (%d/%d)", attempt, downloadAttempts), downloadStageStart);
    }
    const Clock::time_point start = Clock::now();
    if (OnDownload) OnDownload(DownloadProgress{name, 0, artifact.Size, 0, attempt});
    auto progress = [&](int64_t n) {
      if (OnDownload) {
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        OnDownload(DownloadProgress{name, n, artifact.Size, secs > 0 ? static_cast<double>(n) / secs : 0, attempt});
      }
      if (status) {
        double f = artifact.Size > 0 ? std::min(1.0, static_cast<double>(n) / static_cast<double>(artifact.Size)) : 1.0;
        status(format("ดาวน์โหลดแพตช์ %.0f%%", 100 * f), downloadStageProgress(f));
      }
    };
    Error e = request(dctx, artifact.URL, artifact.Size, progress, out);
    if (!e && static_cast<int64_t>(out.size()) != artifact.Size) e = errUnexpectedEOF;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const std::string bytes = std::to_string(out.size()), took = std::to_string(ms),
                      tries = std::to_string(attempt) + "/" + std::to_string(downloadAttempts);
    if (!e) {
      const std::string rate = std::to_string(ms > 0 ? out.size() * 1000 / 1024 / static_cast<uint64_t>(ms) : 0);
      sys::logInfo(sys::logArea::download, {bytes, " bytes in ", took, " ms (", rate, " KB/s); attempt ", tries});
      return {};
    }
    sys::logWarn(sys::logArea::download, {"attempt ", tries, " failed after ", bytes, " bytes in ", took, " ms"}, e);
    out.clear();
    out.shrink_to_fit();
    if (!retryDownload(e) || dctx.done() || attempt == downloadAttempts) return newDownloadError(e);
    if (dctx.wait(std::chrono::milliseconds(500 * attempt))) return newDownloadError(dctx.err());
  }
  return {};  // not reached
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
