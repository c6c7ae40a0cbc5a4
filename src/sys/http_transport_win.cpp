// The built-in transport over WinHTTP.
//
// WinHTTP is not one of the KnownDLLs, so a "winhttp.dll" planted beside the launcher would
// be loaded in its place if we linked it normally; it comes from the system folder only
// (system_dll.h).
//
// Every blocking WinHTTP call runs on a worker thread that belongs to the one exchange. The
// caller waits for it, for its context and for the phase's time limit, whichever comes first:
// on cancellation or a time-out the caller returns at once and closes the request handle,
// and the worker tidies up when its call comes back. A read therefore lands in the worker's
// own buffer and is copied out, so an abandoned read never writes into the caller's memory.
#include <windows.h>
#include <winhttp.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "sys/error_text.h"
#include "sys/http_transport.h"
#include "sys/http_url.h"
#include "sys/system_dll.h"
#include "sys/win_util.h"
#include "sys/win_sync.h"

namespace jov::http {
namespace {

struct WinHttpApi {
  decltype(&::WinHttpOpen) Open = nullptr;
  decltype(&::WinHttpConnect) Connect = nullptr;
  decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
  decltype(&::WinHttpSendRequest) SendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
  decltype(&::WinHttpReadData) ReadData = nullptr;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
  decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
  decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&::WinHttpSetOption) SetOption = nullptr;
};

// WinHTTP and the TLS stack load these by name only when the first connection needs them
// (delay-loaded, or asked for by the security provider). Under Wine the loader then looks
// in the program's folder first, whatever SetDefaultDllDirectories says, so a copy planted
// beside the launcher would run inside it. Loaded here from the system folder by the first
// request, each is then found already loaded when it is asked for by name. Requests run on
// background tasks, so this never delays the window; a DLL that this system does not have
// is passed over.
void preloadOnDemandDlls() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The certificate, key and TLS providers, the security packages the provider list
    // brings in (Wine's loads Kerberos and NTLM too) and the name and address lookups.
    static constexpr const char* names[] = {
        "bcrypt.dll",  "ncrypt.dll",   "ncryptsslp.dll", "crypt32.dll", "msasn1.dll",  "cryptsp.dll", "rsaenh.dll",
        "dpapi.dll",   "secur32.dll",  "sspicli.dll",    "schannel.dll", "kerberos.dll", "msv1_0.dll", "netapi32.dll",
        "dnsapi.dll",  "iphlpapi.dll", "nsi.dll",        "winnsi.dll",  "mswsock.dll", "dhcpcsvc.dll", "webio.dll"};
    for (const char* name : names) {
      void* module = nullptr;
      (void)sys::systemDll(name, module);  // absent here: nothing can ask for it either
    }
  });
}

const WinHttpApi* api(Error& err) {
  static WinHttpApi a;
  static Error loadErr;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* dll = "winhttp.dll";
    void* module = nullptr;
    if (Error e = sys::systemDll(dll, module)) {
      loadErr = Error::system(systemCode(e), "โหลด winhttp.dll จากโฟลเดอร์ระบบไม่ได้");
      return;
    }
    Error e = JOV_SYSTEM_FUNCTION(dll, WinHttpOpen, a.Open);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpConnect, a.Connect);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpOpenRequest, a.OpenRequest);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpSendRequest, a.SendRequest);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpReceiveResponse, a.ReceiveResponse);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpQueryHeaders, a.QueryHeaders);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpReadData, a.ReadData);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpQueryDataAvailable, a.QueryDataAvailable);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpCloseHandle, a.CloseHandle);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpSetTimeouts, a.SetTimeouts);
    if (!e) e = JOV_SYSTEM_FUNCTION(dll, WinHttpSetOption, a.SetOption);
    if (e) loadErr = Error::system(systemCode(e), "winhttp.dll ไม่มีฟังก์ชันที่ต้องใช้");
  });
  err = loadErr;
  return err ? nullptr : &a;
}

