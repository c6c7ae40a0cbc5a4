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

namespace jov::http {
namespace {

// One argument quoted so that the C runtime's parser gives it back unchanged.
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    if (c == L'"') {
      r.append(backslashes * 2 + 1, L'\\');
    } else {
      r.append(backslashes, L'\\');
    }
    backslashes = 0;
    r += c;
  }
  r.append(backslashes * 2, L'\\');
  r += L'"';
  return r;
}

std::string trimSpace(std::string s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && sp(s.back())) s.pop_back();
  size_t i = 0;
  while (i < s.size() && sp(s[i])) i++;
  return s.substr(i);
}

class PipeReader : public Reader {
 public:
  explicit PipeReader(HANDLE h) : h_(h) {}
  Error read(uint8_t* buf, size_t cap, size_t& n) override {
    n = 0;
    DWORD got = 0;
    if (!ReadFile(h_, buf, static_cast<DWORD>(std::min<size_t>(cap, 1 << 20)), &got, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) return {};  // the tool closed its output: the end
      return Error::system(code, "read from curl.exe failed");
    }
    n = got;
    return {};
  }

 private:
  HANDLE h_;
};

// The running tool: its process, the end of its output pipe and its collected stderr.
struct Tool {
  HANDLE process = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  std::mutex mu;
  std::string stderrText;
  std::thread stderrThread;

  ~Tool() {
    if (stderrThread.joinable()) stderrThread.join();
    if (out) CloseHandle(out);
    if (err) CloseHandle(err);
    if (process) CloseHandle(process);
  }
  void kill() {
    if (process) TerminateProcess(process, 1);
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
    wait();
    if (tool_->out) {
      CloseHandle(tool_->out);
      tool_->out = nullptr;
    }
  }

  Error wait() {
    std::call_once(once_, [this] {
      WaitForSingleObject(tool_->process, INFINITE);
      if (tool_->stderrThread.joinable()) tool_->stderrThread.join();
      if (ctx_.done()) {
        err_ = ctx_.err();
        return;
      }
      DWORD code = 0;
      int exitCode = GetExitCodeProcess(tool_->process, &code) ? static_cast<int>(code) : -1;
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
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR = nullptr, outW = nullptr, errR = nullptr, errW = nullptr;
  if (!CreatePipe(&outR, &outW, &sa, 0)) return Error::system(GetLastError(), "CreatePipe failed");
  if (!CreatePipe(&errR, &errW, &sa, 0)) {
    DWORD code = GetLastError();
    CloseHandle(outR);
    CloseHandle(outW);
    return Error::system(code, "CreatePipe failed");
  }
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd = quoteArg(widen(exe));
  for (const std::string& a : args) cmd += L" " + quoteArg(widen(a));

  // Only the two pipe ends go to the tool, so a tool started at the same moment by another
  // task cannot keep our pipe open.
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nullptr;
  si.StartupInfo.hStdOutput = outW;
  si.StartupInfo.hStdError = errW;
  HANDLE inherit[2] = {outW, errW};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<uint8_t> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  bool haveList = attrSize && InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                            nullptr, nullptr);
  if (haveList) {
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(widen(exe).c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                           &si.StartupInfo, &pi);
  DWORD code = GetLastError();
  if (haveList) DeleteProcThreadAttributeList(attrs);
  CloseHandle(outW);
  CloseHandle(errW);
  if (!ok) {
    CloseHandle(outR);
    CloseHandle(errR);
    return Error::system(code, format("start %s: error %d", exe, static_cast<long long>(code)));
  }
  CloseHandle(pi.hThread);
  auto tool = std::make_unique<Tool>();
  tool->process = pi.hProcess;
  tool->out = outR;
  tool->err = errR;
  Tool* t = tool.get();
  tool->stderrThread = std::thread([t] {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(t->err, buf, sizeof buf, &got, nullptr) && got > 0) {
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
