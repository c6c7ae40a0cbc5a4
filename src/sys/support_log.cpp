#include "sys/support_log.h"

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sys/fs.h"
#include "sys/process.h"

namespace jov::sys {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A longer event is cut here: one joined rollback error can name a thousand files.
constexpr size_t kLineLimit = 4096;

struct queuedLine {
  std::chrono::system_clock::time_point when;
  logLevel level;
  logArea area;
  std::string message;
  Error cause;
  std::string shown;
};

struct logState {
  std::mutex mu;
  std::condition_variable wake;     // lines queued, or closing
  std::condition_variable settled;  // the queue ran dry, or the writer ended
  supportLogOptions options;
  bool open = false;
  bool closing = false;
  bool writerRunning = false;
  bool writing = false;
  std::vector<queuedLine> queue;
  uint64_t droppedFull = 0;   // lines the full queue turned away
  uint64_t droppedWrite = 0;  // lines in batches that could not be written
  uint32_t pid = 0;
};

// Never destroyed: a writer still running when the process ends must not meet a destructor.
logState& state() {
  static logState* s = new logState;
  return *s;
}

const char* levelName(logLevel l) {
  switch (l) {
    case logLevel::info: return "info ";
    case logLevel::warn: return "warn ";
    case logLevel::error: return "error";
  }
  return "?";
}

const char* areaName(logArea a) {
  static const char* const names[] = {"start",    "update", "download", "install",  "recover",
                                      "selfupdate", "worker", "game",     "settings", "picture",
                                      "sound",    "presence", "probe",    "shutdown"};
  const auto i = static_cast<size_t>(a);
  return i < std::size(names) ? names[i] : "?";
}

// Cuts text to at most limit bytes without splitting a UTF-8 character.
void cutTo(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  text += "…";
}

void formatLine(std::string& out, const queuedLine& l, uint32_t pid) {
  std::string body = l.message;
  if (l.cause) {
    body += " | cause: ";
    body += causeChain(l.cause);
  }
  if (!l.shown.empty()) {
    body += " | shown: \"";
    body += l.shown;
    body += '"';
  }
  body = logSafe(body);
  cutTo(body, kLineLimit);
  out += logTime(l.when);
  out += " [";
  out += std::to_string(pid);
  out += "] ";
  out += levelName(l.level);
  out += ' ';
  out += areaName(l.area);
  out += ": ";
  out += body;
  out += "\r\n";
}

// The logs folder, made when missing; JOV_data and logs must each be a real folder, as
// every other folder the launcher writes into under JOV_data: a link there could send the
// lines anywhere.
Error logsFolder(const supportLogOptions& o, fs::path& out) {
  const fs::path data = o.root / "JOV_data", logs = data / "logs";
  for (const fs::path& dir : {data, logs}) {
    FileInfo info;
    if (Error e = examine(dir, info)) return e;
    if (info.kind == FileKind::Absent && (dir == logs || o.createDataFolder)) {
      if (Error e = createDirectories(dir, 0755)) return e;
      if (Error e = examine(dir, info)) return e;
    }
    if (info.kind != FileKind::Directory) return Error::make(u8string(dir) + ": not a real folder");
  }
  out = logs;
  return {};
}

void writerLoop() {
  logState& s = state();
  std::unique_lock l(s.mu);
  std::vector<queuedLine> batch;
  for (;;) {
    if (s.queue.empty()) {
      s.settled.notify_all();
      if (s.closing || !s.wake.wait_for(l, s.options.linger, [&] { return !s.queue.empty() || s.closing; }) ||
          s.queue.empty()) {
        s.writerRunning = false;
        s.settled.notify_all();
        return;
      }
    }
    batch.clear();
    batch.swap(s.queue);
    const uint64_t full = std::exchange(s.droppedFull, 0), unwritten = std::exchange(s.droppedWrite, 0);
    s.writing = true;
    l.unlock();

    // The options stay as they are while a writer runs: opening again waits for it to end.
    const supportLogOptions& o = s.options;
    if (o.beforeWrite) o.beforeWrite();
    std::string text;
    if (full || unwritten) {
      std::string lost;
      if (full) lost = std::to_string(full) + " lines dropped: the queue was full";
      if (full && unwritten) lost += "; ";
      if (unwritten) lost += std::to_string(unwritten) + " lines lost: the log could not be written";
      formatLine(text, {batch.front().when, logLevel::warn, batch.front().area, std::move(lost), {}, {}}, s.pid);
    }
    for (const queuedLine& q : batch) formatLine(text, q, s.pid);
    fs::path logs;
    Error e = logsFolder(o, logs);
    if (!e) e = appendLogFile(logs, text, o.rotateAt);

    l.lock();
    s.writing = false;
    // The batch is given up, nothing more: the next line tries the file again, and the
    // count of what was lost goes with it.
    if (e) s.droppedWrite += unwritten + full + batch.size();
  }
}

}  // namespace

