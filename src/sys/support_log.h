// The support log: JOV_data\logs\launcher.log, one UTF-8 line per event, for a player to
// send to support when something went wrong. The launcher and its update worker (a copy of
// the launcher in another folder) both append to the same file.
//
// Logging must never cost the player, so a call here only puts the event in a bounded
// queue (with the time it happened) and returns: formatting, the error's cause chain and
// every file operation happen on one background writer, which starts with the first
// queued line and ends after a quiet while, so an idle launcher has no writer at all. A
// full queue drops the line and the next written line says how many were lost. A log
// that cannot be written changes nothing else: the writer drops that batch (counting it
// the same way) and tries again with the next line. Nothing here shows a box or returns
// an error to the flows.
//
// What never goes in: keys, signatures, file contents, the full presence id and query
// strings. The callers pass none of them; the writer also cuts the query off every web
// address it finds in a line, whatever its source (an error text naming a request).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace jov::sys {

enum class logLevel : uint8_t { info, warn, error };

enum class logArea : uint8_t {
  start, update, download, install, recover, selfupdate, worker, game, settings, picture, sound, presence, probe,
  shutdown,
};

struct supportLogOptions {
  // The folder of the launcher; the log lives in root\JOV_data\logs.
  std::filesystem::path root{};
  // The launcher creates JOV_data when it is missing; the worker writes only into a
  // JOV_data that is already there (it is started with a folder on its command line).
  bool createDataFolder = true;
  // A file that would pass this size with the next batch becomes launcher.1.log first.
  uint64_t rotateAt = 1u << 20;
  size_t queueLimit = 256;
  // How long the writer waits for more lines before it ends.
  std::chrono::milliseconds linger{2000};
  // Tests: called by the writer before each batch (to hold it while the queue fills).
  std::function<void()> beforeWrite{};
};

// Starts logging for this process. Lines logged before are not kept. Opening again (tests)
// first closes the earlier log.
void openSupportLog(supportLogOptions options);

// Waits until every queued line is written (or given up), or until deadline. True when
// nothing is left.
bool flushSupportLog(std::chrono::steady_clock::time_point deadline);

// Flushes without a deadline and stops logging; the writer has ended when it returns.
void closeSupportLog();

// A message (or a shown text) in pieces, joined by the writer's module rather than at every
// call: {"service \"", name, "\" outage begins"}.
using logPieces = std::initializer_list<std::string_view>;

// Queues one line. cause: the error whose whole chain the line carries; shown: the Thai text
// the player saw (status line or message box), when there was one.
void logLine(logLevel level, logArea area, logPieces message, const Error& cause = {}, logPieces shown = {});
void logInfo(logArea area, logPieces message);
void logWarn(logArea area, logPieces message, const Error& cause = {});
void logError(logArea area, logPieces message, const Error& cause, logPieces shown = {});

// The installation id as the log may show it: its first 8 characters.
std::string logPresenceId(std::string_view id);

// ---- the pieces of a line, for the writer and its tests ----

// The error, each wrapped cause after "<-" and joined errors in braces, every system code
// in brackets: "ติดตั้ง a ไม่สำเร็จ: x <- x [code 32]".
std::string causeChain(const Error& err);

// text with the query (and fragment) cut off every web address in it, and control
// characters written as escapes, so that one event stays one line.
std::string logSafe(std::string_view text);

// The local time of t with milliseconds and its offset from UTC: "2026-12-16 14:03:22.123
// +07:00".
std::string logTime(std::chrono::system_clock::time_point t);

// The operating system in a few words ("Windows 10.0.19045.3803").
std::string systemDescription();

// Appends text (whole lines) to logs\launcher.log in one write. When the file would pass
// rotateAt it first becomes launcher.1.log, replacing an older one; only the file that was
// measured is renamed, so two processes rotating at once never throw away a fresh file. A
// file that is a link, has other names (hard links) or is not a plain file is refused.
Error appendLogFile(const std::filesystem::path& logs, std::string_view text, uint64_t rotateAt);

}  // namespace jov::sys
