#include "app/customise/login_background.h"

#include <system_error>
#include <vector>

#include "app/game/folder_guard.h"
#include "app/game/game_files.h"
#include "runtimepatch/fileops.h"
#include "runtimepatch/package.h"
#include "sys/fs.h"
#include "sys/jpeg.h"

namespace jov::app {

namespace fs = std::filesystem;
namespace fileops = runtimepatch::fileops;

namespace {

constexpr uint64_t maxStoredPixels = 16'000'000;

fs::path gamePicture(const fs::path& root) { return root / "data" / "intro.jpg"; }
fs::path profilePath(const fs::path& root) { return root / "JOV_data" / "login-background.json"; }

std::string_view view(const json::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
json::Bytes toBytes(std::string_view s) { return json::Bytes(std::vector<uint8_t>(s.begin(), s.end())); }
std::string digest(std::string_view s) { return runtimepatch::Hash(s); }
std::string_view original(const loginBackgroundProfile& p) { return p.Original ? view(*p.Original) : std::string_view(); }

// Folders held open until the set goes, released in the reverse order of pinning.
class folderPins {
 public:
  folderPins() = default;
  folderPins(const folderPins&) = delete;
  folderPins& operator=(const folderPins&) = delete;
  ~folderPins() {
    for (auto it = releases_.rbegin(); it != releases_.rend(); ++it) (*it)();
  }
  Error hold(const fs::path& dir) {
    std::function<void()> release;
    if (Error e = pinShaderParent(dir, release)) return e;
    releases_.push_back(std::move(release));
    return {};
  }

 private:
  std::vector<std::function<void()>> releases_;
};

// The game's current picture becomes the original the profile keeps.
void takeAsOriginal(loginBackgroundProfile& p, const std::string& bytes) {
  p.Original = toBytes(bytes);
  p.OriginalSHA = digest(bytes);
  p.OriginalExisted = true;
}

// Deletes a file; one that is already gone counts as deleted.
Error removeIfPresent(const fs::path& path) {
  Error e = fileops::removeFile(path);
  if (e && sys::notFound(e)) return {};
  return e;
}

}  // namespace

Error backgroundGameIdle(const fs::path& gameFolder) {
  if (Error e = shaderGameInUse(gameFolder)) return errorf("กรุณาปิดเกมและ Patcher ก่อนเปลี่ยนภาพหน้า Login: %w", e);
  return {};
}

Error readBackgroundFile(const fs::path& path, uint64_t limit, std::string& bytes, bool& present) {
  bytes.clear();
  present = false;
  sys::FileInfo info;
  if (Error e = fileops::examine(path, info)) return e;
  if (info.kind == sys::FileKind::Absent) return {};
  if (info.kind != sys::FileKind::File || info.size > limit) {
    return errorf("ไฟล์ภาพหรือสำรองไม่ถูกต้อง ใหญ่เกินกำหนด หรือเป็นลิงก์: %s", sys::u8string(path.filename()));
  }
  if (Error e = fileops::readFile(path, bytes, limit)) {
    bytes.clear();
    if (is(e, sys::errFileTooLarge)) return Error::make("ไฟล์ภาพใหญ่เกินกำหนด");
    return e;
  }
  present = true;
  return {};
}

Error backgroundRoot(const fs::path& gameFolder, bool needGameData, bool mayCreate, fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::absolute(gameFolder, ec);
  if (ec) return Error::system(static_cast<uint32_t>(ec.value()), ec.message());
  if (Error e = sys::resolvePath(absolute, root)) return e;
  bool real = false;
  const fs::path data = root / "JOV_data";
  if (Error e = shaderDirectory(data, real)) return e;
  if (!real && mayCreate) {
    if (Error e = fileops::createDirectories(data)) return e;
  }
  if (needGameData) {
    if (Error e = shaderDirectory(root / "data", real)) return e;
    if (!real) return Error::make("ไม่พบโฟลเดอร์ data ของเกม จึงยังเปลี่ยนภาพหน้า Login ไม่ได้");
  }
  return {};
}

Error loadBackgroundProfile(const fs::path& gameFolder, std::optional<loginBackgroundProfile>& profile,
                            std::optional<std::string>& raw) {
  profile.reset();
  raw.reset();
  fs::path root;
  if (Error e = backgroundRoot(gameFolder, false, false, root)) return e;
  std::string bytes;
  bool present = false;
  if (Error e = readBackgroundFile(profilePath(root), profileFileLimit, bytes, present)) return e;
  if (!present) return {};
  loginBackgroundProfile p;
  if (Error e = decodeBackgroundProfile(bytes, p)) return e;
  profile = std::move(p);
  raw = std::move(bytes);
  return {};
}

Error decodeBackgroundProfile(std::string_view bytes, loginBackgroundProfile& profile) {
  loginBackgroundProfile p;
  if (Error e = json::decode(bytes, p)) return errorf("ข้อมูลภาพที่เก็บไว้เสียหาย: %w", e);
  const bool sizesFit = p.Selected.size() <= storedPictureLimit && original(p).size() <= storedPictureLimit;
  if (p.Schema != 1 || !sizesFit || digest(view(p.Selected)) != p.SelectedSHA ||
      (p.OriginalExisted && digest(original(p)) != p.OriginalSHA)) {
    return Error::make("ตรวจภาพที่เลือกหรือภาพสำรองไม่ผ่าน จึงไม่เขียนทับไฟล์เกม");
  }
  if (!p.OriginalExisted && !original(p).empty()) return Error::make("ข้อมูลภาพสำรองไม่สอดคล้องกัน");
  jpeg::Header header;
  if (backgroundJPEGConfig(view(p.Selected), header)) return Error::make("ภาพที่เก็บไว้ไม่ใช่ JPEG ที่ใช้ได้");
  profile = std::move(p);
  return {};
}

Error saveBackgroundProfile(const fs::path& root, const loginBackgroundProfile& profile) {
  folderPins pins;
  if (Error e = pins.hold(root)) return e;
  if (Error e = pins.hold(root / "JOV_data")) return e;
  return writeBackgroundAtomic(profilePath(root), json::encode(profile));
}

Error applyBackgroundTransaction(const fs::path& root, const loginBackgroundProfile& profile,
                                 const std::optional<std::string>& previousRaw, const std::function<Error()>& change,
                                 const std::function<Error()>& putBack) {
  folderPins pins;
  if (Error e = pins.hold(root)) return e;
  if (Error e = pins.hold(root / "data")) return e;
  if (Error e = pins.hold(root / "JOV_data")) return e;
  if (putBack) {
    if (Error e = putBack()) return e;
  }
  if (Error e = saveBackgroundProfile(root, profile)) return e;
  Error changed = change();
  if (!changed) return {};
  Error rollback = previousRaw ? writeBackgroundAtomic(profilePath(root), *previousRaw)
                               : removeIfPresent(profilePath(root));
  if (!rollback) return changed;
  return errorf("%w; คืนข้อมูลภาพที่เลือกไม่สำเร็จ: %w ภาพสำรองยังอยู่ใน JOV_data", changed, rollback);
}

Error loginJPEGConfig(std::string_view bytes, jpeg::Header& header) {
  header = {};
  if (bytes.size() > chosenPictureLimit) return Error::make("ไฟล์รูป JPG ต้องมีขนาดไม่เกิน 1 MB (1,048,576 ไบต์)");
  if (jpeg::readHeader(bytes, header)) {
    return Error::make("รองรับเฉพาะไฟล์ .jpg ที่เป็นภาพ JPEG จริง ไม่รับไฟล์ชนิดอื่นที่เปลี่ยนนามสกุลมา");
  }
  if (header.width != loginPictureWidth || header.height != loginPictureHeight) {
    return errorf("รูป JPG ต้องมีขนาด 1024 × 768 พิกเซลเท่านั้น (ภาพนี้ %d × %d)", header.width, header.height);
  }
  return {};
}

Error prepareLoginJPEG(std::string_view bytes, std::string& out) {
  out.clear();
  jpeg::Header header;
  if (Error e = loginJPEGConfig(bytes, header)) return e;
  if (Error e = sys::decodeJpeg(bytes)) return errorf("ไฟล์ JPEG ไม่สมบูรณ์: %w", e);
  out.assign(bytes);
  return {};
}

Error backgroundJPEGConfig(std::string_view bytes, jpeg::Header& header) {
  if (Error e = jpeg::readHeader(bytes, header)) return e;
  if (header.width <= 0 || header.height <= 0 ||
      static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) > maxStoredPixels) {
    return errorf("ขนาดภาพ %d × %d ใช้ไม่ได้", header.width, header.height);
  }
  return {};
}

Error chooseLoginBackground(const fs::path& gameFolder, std::string_view picturePath, const idleCheck& idle) {
  // The extension is judged on the text as given: from the last dot after the last
  // separator of either kind.
  const size_t slash = picturePath.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? picturePath : picturePath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || sys::lowerCase(name.substr(dot)) != ".jpg") {
    return Error::make("เลือกได้เฉพาะไฟล์นามสกุล .jpg เท่านั้น");
  }
  std::string chosen;
  bool present = false;
  if (Error e = readBackgroundFile(sys::u8path(picturePath), chosenPictureLimit, chosen, present)) {
    return errorf("อ่านรูปที่เลือกไม่ได้ (รองรับ .jpg ขนาด 1024 × 768 ไม่เกิน 1 MB): %w", e);
  }
  if (!present) return Error::make("ไม่พบรูปที่เลือก");
  jpeg::Header header;
  if (Error e = loginJPEGConfig(chosen, header)) return e;
  fs::path root;
  if (Error e = backgroundRoot(gameFolder, true, true, root)) return e;
  if (Error e = idle()) return e;
  std::optional<loginBackgroundProfile> loaded;
  std::optional<std::string> raw;
  if (Error e = loadBackgroundProfile(gameFolder, loaded, raw)) return e;
  if (loaded && loaded->RestorePending) return Error::make("กรุณากดคืนภาพเดิมให้สำเร็จก่อนเลือกรูปใหม่");
  std::string current;
  bool currentPresent = false;
  if (Error e = readBackgroundFile(gamePicture(root), gamePictureLimit, current, currentPresent)) return e;

