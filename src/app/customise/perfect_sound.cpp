#include "app/customise/perfect_sound.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "app/game/game_files.h"
#include "base/scope_exit.h"
#include "runtimepatch/client.h"
#include "runtimepatch/fileops.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {

namespace fs = std::filesystem;
namespace fileops = runtimepatch::fileops;

namespace {

struct soundFolders {
  fs::path replacements;  // JOV_data\perfect_sound
  fs::path game;          // sound
  fs::path backup;        // JOV_data\backups\perfect_sound
  fs::path record() const { return backup / "originals.json"; }
};

// The game folder made absolute with its links resolved, and the folders that hold sound
// files. Each folder on the way that exists must be a real one: a link there would send
// the files somewhere outside the game folder.
Error soundPaths(const fs::path& gameFolder, bool gameSide, soundFolders& out) {
  std::error_code ec;
  fs::path absolute = fs::absolute(gameFolder, ec);
  if (ec) return Error::system(static_cast<uint32_t>(ec.value()), ec.message());
  fs::path root;
  if (Error e = sys::resolvePath(absolute, root)) return e;
  out.replacements = root / "JOV_data" / "perfect_sound";
  out.game = root / "sound";
  out.backup = root / "JOV_data" / "backups" / "perfect_sound";
  std::vector<fs::path> folders{root / "JOV_data", out.replacements};
  if (gameSide) {
    folders.push_back(out.game);
    folders.push_back(root / "JOV_data" / "backups");
    folders.push_back(out.backup);
  }
  for (const fs::path& f : folders) {
    bool real = false;
    if (Error e = shaderDirectory(f, real)) return e;
  }
  return {};
}

std::string str(std::string_view s) { return std::string(s); }

// Where a replacement lies under the base address.
std::string soundURL(std::string_view baseURL, std::string_view name) {
  std::string base(baseURL);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + str(name);
}

Error soundDownloadFailed(std::string_view name, const Error& cause) {
  return errorf("ดาวน์โหลด %s ไม่สำเร็จ กรุณาตรวจสอบอินเทอร์เน็ตแล้วลองใหม่: %w", name, cause);
}

}  // namespace

Error sharedSoundClient(std::shared_ptr<const soundClient>& out) {
  static std::mutex mu;
  static std::shared_ptr<const soundClient> made;
  std::lock_guard lock(mu);
  if (!made) {
    std::shared_ptr<http::Transport> transport;
    if (Error e = http::newSystemHttpTransport({}, transport)) return e;
    auto c = std::make_shared<soundClient>();
    c->http.transport = std::move(transport);
    made = std::move(c);
  }
  out = made;
  return {};
}

std::string soundBaseURL(std::string_view updateHost) { return "https://" + str(updateHost) + "/jovdata/sound/"; }