// Failures worth another attempt: time-outs, and a connection that could not be made or
// broke off (the same kinds the download tool's exit codes 6, 7, 52, 55 and 56 name).
// Certificate and protocol refusals are not: trying again changes nothing.
Error winhttpError(const char* what, DWORD code) {
  NetFlags flags;
  flags.timeout = code == ERROR_WINHTTP_TIMEOUT;
  flags.temporary = flags.timeout || code == ERROR_WINHTTP_NAME_NOT_RESOLVED || code == ERROR_WINHTTP_CANNOT_CONNECT ||
                    code == ERROR_WINHTTP_CONNECTION_ERROR || code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  void* module = nullptr;
  (void)sys::systemDll("winhttp.dll", module);  // loaded already: this error came from it
  const std::string text =
      sys::codeText(code, sys::networkFailureWords(code),
                    sys::tidySystemMessage(sys::win::systemMessageText(code, static_cast<HMODULE>(module))),
                    format("%s: WinHTTP error %d", what, static_cast<long long>(code)));
  Error sys = Error::system(code, text);
  return netError(text, flags, sys);
}

// State shared between the caller and the exchange's worker thread.
constexpr auto kCallGrace = std::chrono::milliseconds(100);

struct Exchange {
  const WinHttpApi* a = nullptr;
  sys::SlimMutex mu;
  sys::SlimCondition cv;
  std::function<void()> job;
  bool jobDone = false;
  bool quit = false;
  HINTERNET connect = nullptr;
  HINTERNET request = nullptr;
  bool requestClosed = false;
  // The body, read ahead by the worker: bytes [taken, ahead.size()) wait for the caller.
  std::vector<uint8_t> ahead;
  size_t taken = 0;
  bool bodyEnded = false;      // the worker saw the end of the body (or an error: bodyCode)
  DWORD bodyCode = 0;          // 0 or the error that ended the read-ahead
  bool callerWaiting = false;  // the caller waits for the first bytes: wake it at once
  std::wstring headers;
  std::string body;  // the request body, owned here since the send may outlive the caller
  // Results of the last job, written by the worker before jobDone.
  BOOL ok = FALSE;
  DWORD code = 0;
  DWORD got = 0;

  bool inCall = false;  // the worker is inside a WinHTTP call on the request

  // Runs one WinHTTP call on the request from the worker, unless the request is closed.
  // Checking and marking happen together under the lock, so that no call starts with a
  // handle number that WinHTTP may already have given to the next request.
  template <class F>
  bool onRequest(F&& call) {
    {
      std::lock_guard l(mu);
      if (requestClosed) return false;
      inCall = true;
    }
    call(request);
    std::lock_guard l(mu);
    inCall = false;
    cv.notify_all();
    return true;
  }

  // Closing the request handle is how WinHTTP aborts a call in progress. A call the worker
  // has only just begun may not hold the request yet, and a closed handle's number is handed
  // to the next request at once: give the call a moment to end by itself, and close under it
  // only when it still waits for the network (by then it holds the request).
  void closeRequest() {
    std::unique_lock l(mu);
    if (!request || requestClosed) return;
    requestClosed = true;
    cv.wait_for(l, kCallGrace, [this] { return !inCall; });
    a->CloseHandle(request);
  }
  ~Exchange() {
    if (request && !requestClosed) a->CloseHandle(request);
    if (connect) a->CloseHandle(connect);
  }
};

void workerLoop(std::shared_ptr<Exchange> x) {
  std::unique_lock l(x->mu);
  for (;;) {
    x->cv.wait(l, [&] { return x->job || x->quit; });
    if (x->job) {
      auto job = std::move(x->job);
      x->job = nullptr;
      l.unlock();
      job();
      l.lock();
      x->jobDone = true;
      x->cv.notify_all();
      continue;
    }
    return;
  }
}

class WinHttpBody;