  loginBackgroundProfile p;
  if (loaded) {
    p = *loaded;
  } else {
    p.Schema = 1;
  }
  // What stands in intro.jpg is the game's own picture unless it is the launcher's earlier
  // choice (or the launcher's choice has been removed meanwhile).
  const bool earlierChoice = p.Enabled && currentPresent && digest(current) == p.SelectedSHA;
  const bool ours = p.Enabled && (!currentPresent || earlierChoice);
  if (!ours) {
    p.Original = currentPresent ? std::optional<json::Bytes>(toBytes(current)) : std::nullopt;
    p.OriginalExisted = currentPresent;
    p.OriginalSHA = digest(current);
  }
  std::string selected;
  if (Error e = prepareLoginJPEG(chosen, selected)) return e;
  p.Enabled = true;
  p.RestorePending = false;
  p.SelectedSHA = digest(selected);
  p.Selected = toBytes(selected);
  if (Error e = idle()) return e;

  const fs::path target = gamePicture(root);
  std::function<Error()> putBack;
  if (earlierChoice) {
    putBack = [&target, &p]() -> Error {
      if (p.OriginalExisted) return writeBackgroundAtomic(target, original(p));
      return removeIfPresent(target);
    };
  }
  return applyBackgroundTransaction(
      root, p, raw, [&target, &p] { return writeBackgroundAtomic(target, view(p.Selected)); }, putBack);
}

