/*
 * Starts, opens, waits for, ends and lists Windows processes, and moves bytes through anonymous
 * pipes. A Process owns a State holding either a real handle or the mark for the current process;
 * its functions reach the handle through stateOf and State::get, so an empty object needs no null
 * check. To talk to a child, a caller makes a pipe, passes one end to startProcess, closes its own
 * copy of that end and uses the other.
 */
#include "sys/process.h"

#include "sys/win_util.h"

#include <tlhelp32.h>

#include <algorithm>

namespace jov::sys {
using namespace win;

struct Process::State {
  Handle h;
  uint32_t pid = 0;
  bool self = false;  // the current process, reached through its pseudo-handle

  HANDLE get() const { return self ? GetCurrentProcess() : h.get(); }
};

namespace {
// What an empty owner (default-made or moved from) answers with: no handle.
const Process::State& stateOf(const std::unique_ptr<Process::State>& s) {
  static const Process::State none;
  return s ? *s : none;
}
}  // namespace

namespace {

Error processError(const char* what) {
  // Read the code before building any string: an allocation may change the thread's last error.
  DWORD code = GetLastError();
  return Error::system(code, std::string(what) + ": " + codeWords(code));
}

// QueryFullProcessImageNameW into the longest buffer a path can need.
Error imageName(HANDLE h, std::filesystem::path& out) {
  std::wstring buf(32768, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(h, 0, buf.data(), &n)) return processError("QueryFullProcessImageName");
  buf.resize(n);
  out = std::filesystem::path(buf);
  return {};
}

}  // namespace

// ---- pipes ------------------------------------------------------------------------------

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : h_(std::move(other.h_)) {}
PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  h_ = std::move(other.h_);
  return *this;
}

NativeHandle PipeEnd::native() const {
  return h_ ? reinterpret_cast<NativeHandle>(h_.get()) : noHandle;
}

// A broken pipe gives no error and leaves n at 0, which is how a reading loop learns of the end.
Error PipeEnd::read(void* buf, size_t cap, size_t& n) {
  n = 0;
  DWORD got = 0;
  // ReadFile takes a 32-bit count, hence the cap of 1 GiB: 4 GiB cast straight to DWORD would
  // become 0.
  if (!ReadFile(h_.get(), buf, static_cast<DWORD>(std::min<size_t>(cap, 1u << 30)), &got, nullptr)) {
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) return {};  // every writer has closed its end
    return Error::system(code, format("pipe read: error %d", static_cast<unsigned long>(code)));
  }
  n = got;
  return {};
}

Error PipeEnd::writeAll(const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  // A write may take only part, so 2.5 GiB needs at least three passes. After an error, some data
  // may already have been sent.
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(h_.get(), p, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &put, nullptr)) {
      return processError("pipe write");
    }
    p += put;
    size -= put;
  }
  return {};
}

// A reader sees the end only once every copy of the write end is closed, so a parent must close
// the one it handed to a child, or its own read never finishes.
void PipeEnd::close() { h_.reset(); }

Error makePipe(PipeEnd& readEnd, PipeEnd& writeEnd) {
  readEnd.close();
  writeEnd.close();
  HANDLE r = nullptr, w = nullptr;
  // Not inheritable: a start makes the ends it hands over inheritable itself.
  if (!CreatePipe(&r, &w, nullptr, 0)) return Error::system(GetLastError(), "CreatePipe failed");
  readEnd.h_.reset(r);
  writeEnd.h_.reset(w);
  return {};
}

// ---- starting ---------------------------------------------------------------------------

