#include "app/game/game_effects.h"

#include <cstdint>
#include <string>

#include "app/game/game_files.h"
#include "app/game/game_options.h"
#include "base/encoding.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "runtimepatch/local.h"
#include "runtimepatch/package.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {

namespace fs = std::filesystem;

namespace {

// The settings file is judged by the same bound as the readiness check uses for it: a
// file beyond it is no settings file the loader wrote, and is never read into memory.
constexpr uint64_t kConfigLimit = static_cast<uint64_t>(runtimepatch::maxPackageBytes);

Error errIncomplete() { return Error::make("vel2config.ini ไม่สมบูรณ์"); }

// The file's bytes, or tooLarge for one past the bound. A file already known to be too
// large is refused before a byte of it is read.
Error readBounded(const fs::path& path, std::string& bytes, bool& tooLarge) {
  bytes.clear();
  sys::FileInfo info;
  // A failed examination is left to the read, which reports it.
  tooLarge = !sys::examine(path, info) && info.kind == sys::FileKind::File && info.size > kConfigLimit;
  if (tooLarge) return {};
  Error err = sys::readFile(path, bytes, kConfigLimit);
  tooLarge = is(err, sys::errFileTooLarge);
  return tooLarge ? Error{} : err;
}

// The same, with a file past the bound read as an incomplete settings file.
Error readConfigBytes(const fs::path& path, std::string& bytes) {
  bool tooLarge = false;
  if (Error e = readBounded(path, bytes, tooLarge)) return e;
  return tooLarge ? errIncomplete() : Error{};
}

fs::path packPath(const fs::path& root, std::string_view pack) {
  return root / "VEL2_DATA" / "VELP" / sys::u8path(pack);
}

// A file the effects switch relies on: a plain, non-empty file, looked at without
// following a link. A missing one is a failed examination like any other.
Error checkEffectsFile(const fs::path& path) {
  const std::string base = sys::u8string(path.filename());
  sys::FileInfo info;
  Error err = sys::examine(path, info);
  if (!err && info.kind == sys::FileKind::Absent) err = sys::notFoundError(path);
  if (err) return errorf("อ่าน %s ไม่สำเร็จ กรุณาตรวจอัปเดต: %w", base, err);
  if (info.kind != sys::FileKind::File || info.size == 0)
    return errorf("ไฟล์ %s ไม่สมบูรณ์หรือเป็นลิงก์ กรุณาตรวจอัปเดต", base);
  return {};
}

}  // namespace

gameEffectsState readGameEffects(const fs::path& root) {
  const fs::path config = velConfigPath(root);
  if (readProfileValue(config, velSection, "UseVelpAutoload", "0") != "1") return {};
  // Letter case as the loader finds the pack: only ASCII letters fold.
  const std::string pack = text::toLowerAscii(readProfileValue(config, velSection, "VelpAutoloadFile", ""));
  if (pack == text::toLowerAscii(effectsOnPack)) return {true, true};
  if (pack == text::toLowerAscii(effectsOffPack)) return {false, true};
  return {};
}

bool velConfigHasSection(std::string_view bytes) {
  std::string decoded;
  std::string_view body = bytes;
  if (body.starts_with("\xFF\xFE")) {
    if (body.size() % 2 != 0) return false;
    std::u16string units;
    units.reserve(body.size() / 2 - 1);
    for (size_t i = 2; i < body.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(body[i]) | (static_cast<uint8_t>(body[i + 1]) << 8)));
    decoded = utf16ToUtf8(units);
    body = decoded;
  } else if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  }
  return runtimepatch::validConfig(body);
}