void openSupportLog(supportLogOptions options) {
  closeSupportLog();
  logState& s = state();
  std::lock_guard l(s.mu);
  s.options = std::move(options);
  s.pid = currentProcessId();
  s.droppedFull = s.droppedWrite = 0;
  s.closing = false;
  s.open = true;
}

bool flushSupportLog(Clock::time_point deadline) {
  logState& s = state();
  std::unique_lock l(s.mu);
  return s.settled.wait_until(l, deadline, [&] { return s.queue.empty() && !s.writing; });
}

void closeSupportLog() {
  logState& s = state();
  std::unique_lock l(s.mu);
  s.open = false;
  s.closing = true;
  s.wake.notify_all();
  // A writer ends only once the queue is empty; without one (no thread could be had) the
  // lines are given up here.
  s.settled.wait(l, [&] { return !s.writerRunning; });
  s.queue.clear();
}

void logLine(logLevel level, logArea area, logPieces message, const Error& cause, logPieces shown) {
  logState& s = state();
  const auto now = std::chrono::system_clock::now();
  auto joined = [](logPieces pieces) {
    std::string out;
    for (std::string_view p : pieces) out += p;
    return out;
  };
  queuedLine line{now, level, area, joined(message), cause, joined(shown)};
  {
    std::lock_guard l(s.mu);
    if (!s.open) return;
    if (s.queue.size() >= s.options.queueLimit) {
      ++s.droppedFull;
      return;
    }
    s.queue.push_back(std::move(line));
    if (s.writerRunning) {
      s.wake.notify_one();
      return;
    }
    s.writerRunning = true;
  }
  try {
    std::thread(writerLoop).detach();
  } catch (...) {
    // No thread to be had: the line stays queued for a later writer, and the launcher goes on.
    std::lock_guard l(s.mu);
    s.writerRunning = false;
  }
}

void logInfo(logArea area, logPieces message) { logLine(logLevel::info, area, message); }
void logWarn(logArea area, logPieces message, const Error& cause) { logLine(logLevel::warn, area, message, cause); }
void logError(logArea area, logPieces message, const Error& cause, logPieces shown) {
  logLine(logLevel::error, area, message, cause, shown);
}

std::string logPresenceId(std::string_view id) { return std::string(id.substr(0, 8)); }

std::string causeChain(const Error& err) {
  if (!err) return "<nil>";
  std::string out = err.text();
  if (err.hasCode()) out += " [code " + std::to_string(err.code()) + "]";
  const std::vector<Error>& causes = err.causes();
  if (causes.empty()) return out;
  if (err.isJoin()) {
    out += " {";
    for (size_t i = 0; i < causes.size(); ++i) out += (i ? "; " : "") + causeChain(causes[i]);
    return out + "}";
  }
  for (const Error& c : causes) out += " <- " + causeChain(c);
  return out;
}

std::string logSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "://") == 0) {
      // The address runs to the next space, quote or bracket; its query and fragment go.
      size_t end = i + 3;
      while (end < text.size() && std::string_view(" \t\r\n\"'<>()[]{}|").find(text[end]) == std::string_view::npos) {
        ++end;
      }
      // A sentence's punctuation after the address is not part of it.
      while (end > i + 3 && std::string_view(".,:;!?").find(text[end - 1]) != std::string_view::npos) --end;
      size_t cut = text.substr(i, end - i).find_first_of("?#");
      out.append(text.substr(i, cut == std::string_view::npos ? end - i : cut));
      i = end;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace jov::sys