Error startProcess(const ProcessOptions& o, Process& out) {
  out = Process();
  if (!o.program.is_absolute()) {
    return Error::system(ERROR_BAD_PATHNAME, "program path is not absolute: " + narrow(o.program.wstring()));
  }
  std::wstring app = o.program.wstring();
  std::replace(app.begin(), app.end(), L'/', L'\\');
  // CreateProcessW may write into the command line, so it needs a modifiable buffer of its own.
  std::wstring cmd = widen(commandLine(app, o.args));
  std::wstring dir = o.workDir.wstring();
  std::replace(dir.begin(), dir.end(), L'/', L'\\');

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  if (o.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  auto asHandle = [](NativeHandle n) { return n == noHandle ? nullptr : reinterpret_cast<HANDLE>(n); };
  std::vector<HANDLE> list;
  auto add = [&list](HANDLE h) {
    // Output and error may share one pipe, whose handle is then listed once. Null stands for a
    // stream not given.
    if (h && std::find(list.begin(), list.end(), h) == list.end()) list.push_back(h);
  };
  if (o.stdInput != noHandle || o.stdOutput != noHandle || o.stdError != noHandle) {
    // Once one stream is given, all three come from these fields: with only stdOutput set, input
    // and error are null, not the parent's.
    si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = asHandle(o.stdInput);
    si.StartupInfo.hStdOutput = asHandle(o.stdOutput);
    si.StartupInfo.hStdError = asHandle(o.stdError);
    add(si.StartupInfo.hStdInput);
    add(si.StartupInfo.hStdOutput);
    add(si.StartupInfo.hStdError);
  }
  for (NativeHandle n : o.inherit) add(asHandle(n));

  DWORD flags = o.noConsole ? CREATE_NO_WINDOW : 0;
  std::vector<uint8_t> attrBuf;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  if (!list.empty()) {
    // Only handles marked inheritable may be listed; these are meant for the child anyway.
    for (HANDLE h : list) {
      if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return processError("SetHandleInformation");
    }
    SIZE_T size = 0;
    // Expected to fail: without a buffer, the call only reports the size that one attribute needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf.resize(size);
    attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return processError("InitializeProcThreadAttributeList");
    // The attribute keeps a pointer to list's storage, so list must neither grow nor go away
    // before the attribute list is deleted.
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.data(),
                                   list.size() * sizeof(HANDLE), nullptr, nullptr)) {
      Error e = processError("UpdateProcThreadAttribute");
      DeleteProcThreadAttributeList(attrs);
      return e;
    }
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION pi{};
  // The handle list works only with inheritance on, and then narrows it to the handles listed. A
  // null directory means the parent's current one.
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, list.empty() ? FALSE : TRUE, flags, nullptr,
                           dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  // Saved before the clean-up, which could overwrite it.
  DWORD code = GetLastError();
  if (attrs) DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    return Error::system(code, "start " + narrow(app) + ": " + codeWords(code, narrow(std::filesystem::path(app).filename().wstring())));
  }
  Handle thread(pi.hThread);
  out.s_ = std::make_unique<Process::State>();
  out.s_->h.reset(pi.hProcess);
  out.s_->pid = pi.dwProcessId;
  return {};
}

// ---- the process object -----------------------------------------------------------------

Process::Process() = default;
// Defaulted here, where State is complete and unique_ptr can delete it. Closing the handle does
// not end the process.
Process::~Process() = default;
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;

Process::operator bool() const { return stateOf(s_).self || stateOf(s_).h; }
uint32_t Process::pid() const { return stateOf(s_).pid; }

Error Process::wait(const Context& ctx) const {
  Handle cancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!cancelled) return processError("CreateEvent");
  // The callback holds the bare event handle. reg is declared after cancelled and so is destroyed
  // before it; keep that order.
  Registration reg = ctx.onCancel([e = cancelled.get()] { SetEvent(e); });
  HANDLE both[2] = {stateOf(s_).get(), cancelled.get()};
  // The process comes first: when it has ended and the context too, the process's end wins.
  DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  if (w == WAIT_OBJECT_0) return {};
  if (w == WAIT_OBJECT_0 + 1) return ctx.err();
  return processError("WaitForMultipleObjects");
}

Error Process::waitFor(std::chrono::milliseconds timeout, bool& ended) const {
  ended = false;
  // A negative timeout becomes 0, a mere poll. INFINITE is 4294967295, so longer timeouts are cut
  // to 4294967294 ms, about 49.7 days, and never turn into an endless wait.
  long long ms = std::max<long long>(0, timeout.count());
  DWORD w = WaitForSingleObject(stateOf(s_).get(), ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms));
  if (w == WAIT_OBJECT_0) {
    ended = true;
    return {};
  }
  if (w == WAIT_TIMEOUT) return {};
  return processError("WaitForSingleObject");
}