// Runs job on the worker and waits for it, for ctx and for limit (0: none). Returns the
// context's error or a time-out error when the job was abandoned.
Error runJob(const std::shared_ptr<Exchange>& x, const Context& ctx, std::chrono::milliseconds limit,
             const char* phase, std::function<void()> job) {
  bool cancelled = false;
  auto reg = ctx.onCancel([&x, &cancelled] {
    std::lock_guard g(x->mu);
    cancelled = true;
    x->cv.notify_all();
  });
  {
    std::unique_lock l(x->mu);
    x->jobDone = false;
    x->job = std::move(job);
    x->cv.notify_all();
    auto until = [&] { return x->jobDone || cancelled; };
    if (limit.count() > 0) {
      x->cv.wait_for(l, limit, until);
    } else {
      x->cv.wait(l, until);
    }
    if (x->jobDone) return {};
  }
  x->closeRequest();
  if (cancelled || ctx.done()) return ctx.err();
  return netError(format("%s: หมดเวลารอเซิร์ฟเวอร์", phase), NetFlags{true, true});
}

// Reads the body ahead on the exchange's worker into a bounded buffer, so that the network
// never waits for the caller and the caller is woken once per batch rather than once per
// TLS record (each wake is two thread switches, a large share of a loopback download).
constexpr size_t kAheadLimit = 4u << 20;
constexpr size_t kReadBlock = 64u << 10;
constexpr size_t kBatch = 256u << 10;
constexpr auto kBatchWait = std::chrono::milliseconds(20);

void readAhead(const std::shared_ptr<Exchange>& x) {
  std::vector<uint8_t> block(kReadBlock);
  for (;;) {
    {
      std::unique_lock l(x->mu);
      x->cv.wait(l, [&] { return x->quit || x->ahead.size() - x->taken < kAheadLimit; });
      if (x->quit) return;
    }
    // Ask what has arrived first: a plain read may wait until the whole block is full,
    // which would hold back progress and the stall timer on a slow line.
    DWORD avail = 0, got = 0, code = 0;
    BOOL ok = FALSE;
    bool open = x->onRequest([&](HINTERNET r) {
      ok = x->a->QueryDataAvailable(r, &avail);
      if (!ok) code = GetLastError();
    });
    if (open && ok && avail > 0) {
      open = x->onRequest([&](HINTERNET r) {
        ok = x->a->ReadData(r, block.data(), std::min<DWORD>(avail, kReadBlock), &got);
        if (!ok) code = GetLastError();
      });
    }
    if (!open) {
      // Closed by the caller (given up or cancelled): nothing more is read.
      std::lock_guard l(x->mu);
      x->bodyEnded = true;
      if (x->bodyCode == 0) x->bodyCode = ERROR_WINHTTP_OPERATION_CANCELLED;
      x->cv.notify_all();
      return;
    }
    std::lock_guard l(x->mu);
    if (x->quit) return;
    // Drop what the caller has taken once it is all of it or a whole buffer's worth, so
    // that the buffer stays within twice its limit however the reads interleave.
    if (x->taken > 0 && (x->taken == x->ahead.size() || x->taken >= kAheadLimit)) {
      x->ahead.erase(x->ahead.begin(), x->ahead.begin() + static_cast<std::ptrdiff_t>(x->taken));
      x->taken = 0;
    }
    x->ahead.insert(x->ahead.end(), block.begin(), block.begin() + got);
    if (!ok || got == 0) {
      x->bodyEnded = true;
      x->bodyCode = code;
    }
    if (x->bodyEnded || x->callerWaiting || x->ahead.size() - x->taken >= kBatch) x->cv.notify_all();
    if (x->bodyEnded) return;
  }
}

class WinHttpBody : public Body {
 public:
  WinHttpBody(std::shared_ptr<Exchange> x, Context ctx) : x_(std::move(x)), ctx_(std::move(ctx)) {
    std::lock_guard l(x_->mu);
    x_->job = [shared = x_] { readAhead(shared); };
    x_->cv.notify_all();
  }
  ~WinHttpBody() override { close(); }

