// verify-site: the update site as a launcher built with a given key will use it, checked
// with the launcher's own client, rules and decisions, so that an operator learns after an
// upload, not from players, whether launchers will accept it.
//
// The site is read as by a launcher on a fresh machine, which needs every part of it: the
// launcher's release (announcement, signed package, the version inside the executable),
// the runtime patch (manifest, signed package, what it would install) and both Perfect
// Sound files. Nothing is installed: the update pass runs on an empty scratch folder whose
// install step only notes what it was given.
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "app/customise/perfect_sound.h"
#include "base/encoding.h"
#include "base/scope_exit.h"
#include "build_settings.h"
#include "cli.h"
#include "launcherupdate/files.h"
#include "runtimepatch/client.h"
#include "runtimepatch/update.h"
#include "sys/http_url.h"
#include "sys/secure_random.h"

namespace jov::release {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One exchange as the transport saw it: the answer's status and where a redirect led, how
// long the answer took to begin, and how much of its body came in how long after that.
struct Exchange {
  std::string url;
  std::string failure;  // no answer: the transport's reason
  int status = 0;
  std::optional<std::string> location;
  Clock::duration firstByte{};
  int64_t bytes = 0;
  Clock::duration transfer{};
};

// Every exchange of the run, in order. A body is read on the task that asked for it while
// its stall timer may close it from another thread, so entries change under the lock.
class ExchangeLog {
 public:
  std::shared_ptr<Exchange> begin(std::string url) {
    auto x = std::make_shared<Exchange>();
    x->url = std::move(url);
    std::lock_guard l(mu_);
    all_.push_back(x);
    return x;
  }
  template <class F>
  void change(Exchange& x, F f) {
    std::lock_guard l(mu_);
    f(x);
  }
  size_t mark() const {
    std::lock_guard l(mu_);
    return all_.size();
  }
  std::vector<Exchange> since(size_t mark) const {
    std::lock_guard l(mu_);
    std::vector<Exchange> out;
    for (size_t i = mark; i < all_.size(); i++) out.push_back(*all_[i]);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Exchange>> all_;
};

class RecordedBody : public http::Body {
 public:
  RecordedBody(std::unique_ptr<http::Body> inner, std::shared_ptr<ExchangeLog> log, std::shared_ptr<Exchange> x,
               Clock::time_point answered)
      : inner_(std::move(inner)), log_(std::move(log)), x_(std::move(x)), answered_(answered) {}
  Error read(uint8_t* buf, size_t cap, size_t& n) override {
    Error e = inner_->read(buf, cap, n);
    if (n > 0) {
      const Clock::time_point now = Clock::now();
      log_->change(*x_, [&](Exchange& x) {
        x.bytes += static_cast<int64_t>(n);
        x.transfer = now - answered_;
      });
    }
    return e;
  }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<http::Body> inner_;
  std::shared_ptr<ExchangeLog> log_;
  std::shared_ptr<Exchange> x_;
  Clock::time_point answered_;
};

// Watches the launcher's own transport; every decision stays with the client above it.
class RecordingTransport : public http::Transport {
 public:
  RecordingTransport(std::shared_ptr<http::Transport> inner, std::shared_ptr<ExchangeLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  Error roundTrip(const http::Request& req, http::Response& resp) override {
    std::shared_ptr<Exchange> x = log_->begin(req.url);
    const Clock::time_point start = Clock::now();
    Error e = inner_->roundTrip(req, resp);
    const Clock::time_point answered = Clock::now();
    log_->change(*x, [&](Exchange& r) {
      r.firstByte = answered - start;
      if (e) {
        r.failure = e.text();
        return;
      }
      r.status = resp.status;
      r.location = resp.header("Location");
    });
    if (!e && resp.body) resp.body = std::make_unique<RecordedBody>(std::move(resp.body), log_, x, answered);
    return e;
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  std::shared_ptr<ExchangeLog> log_;
};

// A server's text on one line of ours, whatever it holds: a line break or a terminal
// control in a block reason or an address must not break the line or pass for a check of
// its own. Backslashes are doubled, so the text reads back exactly.
std::string oneLine(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

long long millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

std::string describe(const Exchange& x) {
  std::string line = oneLine(x.url) + ": ";
  if (!x.failure.empty()) return line + format("no answer after %d ms", millis(x.firstByte));
  line += format("%d", x.status);
  if (x.location) line += " to " + oneLine(*x.location);
  line += format(", first byte %d ms", millis(x.firstByte));
  if (x.bytes == 0) return line;
  line += format(", %d bytes in %d ms", static_cast<long long>(x.bytes), millis(x.transfer));
  const double seconds = std::chrono::duration<double>(x.transfer).count();
  // The rate as the launcher's progress line words it.
  if (seconds > 0) {
    runtimepatch::DownloadProgress p;
    p.BytesPerSecond = static_cast<double>(x.bytes) / seconds;
    line += " (" + p.SpeedText() + ")";
  }
  return line;
}

struct Check {
  enum class State { ok, failed, notChecked };
  explicit Check(std::string n) : name(std::move(n)) {}
  std::string name;
  State state = State::notChecked;
  std::string failure;
  std::vector<std::string> details;

  void finish(const Error& err) {
    state = err ? State::failed : State::ok;
    failure = err ? err.text() : "";
  }
  void add(const std::vector<Exchange>& exchanges) {
    for (const Exchange& x : exchanges) details.push_back(describe(x));
  }
};

// Prints each check once it is decided, and keeps the count for the summary.
class Report {
 public:
  void print(const Check& c) {
    const bool ok = c.state == Check::State::ok, failed = c.state == Check::State::failed;
    printLine(c.name + ": " + (ok ? "ok" : failed ? oneLine(c.failure) : "not checked"));
    for (const std::string& d : c.details) printLine("  " + d);
    (ok ? ok_ : failed ? failed_ : skipped_)++;
  }
  int finish() const {
    printLine(format("summary: %d ok, %d failed, %d not checked", ok_, failed_, skipped_));
    return failed_ + skipped_ == 0 ? 0 : 1;
  }

 private:
  int ok_ = 0, failed_ = 0, skipped_ = 0;
};

struct Site {
  std::string authority;  // the update host, with the port of a staging copy
  runtimepatch::Client runtime;
  app::soundClient sound;
  std::shared_ptr<ExchangeLog> log;
  fs::path scratch;
};

long long unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The launcher's release as the self-update takes it: the announcement read and judged,
// the package downloaded, verified and checked, and the executable's version read from
// the written candidate, as the worker will read it.
void checkLauncher(const Site& site, Report& report) {
  const Context ctx = Context::background();
  Check announcement{"launcher.json"}, package{"launcher package"}, exe{"launcher exe"};
  size_t mark = site.log->mark();
  launcherupdate::Manifest m;
  std::vector<uint8_t> body;
  Error e = site.runtime.ReadManifest(
      ctx, format("%s?t=%d", launcherupdate::announcementURL(site.authority), unixSeconds()), body);
  if (!e) e = json::decode(std::span<const uint8_t>(body), m);
  if (!e) e = launcherupdate::Validate(m, site.authority);
  announcement.finish(e);
  announcement.add(site.log->since(mark));
  report.print(announcement);
  if (e) {
    report.print(package);
    report.print(exe);
    return;
  }

  mark = site.log->mark();
  std::vector<uint8_t> zip;
  launcherupdate::Package list;
  launcherupdate::Bytes inside;
  e = site.runtime.DownloadSigned(ctx, nullptr, m.Patch, zip);
  if (!e) e = launcherupdate::Check(zip, m.Latest, list, inside);
  package.finish(e);
  package.add(site.log->since(mark));
  report.print(package);
  if (e) {
    report.print(exe);
    return;
  }

  const fs::path candidate = site.scratch / "candidate.bin";
  e = launcherupdate::writeAtomic(candidate, inside);
  if (!e) e = launcherupdate::checkCandidateVersion(candidate, m.Latest);
  exe.finish(e);
  if (!e) exe.details.push_back("version " + m.Latest);
  report.print(exe);
}

// The runtime patch through the launcher's own update pass, on an empty folder: the folder
// of a new player, which needs the package whatever the manifest announces. Its install
// step notes the files instead of writing them.
void checkRuntime(const Site& site, Report& report) {
  Check manifest{"version.json"}, patch{"runtime patch"};
  runtimepatch::Client c = site.runtime;
  c.BeforeInstall = nullptr;  // whether a game runs on this machine says nothing about the site
  std::optional<Error> manifestReport, packageReport;
  std::optional<size_t> manifestEnd;  // the exchanges after it fetched the package
  c.OnServerStatus = [&](const std::string& service, const Error& err) {
    if (service == "runtime") {
      manifestReport = err;
      manifestEnd = site.log->mark();
    } else if (service == "runtime-download") {
      packageReport = err;
    }
  };
  const std::shared_ptr<const runtimepatch::GameFolderOps> real = runtimepatch::realGameFolder();
  runtimepatch::GameFolderOps fresh = *real;
  Error localErr;
  fresh.localReady = [&](const std::string& root) {
    localErr = real->localReady(root);
    return localErr;
  };
  std::vector<std::string> installs;
  fresh.install = [&](const std::string&, const runtimepatch::Package& pkg,
                      const std::map<std::string, runtimepatch::Bytes>&) {
    int64_t total = 0;
    for (const runtimepatch::File& f : pkg.Files) total += f.Size;
    installs.push_back(format("installs %s: %d files, %d bytes", pkg.Version, static_cast<long long>(pkg.Files.size()),
                              static_cast<long long>(total)));
    for (const runtimepatch::File& f : pkg.Files) {
      installs.push_back(format("  %s %d bytes", oneLine(f.Path), static_cast<long long>(f.Size)));
    }
    return Error{};
  };

  const size_t start = site.log->mark();
  runtimepatch::Result result;
  const Error err =
      runtimepatch::Update(c, fresh, Context::background(), sys::u8string(site.scratch / "game"), nullptr, result);
  const size_t end = manifestEnd.value_or(site.log->mark());

  // A manifest that could not be had is an offline pass to the launcher, which then blames
  // the local files too; here the fetch's own failure is the answer.
  const bool unreachable = result.Offline || (err && localErr && is(err, localErr));
  if (manifestReport && *manifestReport) {
    manifest.finish(unreachable ? *manifestReport : err);
  } else if (manifestReport && packageReport) {
    manifest.finish({});
  } else {
    // Before the manifest was read (the scratch folder), or after it and before any download
    // (blocked, minimum, no usable package): the pass's own answer.
    manifest.finish(err);
  }
  manifest.add(site.log->since(start));
  manifest.details.resize(std::min(manifest.details.size(), end - start));
  if (manifest.state == Check::State::ok && result.NoticePresent) {
    manifest.details.push_back("notice " + oneLine(result.Notice));
  }
  report.print(manifest);

  if (manifest.state != Check::State::ok || !packageReport) {
    report.print(patch);
    return;
  }
  // A package that arrived and passed may still be one the launcher does not install.
  patch.finish(*packageReport ? *packageReport : err);
  patch.add(site.log->since(end));
  if (patch.state == Check::State::ok) patch.details.insert(patch.details.end(), installs.begin(), installs.end());
  report.print(patch);
}

// Both replacement sounds as a game start fetches them.
void checkSounds(const Site& site, Report& report) {
  for (std::string_view name : app::perfectSoundFiles) {
    Check c{std::string(name)};
    const size_t mark = site.log->mark();
    std::string body;
    c.finish(app::fetchPerfectSound(Context::background(), site.sound, app::soundBaseURL(site.authority), name, body));
    c.add(site.log->since(mark));
    report.print(c);
  }
}

// A fresh folder of our own for the candidate and the update pass, removed afterwards.
Error makeScratch(fs::path& out) {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return Error::system(static_cast<uint32_t>(ec.value()), ec.message());
  std::array<uint8_t, 8> random{};
  if (Error e = sys::secureRandom(random)) return e;
  const fs::path dir = tmp / (".jov-verify-site-" + hexEncode(random));
  if (Error e = sys::createDirectories(dir / "game")) return e;
  // The update pass works on the folder as the launcher does: absolute, links resolved.
  return sys::resolvePath(dir, out);
}

int run(const Args& args) {
  const std::string host = build::updateHost;
  std::string authority = host;
  if (args.has("url")) {
    // The launcher's own rule for the build's update host, as for `update --url`.
    const std::string base = args.get("url");
    if (!runtimepatch::safeURL(base, base, host)) return finish(runtimepatch::refusedURLError(host));
    http::Url u;
    (void)http::parseUrl(base, u);  // safeURL parsed it already
    // Every address the launcher reads is a fixed path on the site, the release's address in
    // launcher.json included, so only where the site is can change.
    if ((!u.path.empty() && u.path != "/") || u.hasQuery || !u.fragment.empty()) {
      printError("--url ต้องเป็นที่อยู่ของเว็บอัปเดตเท่านั้น เช่น https://" + host + ":8443 ไม่มีเส้นทางต่อท้าย");
      return 2;
    }
    if (!u.port().empty() && u.port() != "443") authority += ":" + u.port();
  }
  Bytes key;
  if (Error e = readKeyFile(sys::u8path(args.get("key")), key, 32)) return finish(e);

  Site site;
  site.authority = authority;
  site.log = std::make_shared<ExchangeLog>();
  site.runtime = runtimepatch::NewClientFor(runtimepatch::manifestURL(authority));
  site.runtime.Key = base64Encode(key) + "\n";
  site.runtime.HTTP.transport = std::make_shared<RecordingTransport>(site.runtime.HTTP.transport, site.log);
  std::shared_ptr<const app::soundClient> shared;
  if (Error e = app::sharedSoundClient(shared)) {
    // A build without the system's HTTPS stack: each sound says so.
    site.sound.http.transport = http::unavailableTransport(e);
  } else {
    site.sound = *shared;
  }
  site.sound.http.transport = std::make_shared<RecordingTransport>(site.sound.http.transport, site.log);

  if (Error e = makeScratch(site.scratch)) return finish(e);
  ScopeExit removeScratch([&site] {
    // Only our own scratch files are left behind when this fails.
    (void)sys::removeTree(site.scratch);
  });

  Report report;
  checkLauncher(site, report);
  checkRuntime(site, report);
  checkSounds(site, report);
  return report.finish();
}

const Registrar reg("verify-site", Command{"verify-site --key PUBLIC [--url BASE]", {"key"}, {"url"}, 0, run});

}  // namespace
}  // namespace jov::release