Error Process::exitCode(int& code) const {
  code = -1;
  DWORD c = 0;
  if (!GetExitCodeProcess(stateOf(s_).get(), &c)) return processError("GetExitCodeProcess");
  // STILL_ACTIVE is also a code a program may really end with: ask the handle.
  if (c == STILL_ACTIVE && WaitForSingleObject(stateOf(s_).get(), 0) != WAIT_OBJECT_0) {
    return Error::make("the process has not ended");
  }
  // The unsigned code is reinterpreted: 0xC0000005 becomes -1073741819, and 0xFFFFFFFF becomes -1,
  // the value also left on errors, so check the Error first.
  code = static_cast<int>(c);
  return {};
}

// Success means the end was requested, with exit code 1; use wait to know that the process is
// gone.
Error Process::kill() const {
  if (TerminateProcess(stateOf(s_).get(), 1)) return {};
  // Built before the wait below, which may change the last error. Windows refuses to terminate a
  // process that has ended, but the caller's aim is met then.
  Error e = processError("TerminateProcess");
  if (WaitForSingleObject(stateOf(s_).get(), 0) == WAIT_OBJECT_0) return {};  // it had ended already
  return e;
}

Error openProcess(uint32_t pid, Process& out, uint32_t access) {
  out = Process();
  // access decides what works later: waiting needs SYNCHRONIZE, kill needs PROCESS_TERMINATE, and
  // time, path and exit code need PROCESS_QUERY_LIMITED_INFORMATION.
  HANDLE h = OpenProcess(access, FALSE, pid);
  if (!h) return processError("OpenProcess");
  out.s_ = std::make_unique<Process::State>();
  out.s_->h.reset(h);
  out.s_->pid = pid;
  return {};
}

Process currentProcess() {
  Process p;
  p.s_ = std::make_unique<Process::State>();
  p.s_->self = true;
  p.s_->pid = GetCurrentProcessId();
  return p;
}

uint32_t currentProcessId() { return GetCurrentProcessId(); }

Error processTime(const Process& p, uint64_t& created) {
  created = 0;
  FILETIME c{}, e{}, k{}, u{};
  if (!GetProcessTimes(stateOf(p.s_).get(), &c, &e, &k, &u)) return processError("GetProcessTimes");
  // Counts 100 ns steps since 1601: high 1 and low 5 give 4294967301. With the pid, it tells a
  // process from a later one given the same number.
  created = static_cast<uint64_t>(c.dwLowDateTime) | (static_cast<uint64_t>(c.dwHighDateTime) << 32);
  return {};
}

Error processImagePath(const Process& p, std::filesystem::path& out) {
  out.clear();
  return imageName(stateOf(p.s_).get(), out);
}

Error currentExecutable(std::filesystem::path& out) {
  out.clear();
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return processError("GetModuleFileName");
    // A result equal to the buffer size means the path was cut. The buffer doubles from 260 up to
    // 16640, then stops at 32768.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    // Cut short: the whole path did not fit.
    if (buf.size() >= 32768) return Error::system(ERROR_INSUFFICIENT_BUFFER, "GetModuleFileName: path too long");
    buf.resize(std::min<size_t>(buf.size() * 2, 32768));
  }
  out = std::filesystem::path(buf);
  return {};
}

// ---- the snapshot -----------------------------------------------------------------------

Error forEachProcess(const std::function<bool(const ProcessEntry&)>& visit, ProcessPaths paths) {
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return lastError("process snapshot");
  PROCESSENTRY32W pe;
  pe.dwSize = sizeof pe;
  Error err;
  BOOL more = Process32FirstW(snap.get(), &pe);
  while (more) {
    ProcessEntry p;
    p.pid = pe.th32ProcessID;
    std::wstring exe = pe.szExeFile;
    auto slash = exe.find_last_of(L"\\/");
    if (slash != std::wstring::npos) exe = exe.substr(slash + 1);
    p.exeName = narrow(exe);
    // Processes of other users or of the system refuse even this little access: their
    // path stays empty, and their name is still known.
    if (paths == ProcessPaths::Read) {
      if (Handle h{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID)}) {
        (void)imageName(h.get(), p.exePath);  // unreadable: the path stays empty
      }
    }
    // Leaves more true, so the check after the loop does not take an early stop for a failure.
    if (!visit(p)) break;
    more = Process32NextW(snap.get(), &pe);
  }
  // The normal end of the list also comes back as false; only the last error tells it from a
  // failure.
  if (!more) {
    DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) err = winError(code, "process snapshot");
  }
  return err;
}

}  // namespace jov::sys