  Error read(uint8_t* out, size_t cap, size_t& n) override {
    n = 0;
    if (closed_) return errorf("http: read on closed response body");
    if (done_ || cap == 0) return {};
    bool cancelled = false;
    auto reg = ctx_.onCancel([this, &cancelled] {
      std::lock_guard g(x_->mu);
      cancelled = true;
      x_->cv.notify_all();
    });
    Exchange& x = *x_;
    std::unique_lock l(x.mu);
    // Wait for the first bytes, then up to a short while for a batch to gather.
    const size_t batch = std::min(cap, kBatch);
    auto have = [&] { return x.ahead.size() - x.taken; };
    x.callerWaiting = true;
    x.cv.wait(l, [&] { return cancelled || x.bodyEnded || have() > 0; });
    x.callerWaiting = false;
    if (!cancelled && !x.bodyEnded && have() < batch) {
      x.cv.wait_for(l, kBatchWait, [&] { return cancelled || x.bodyEnded || have() >= batch; });
    }
    if (cancelled) {
      l.unlock();
      x.closeRequest();
      return ctx_.err();
    }
    size_t count = std::min(cap, have());
    if (count > 0) {
      bool wasFull = have() >= kAheadLimit;
      std::memcpy(out, x.ahead.data() + x.taken, count);
      x.taken += count;
      if (wasFull) x.cv.notify_all();
      n = count;
      return {};
    }
    // Nothing left: the end of the body, or the error that stopped the worker.
    if (x.bodyCode != 0) return winhttpError("read", x.bodyCode);
    done_ = true;
    return {};
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    x_->closeRequest();
    std::lock_guard l(x_->mu);
    x_->quit = true;
    x_->cv.notify_all();
  }

 private:
  std::shared_ptr<Exchange> x_;
  Context ctx_;
  bool done_ = false;
  bool closed_ = false;
};

class WinHttpTransport : public Transport {
 public:
  WinHttpTransport(const WinHttpApi* a, HINTERNET session, SystemTransportOptions o)
      : a_(a), session_(session), o_(o) {}
  ~WinHttpTransport() override { a_->CloseHandle(session_); }