Error restoreLoginBackground(const fs::path& gameFolder, const idleCheck& idle) {
  fs::path root;
  if (Error e = backgroundRoot(gameFolder, true, true, root)) return e;
  std::optional<loginBackgroundProfile> loaded;
  std::optional<std::string> raw;
  if (Error e = loadBackgroundProfile(gameFolder, loaded, raw)) return e;
  if (!loaded) return Error::make("ยังไม่มีภาพสำรองที่คืนได้");
  if (Error e = idle()) return e;
  loginBackgroundProfile p = *loaded;
  p.Enabled = false;
  p.RestorePending = true;
  std::string current;
  bool present = false;
  const fs::path target = gamePicture(root);
  if (Error e = readBackgroundFile(target, gamePictureLimit, current, present)) return e;
  const bool ours = present && digest(current) == p.SelectedSHA;
  // The game or its patcher has put a picture there: that is the game's picture now.
  if (present && !ours) takeAsOriginal(p, current);
  auto change = [&]() -> Error {
    if (p.OriginalExisted) return writeBackgroundAtomic(target, original(p));
    if (ours) return removeIfPresent(target);
    return {};
  };
  if (Error e = applyBackgroundTransaction(root, p, raw, change)) return e;
  p.RestorePending = false;
  return saveBackgroundProfile(root, p);
}

Error ensureLoginBackground(const fs::path& gameFolder, const idleCheck& idle) {
  std::optional<loginBackgroundProfile> loaded;
  std::optional<std::string> raw;
  if (Error e = loadBackgroundProfile(gameFolder, loaded, raw)) return e;
  if (!loaded) return {};
  if (loaded->RestorePending) return restoreLoginBackground(gameFolder, idle);
  if (!loaded->Enabled) return {};
  loginBackgroundProfile p = *loaded;
  jpeg::Header header;
  if (Error e = loginJPEGConfig(view(p.Selected), header)) {
    return errorf(
        "ภาพที่เก็บไว้ไม่ตรงเงื่อนไขใหม่ กรุณาเลือกภาพ .jpg ขนาด 1024 × 768 ไม่เกิน 1 MB หรือกดคืนภาพเดิม: %w", e);
  }
  fs::path root;
  if (Error e = backgroundRoot(gameFolder, true, true, root)) return e;
  std::string current;
  bool present = false;
  const fs::path target = gamePicture(root);
  if (Error e = readBackgroundFile(target, gamePictureLimit, current, present)) return e;
  if (present && digest(current) == p.SelectedSHA) return {};
  if (Error e = idle()) return e;
  if (present) takeAsOriginal(p, current);
  return applyBackgroundTransaction(root, p, raw, [&] { return writeBackgroundAtomic(target, view(p.Selected)); });
}

bool hasLoginBackground(const fs::path& gameFolder) {
  std::optional<loginBackgroundProfile> p;
  std::optional<std::string> raw;
  if (loadBackgroundProfile(gameFolder, p, raw)) return false;
  return p && (p->Enabled || p->RestorePending);
}

}  // namespace jov::app