Error editVELConfigWhenIdle(const fs::path& root, const std::function<Error()>& idle,
                            const std::function<Error(const fs::path& scratch)>& edit) {
  const fs::path config = velConfigPath(root);
  std::string first;
  if (Error e = readConfigBytes(config, first)) return e;
  // Checked before anything is created: the launcher never makes the section itself.
  if (!velConfigHasSection(first)) return errIncomplete();

  sys::TempFile scratch;
  if (Error e = scratch.create(config.parent_path(), ".jov-effects-", ".ini")) return e;
  ScopeExit removeScratch([&] { scratch.remove(); });
  if (Error e = scratch.write(first)) return e;
  if (Error e = scratch.close()) return e;
  if (Error e = edit(scratch.path())) return e;
  std::string edited;
  if (Error e = readConfigBytes(scratch.path(), edited)) return e;

  if (Error e = idle()) return e;
  // Somebody else (the loader, the game's patcher, the player) may have written the file
  // since it was copied: their change wins, and the player chooses again.
  std::string now;
  bool tooLarge = false;
  if (Error e = readBounded(config, now, tooLarge)) return e;
  if (tooLarge || now != first) return Error::make("vel2config.ini ถูกเปลี่ยนจากภายนอก กรุณาลองเลือกเอฟเฟคอีกครั้ง");
  if (Error e = writeBackgroundAtomic(config, edited)) return errorf("บันทึกเอฟเฟคไม่สำเร็จ: %w", e);
  return {};
}

Error selectGameEffectsWhenIdle(const fs::path& root, uiState& state, bool on, const std::function<Error()>& idle) {
  if (Error e = idle()) return e;
  for (const fs::path& dir : {root, root / "VEL2_DATA", root / "VEL2_DATA" / "VELP"}) {
    bool real = false;
    Error err = shaderDirectory(dir, real);
    if (err || !real)
      return errorf("ไม่พบโฟลเดอร์ไฟล์เอฟเฟคที่ใช้ได้ กรุณาตรวจอัปเดต: %s (%v)", sys::u8string(dir), err);
  }
  const std::string_view pack = on ? effectsOnPack : effectsOffPack;
  if (Error e = checkEffectsFile(velConfigPath(root))) return e;
  if (Error e = checkEffectsFile(packPath(root, pack))) return e;

  Error err = editVELConfigWhenIdle(root, idle, [&](const fs::path& scratch) -> Error {
    if (Error e = writeProfileValue(scratch, velSection, "VelpAutoloadFile", pack)) return e;
    return writeProfileValue(scratch, velSection, "UseVelpAutoload", "1");
  });
  if (err) return err;

  // The system writer is trusted only as far as the file shows: the state takes what is
  // on disk, and a file that does not say what was asked is reported.
  const gameEffectsState back = readGameEffects(root);
  state.gameEffects = back.on;
  state.effectsKnown = back.known;
  if (!back.known || back.on != on)
    return Error::make("อ่านค่ากลับหลังบันทึกเอฟเฟคไม่ตรง กรุณาตรวจ vel2config.ini");
  return {};
}

Error prepareVELLaunchConfig(const fs::path& root, const std::function<Error()>& idle) {
  if (Error e = idle()) return e;
  return editVELConfigWhenIdle(root, idle, [&](const fs::path& scratch) -> Error {
    const std::string use = readProfileValue(scratch, velSection, "UseVelpAutoload", "0");
    const std::string file = readProfileValue(scratch, velSection, "VelpAutoloadFile", "");
    const std::string config = "[VEL2]\nUseVelpAutoload=" + use + "\nVelpAutoloadFile=" + file + "\n";
    std::string resolved;
    if (Error e = runtimepatch::ResolveConfig(sys::u8string(root), config, resolved)) return e;
    if (use == "1") {
      constexpr std::string_view prefix = "VelpAutoloadFile=";
      size_t start = 0;
      while (start <= resolved.size()) {
        size_t end = resolved.find('\n', start);
        if (end == std::string::npos) end = resolved.size();
        const std::string_view line = text::trimSpace(std::string_view(resolved).substr(start, end - start));
        if (line.starts_with(prefix)) {
          const std::string_view pack = line.substr(prefix.size());
          if (pack != file) {
            if (Error e = writeProfileValue(scratch, velSection, "VelpAutoloadFile", pack)) return e;
          }
        }
        start = end + 1;
      }
    }
    return writeProfileValue(scratch, velSection, "UseHideGui", "0");
  });
}

}  // namespace jov::app
