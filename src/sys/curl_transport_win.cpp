// curl.exe as a transport. One tool process per exchange: it prints the raw response on its
// standard output (read here through a pipe and the response parser) and its complaints on
// standard error (collected by a small thread, since a full stderr pipe would block the
// tool). Cancelling the request's context kills the tool, which ends any pending pipe read.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "sys/curl_transport.h"
#include "sys/http_url.h"
#include "sys/process.h"

namespace jov::http {
namespace {

std::string trimSpace(std::string s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && sp(s[i])) i++;
  return s.substr(i);
}

class PipeReader : public Reader {
 public:
  explicit PipeReader(sys::PipeEnd& pipe) : pipe_(pipe) {}
  Error read(uint8_t* buf, size_t cap, size_t& n) override {
    // A closed pipe reads as its end: the tool closed its output.
    if (Error e = pipe_.read(buf, std::min<size_t>(cap, 1 << 20), n)) {
      return Error::system(systemCode(e), "read from curl.exe failed");
    }
    return {};
  }

 private:
  sys::PipeEnd& pipe_;
};

// The running tool: its process, the end of its output pipe and its collected stderr.
struct Tool {
  sys::Process process;
  sys::PipeEnd out;
  sys::PipeEnd err;
  std::mutex mu;
  std::string stderrText;
  std::thread stderrThread;

  ~Tool() {
    if (stderrThread.joinable()) stderrThread.join();
  }
  void kill() {
    (void)process.kill();  // nothing more to do when even this fails: the wait still ends with the tool
  }
};

class CurlBody : public Body {
 public:
  CurlBody(std::unique_ptr<Tool> tool, Context ctx)
      : tool_(std::move(tool)),
        ctx_(std::move(ctx)),
        pipe_(tool_->out),
        buffered_(pipe_, 4096),
        reg_(ctx_.onCancel([t = tool_.get()] { t->kill(); })) {}
  ~CurlBody() override { close(); }

  BufferedReader& buffered() { return buffered_; }
  void setReader(std::unique_ptr<BodyReader> r) { reader_ = std::move(r); }

  Error read(uint8_t* buf, size_t cap, size_t& n) override {
    n = 0;
    if (!reader_) return errorf("http: read on closed response body");
    Error e = reader_->read(buf, cap, n);
    if (!e && n == 0 && cap > 0) return wait();
    if (e) {
      close();
      if (ctx_.done()) return ctx_.err();
      return e;
    }
    return {};
  }

  void close() override {
    std::lock_guard l(closeMu_);
    if (closed_) return;
    closed_ = true;
    tool_->kill();  // an already ended tool is not affected
    // Closing only has to know that the tool is gone; how it ended was reported to the
    // reader already, or no longer matters to anybody.
    (void)wait();
    tool_->out.close();
  }

  Error wait() {
    std::call_once(once_, [this] {
      // Not under ctx: a cancelled context has killed the tool, and its end is what we wait for.
      Error waitErr = tool_->process.wait(Context::background());
      if (tool_->stderrThread.joinable()) tool_->stderrThread.join();
      if (ctx_.done()) {
        err_ = ctx_.err();
        return;
      }
      int exitCode = -1;
      if (waitErr || tool_->process.exitCode(exitCode)) exitCode = -1;
      if (exitCode != 0) err_ = newSystemDownloadError(exitCode, trimSpace(tool_->stderrText));
    });
    return err_;
  }

 private:
  std::unique_ptr<Tool> tool_;
  Context ctx_;
  PipeReader pipe_;
  BufferedReader buffered_;
  std::unique_ptr<BodyReader> reader_;
  std::once_flag once_;
  Error err_;
  std::mutex closeMu_;
  bool closed_ = false;
  Registration reg_;
};

Error startTool(const std::string& exe, const std::vector<std::string>& args, std::unique_ptr<Tool>& out) {
  auto tool = std::make_unique<Tool>();
  sys::PipeEnd outW, errW;
  if (Error e = sys::makePipe(tool->out, outW)) return e;
  if (Error e = sys::makePipe(tool->err, errW)) return e;

  // Only the two pipe ends go to the tool, so a tool started at the same moment by another
  // task cannot keep our pipe open. A console program: no console window, and hidden.
  sys::ProcessOptions o;
  o.program = widen(exe);
  o.args = args;
  o.hidden = true;
  o.noConsole = true;
  o.stdOutput = outW.native();
  o.stdError = errW.native();
  // Its error names the tool and says why in words, the code kept.
  if (Error e = sys::startProcess(o, tool->process)) return e;
  // Our copies of the tool's ends go, so that its exit ends our reads.
  outW.close();
  errW.close();
  Tool* t = tool.get();
  tool->stderrThread = std::thread([t] {
    char buf[4096];
    size_t got = 0;
    while (!t->err.read(buf, sizeof buf, got) && got > 0) {
      std::lock_guard l(t->mu);
      // Enough to show what went wrong; a runaway tool cannot grow it without bound.
      if (t->stderrText.size() < 65536) t->stderrText.append(buf, got);
    }
  });
  out = std::move(tool);
  return {};
}

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(SystemDownloadOptions o) : o_(std::move(o)) {}

  Error roundTrip(const Request& req, Response& resp) override {
    // Downloads only: the tool is never asked to send a body.
    if (req.method != "GET" || !req.body.empty() || !allowedOnUpdateHost(req.url, o_.announcement, o_.updateHost)) {
      return Error::make("ปฏิเสธ URL ดาวน์โหลดที่ไม่ใช่ HTTPS ของ " + o_.updateHost);
    }
    std::vector<std::string> args;
    if (Error e = curlArguments(req, args)) return e;
    if (req.ctx.done()) return req.ctx.err();
    std::unique_ptr<Tool> tool;
    if (Error e = startTool(o_.executable, args, tool)) return e;
    auto body = std::make_unique<CurlBody>(std::move(tool), req.ctx);
    ResponseHead head;
    std::unique_ptr<BodyReader> reader;
    if (Error e = readFinalResponse(body->buffered(), head, reader)) {
      body->close();
      // A tool that keeps answering "wait" is refused as such, not by how it was stopped.
      if (is(e, errTooManyInterim)) return e;
      if (Error w = body->wait()) return w;
      return e;
    }
    body->setReader(std::move(reader));
    resp.status = head.status;
    resp.headers = head.headers;
    resp.contentLength = head.contentLength;
    resp.body = std::move(body);
    return {};
  }

 private:
  SystemDownloadOptions o_;
};

}  // namespace

Error newSystemDownloadTransport(const SystemDownloadOptions& options, std::shared_ptr<Transport>& out) {
  out.reset();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(options.executable).c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = GetLastError();
    return Error::system(code, format("%s: not found (error %d)", options.executable, static_cast<long long>(code)));
  }
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    return Error::make("Windows curl is unavailable");
  }
  out = std::make_shared<CurlTransport>(options);
  return {};
}

Error newSystemDownloadTransport(const std::string& announcement, const std::string& updateHost,
                                 std::shared_ptr<Transport>& out) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Error::system(GetLastError(), "GetSystemDirectory failed");
  SystemDownloadOptions o;
  o.executable = narrow(std::wstring_view(dir, n)) + "\\curl.exe";
  o.updateHost = updateHost;
  o.announcement = announcement;
  return newSystemDownloadTransport(o, out);
}

}  // namespace jov::http