  Error roundTrip(const Request& req, Response& resp) override {
    if (req.method != "GET" && req.method != "POST") return errorf("unsupported method %s", req.method);
    Url u;
    if (Error e = parseUrl(req.url, u)) return e;
    if (u.scheme != "https") return errorf("unsupported protocol scheme \"%s\"", u.scheme);
    if (req.ctx.done()) return req.ctx.err();
    preloadOnDemandDlls();
    std::string port = u.port();
    INTERNET_PORT p = port.empty() ? INTERNET_DEFAULT_HTTPS_PORT : static_cast<INTERNET_PORT>(std::stoi(port));

    auto x = std::make_shared<Exchange>();
    x->a = a_;
    x->connect = a_->Connect(session_, widen(u.hostname()).c_str(), p, 0);
    if (!x->connect) return winhttpError("connect", GetLastError());
    std::string target = (u.path.empty() ? "/" : u.escapedPath()) + (u.hasQuery ? "?" + u.escapedQuery() : "");
    x->request = a_->OpenRequest(x->connect, widen(req.method).c_str(), widen(target).c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!x->request) return winhttpError("request", GetLastError());
    // Redirects are the caller's decision; each answer comes back as it is.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    a_->SetOption(x->request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD disable = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
    a_->SetOption(x->request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

    for (const auto& [k, v] : req.headers) {
      if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
        return errorf("invalid header");
      }
      x->headers += widen(k + ": " + v + "\r\n");
    }
    x->body = req.body;

    std::thread(workerLoop, x).detach();
    struct QuitOnExit {
      std::shared_ptr<Exchange> x;
      bool armed = true;
      ~QuitOnExit() {
        if (!armed) return;
        x->closeRequest();
        std::lock_guard l(x->mu);
        x->quit = true;
        x->cv.notify_all();
      }
    } quitGuard{x};

    // Connecting and the TLS handshake happen inside the send.
    Error e = runJob(x, req.ctx, o_.connectTimeout + o_.tlsHandshakeTimeout, "TLS handshake", [x] {
      const wchar_t* h = x->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : x->headers.c_str();
      DWORD hl = x->headers.empty() ? 0 : static_cast<DWORD>(-1L);
      // The whole body goes with the send; its length becomes the Content-Length.
      void* data = x->body.empty() ? WINHTTP_NO_REQUEST_DATA : x->body.data();
      DWORD n = static_cast<DWORD>(x->body.size());
      x->ok = FALSE;
      x->code = ERROR_WINHTTP_OPERATION_CANCELLED;
      x->onRequest([&](HINTERNET r) {
        x->ok = x->a->SendRequest(r, h, hl, data, n, n, 0);
        x->code = x->ok ? 0 : GetLastError();
      });
    });
    if (e) return e;
    if (!x->ok) return winhttpError("send", x->code);
    e = runJob(x, req.ctx, o_.responseHeaderTimeout, "response header", [x] {
      x->ok = FALSE;
      x->code = ERROR_WINHTTP_OPERATION_CANCELLED;
      x->onRequest([&](HINTERNET r) {
        x->ok = x->a->ReceiveResponse(r, nullptr);
        x->code = x->ok ? 0 : GetLastError();
      });
    });
    if (e) return e;
    if (!x->ok) return winhttpError("response", x->code);

    DWORD status = 0, size = sizeof status;
    if (!a_->QueryHeaders(x->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return winhttpError("status", GetLastError());
    }
    resp.status = static_cast<int>(status);
    DWORD bytes = 0;
    a_->QueryHeaders(x->request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                     WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (bytes) {
      std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
      if (a_->QueryHeaders(x->request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
        raw.resize(bytes / sizeof(wchar_t));
        std::string text = narrow(raw);
        size_t pos = text.find("\r\n");  // past the status line
        while (pos != std::string::npos) {
          size_t start = pos + 2;
          pos = text.find("\r\n", start);
          std::string line = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
          size_t colon = line.find(':');
          if (line.empty() || colon == std::string::npos) continue;
          std::string v = line.substr(colon + 1);
          while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(v.begin());
          while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
          resp.headers.emplace_back(line.substr(0, colon), v);
        }
      }
    }
    std::optional<std::string> te = resp.header("Transfer-Encoding");
    if (std::optional<std::string> cl = resp.header("Content-Length"); cl && !te) {
      char* end = nullptr;
      long long v = std::strtoll(cl->c_str(), &end, 10);
      if (end && *end == '\0' && !cl->empty() && v >= 0) resp.contentLength = v;
    }
    // The body may be silent for long; the caller's stall rule decides when that is too long.
    DWORD infinite = 0;
    a_->SetOption(x->request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &infinite, sizeof infinite);
    quitGuard.armed = false;
    resp.body = std::make_unique<WinHttpBody>(x, req.ctx);
    return {};
  }

 private:
  const WinHttpApi* a_;
  HINTERNET session_;
  SystemTransportOptions o_;
};

}  // namespace

Error newSystemHttpTransport(const SystemTransportOptions& options, std::shared_ptr<Transport>& out) {
  Error err;
  const WinHttpApi* a = api(err);
  if (!a) return err;
  HINTERNET s = a->Open(L"JOVLauncher/1.0", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
  if (!s) {
    // Before Windows 8.1 (and in some compatibility layers) only the WinHTTP proxy settings.
    s = a->Open(L"JOVLauncher/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (!s) return winhttpError("open", GetLastError());
  int connect = static_cast<int>(options.connectTimeout.count());
  int recv = static_cast<int>(options.responseHeaderTimeout.count());
  int send = static_cast<int>(options.tlsHandshakeTimeout.count());
  a->SetTimeouts(s, 0, connect, send, recv);
  out = std::make_shared<WinHttpTransport>(a, s, options);
  return {};
}

}  // namespace jov::http