bool soundFileValid(std::string_view bytes) {
  return bytes.size() > 44 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

Error writeSoundFile(const fs::path& path, std::string_view bytes) {
  sys::AtomicWriteOptions options;
  options.createParents = true;
  return sys::writeFileAtomic(path, ".jov-sound-", bytes, options);
}

namespace {

// The answer's body, when it is a usable WAV within the limit.
Error fetchSoundFile(const Context& ctx, const soundClient& client, const std::string& url, std::string& body) {
  body.clear();
  auto [dctx, cancel] = withTimeout(ctx, client.perFile);
  ScopeExit cancelOnReturn([&c = cancel] { c(); });
  http::Response resp;
  if (Error e = client.http.get(dctx, url, {}, resp)) return e;
  ScopeExit closeOnReturn([&resp] {
    if (resp.body) resp.body->close();
  });
  if (resp.status != 200) return runtimepatch::newHttpStatusError(resp.status);
  const Error oversize = Error::make("ไฟล์เสียงใหญ่เกินกำหนด");
  if (resp.contentLength && *resp.contentLength > static_cast<int64_t>(soundFileLimit)) return oversize;

  std::vector<uint8_t> buf(64 * 1024);
  for (;;) {
    const size_t room = soundFileLimit + 1 - body.size();
    size_t n = 0;
    Error e = resp.body->read(buf.data(), std::min(buf.size(), room), n);
    body.append(reinterpret_cast<const char*>(buf.data()), n);
    if (body.size() > soundFileLimit) return oversize;
    if (e) return e;
    if (n == 0) break;
  }
  // A body cut short of its declared length must not pass: the header check alone would
  // take the front half of a WAV.
  if (resp.contentLength && *resp.contentLength != static_cast<int64_t>(body.size())) {
    return runtimepatch::errUnexpectedEOF;
  }
  if (!soundFileValid(body)) return Error::make("เซิร์ฟเวอร์ไม่ได้ส่งไฟล์เสียง WAV ที่ใช้ได้");
  return {};
}

}  // namespace

Error downloadSoundFile(const Context& ctx, const soundClient& client, const std::string& url,
                        const fs::path& destination) {
  std::string body;
  if (Error e = fetchSoundFile(ctx, client, url, body)) return e;
  return writeSoundFile(destination, body);
}

Error fetchPerfectSound(const Context& ctx, const soundClient& client, std::string_view baseURL,
                        std::string_view name, std::string& body) {
  if (Error e = fetchSoundFile(ctx, client, soundURL(baseURL, name), body)) return soundDownloadFailed(name, e);
  return {};
}

Error ensurePerfectSound(const Context& ctx, const fs::path& gameFolder, std::string_view baseURL,
                         const soundClient& client) {
  soundFolders dirs;
  if (Error e = soundPaths(gameFolder, false, dirs)) return e;
  for (std::string_view name : perfectSoundFiles) {
    const fs::path file = dirs.replacements / sys::u8path(name);
    std::string bytes;
    Error e = fileops::readFile(file, bytes, soundFileLimit);
    if (!e && soundFileValid(bytes)) continue;
    // Absent, too large or not a WAV: fetched again.
    if (e && !sys::notFound(e) && !is(e, sys::errFileTooLarge)) {
      return errorf("อ่านไฟล์เสียง %s ไม่สำเร็จ: %w", name, e);
    }
    if (Error d = downloadSoundFile(ctx, client, soundURL(baseURL, name), file)) return soundDownloadFailed(name, d);
  }
  return {};
}

namespace {

// Whether a backup record is there, looked for without reading anything else: with the
// box off and no record there is nothing to undo, so the game's folders are none of our
// business (a "sound" folder kept on another drive through a junction, say).
Error soundRecordPresent(const fs::path& gameFolder, bool& present) {
  present = false;
  std::error_code ec;
  fs::path absolute = fs::absolute(gameFolder, ec);
  if (ec) return Error::system(static_cast<uint32_t>(ec.value()), ec.message());
  sys::FileInfo info;
  if (Error e = fileops::examine(absolute / "JOV_data" / "backups" / "perfect_sound" / "originals.json", info)) return e;
  present = info.kind != sys::FileKind::Absent;
  return {};
}

}  // namespace

Error preparePerfectSound(const fs::path& gameFolder, bool on) {
  if (!on) {
    bool applied = false;
    if (Error e = soundRecordPresent(gameFolder, applied)) return e;
    if (!applied) return {};
  }
  soundFolders dirs;
  if (Error e = soundPaths(gameFolder, true, dirs)) return e;

  std::optional<soundBackup> backup;
  std::string recordBytes;
  if (Error e = fileops::readFile(dirs.record(), recordBytes, soundRecordLimit)) {
    if (is(e, sys::errFileTooLarge)) return errorf("ข้อมูลสำรองเสียงเสียหาย: %w", e);
    if (!sys::notFound(e)) return e;
  } else {
    soundBackup b;
    if (Error d = json::decode(recordBytes, b)) return errorf("ข้อมูลสำรองเสียงเสียหาย: %w", d);
    for (std::string_view name : perfectSoundFiles) {
      if (!b.Originals.count(str(name))) return errorf("ข้อมูลสำรองเสียงไม่ครบ: %s", name);
    }
    backup = std::move(b);
  }
  if (!on && !backup) return {};

  std::map<std::string, std::string> replacement;
  if (on) {
    for (std::string_view name : perfectSoundFiles) {
      std::string bytes;
      if (fileops::readFile(dirs.replacements / sys::u8path(name), bytes, soundFileLimit)) {
        return errorf("กรุณาวางไฟล์ %s ในโฟลเดอร์\n%s", name, sys::u8string(dirs.replacements));
      }
      if (!soundFileValid(bytes)) return errorf("%s ไม่ใช่ไฟล์เสียง WAV ที่ใช้ได้", name);
      replacement[str(name)] = std::move(bytes);
    }
  }

  // The game's own files: from the game when nothing is applied yet, else from the copies.
  soundBackup record;
  std::map<std::string, std::string> kept;
  for (std::string_view name : perfectSoundFiles) {
    std::string bytes;
    if (!backup) {
      Error e = fileops::readFile(dirs.game / sys::u8path(name), bytes);
      if (e && sys::notFound(e)) {
        record.Originals[str(name)] = false;
        continue;
      }
      if (e) return errorf("อ่านเสียงเดิม %s ไม่สำเร็จ: %w", name, e);
      record.Originals[str(name)] = true;
    } else {
      if (!backup->Originals.at(str(name))) continue;
      if (Error e = fileops::readFile(dirs.backup / sys::u8path(name), bytes)) {
        return errorf("อ่านเสียงเดิม %s ไม่สำเร็จ: %w", name, e);
      }
    }
    kept[str(name)] = std::move(bytes);
  }

  if (on && !backup) {
    for (const auto& [name, bytes] : kept) {
      if (Error e = writeSoundFile(dirs.backup / sys::u8path(name), bytes)) {
        return errorf("สำรองเสียงเดิมไม่สำเร็จ: %w", e);
      }
    }
    // Only once every copy is on disk: a record promises them.
    if (Error e = writeSoundFile(dirs.record(), json::encodeIndent(record))) return e;
    backup = record;
  }

  for (std::string_view name : perfectSoundFiles) {
    const fs::path target = dirs.game / sys::u8path(name);
    Error e;
    if (on) {
      e = writeSoundFile(target, replacement[str(name)]);
    } else if (backup->Originals.at(str(name))) {
      e = writeSoundFile(target, kept[str(name)]);
    } else {
      e = fileops::removeFile(target);
      if (e && sys::notFound(e)) e = {};
    }
    if (e) return errorf("จัดเตรียมเสียง %s ไม่สำเร็จ (ยังมีไฟล์สำรอง): %w", name, e);
  }
  if (on) return {};
  // Last: without the record the next start sees the game's own files in place.
  Error e = fileops::removeFile(dirs.record());
  if (e && sys::notFound(e)) return {};
  return e;
}

}  // namespace jov::app
