#include "runtimepatch/partial.h"

#include <filesystem>

#include "base/json.h"
#include "runtimepatch/install.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "sys/growing_file.h"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;

// What download.json holds.
struct partRecord {
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;
  std::string Validator;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("url", &partRecord::URL), json::field("size", &partRecord::Size),
                           json::field("sha256", &partRecord::SHA256), json::field("validator", &partRecord::Validator));
  }
};

// A record is four short texts; anything longer is not ours and is not read into memory.
constexpr uint64_t kRecordLimit = 64u << 10;

bool belongs(const partRecord& r, const Artifact& a) {
  return r.URL == a.URL && r.Size == a.Size && r.SHA256 == a.SHA256 && a.Size > 0;
}

// JOV_data and its patcher folder, each a real folder; with create, the missing ones are
// made first. False when either is a link or anything else: then nothing is read, written
// or deleted below it.
bool realFolders(const fs::path& root, bool create) {
  fs::path dir = root;
  for (const char* name : {"JOV_data", "patcher"}) {
    dir /= name;
    sys::FileInfo info;
    if (sys::examine(dir, info)) return false;
    if (info.kind == sys::FileKind::Absent && create) {
      if (sys::createDirectories(dir) || sys::examine(dir, info)) return false;
    }
    if (info.kind != sys::FileKind::Directory) return false;
  }
  return true;
}

class FilePart final : public PartialDownload {
 public:
  explicit FilePart(fs::path root) : root_(std::move(root)), dir_(root_ / "JOV_data" / "patcher") {}

  void retain(const Artifact* artifact) override {
    partRecord r;
    if (artifact && readRecord(r) && belongs(r, *artifact)) return;
    remove();
  }

  void resume(const Artifact& artifact, std::vector<uint8_t>& bytes, std::string& validator) override {
    bytes.clear();
    validator.clear();
    file_.close();
    partRecord r;
    if (!readRecord(r) || !belongs(r, artifact) || !validatorText(r.Validator)) {
      remove();
      return;
    }
    uint64_t n = 0;
    // An empty part, one longer than the package or one that cannot be read back whole is
    // of no use.
    if (file_.open(part()) || file_.size(n) || n == 0 || n > static_cast<uint64_t>(artifact.Size) ||
        file_.readStart(n, bytes) || file_.truncate(n)) {
      bytes.clear();
      remove();
      return;
    }
    validator = r.Validator;
    artifact_ = artifact;
    written_ = n;
    unflushed_ = 0;
  }

  Error start(const Artifact& artifact, const std::string& validator) override {
    if (!validatorText(validator)) return errorf("ตัวตรวจไฟล์จากเซิร์ฟเวอร์ใช้ดาวน์โหลดต่อไม่ได้");
    if (!realFolders(root_, true)) return errorf("เก็บส่วนที่ดาวน์โหลดใน %s ไม่ได้", sys::u8string(dir_));
    // The old record goes first, so that old bytes are never taken for the new package's.
    if (Error e = sys::removeFile(record()); e && !sys::notFound(e)) return e;
    if (!file_) {
      if (Error e = file_.open(part())) return e;
    }
    if (Error e = file_.truncate(0)) return e;
    if (Error e = file_.flush()) return e;
    partRecord r{artifact.URL, artifact.Size, artifact.SHA256, validator};
    if (Error e = atomicWrite(sys::u8string(record()), json::encodeIndent(r))) return e;
    artifact_ = artifact;
    written_ = 0;
    unflushed_ = 0;
    return {};
  }

  Error append(std::span<const uint8_t> bytes) override {
    if (!file_) return errorf("ไม่มีส่วนที่ดาวน์โหลดเปิดไว้");
    if (written_ + bytes.size() > static_cast<uint64_t>(artifact_.Size)) return errorf("ส่วนที่ดาวน์โหลดเกินขนาดแพตช์");
    if (Error e = sys::fileStep("write", part())) return e;
    if (Error e = file_.append(bytes)) return e;
    written_ += bytes.size();
    unflushed_ += bytes.size();
    if (unflushed_ >= partFlushEvery) return sync();
    return {};
  }

  Error sync() override {
    if (!file_ || unflushed_ == 0) return {};
    if (Error e = sys::fileStep("flush", part())) return e;
    if (Error e = file_.flush()) return e;
    unflushed_ = 0;
    return {};
  }

  void discard() override { remove(); }

 private:
  fs::path part() const { return dir_ / sys::u8path(partName); }
  fs::path record() const { return dir_ / sys::u8path(partRecordName); }

  bool readRecord(partRecord& r) const {
    if (!realFolders(root_, false)) return false;
    sys::FileInfo info;
    if (sys::examine(record(), info) || info.kind != sys::FileKind::File) return false;
    std::string data;
    return !sys::readFile(record(), data, kRecordLimit) && !Decode(std::string_view(data), r);
  }

  void remove() {
    file_.close();
    written_ = unflushed_ = 0;
    if (!realFolders(root_, false)) return;
    // A file that cannot go now (held by a scanner, say) is looked at again by the next
    // pass, which deletes it then; either one alone is never used.
    (void)sys::removeFile(part());
    (void)sys::removeFile(record());
  }

  fs::path root_;
  fs::path dir_;
  sys::GrowingFile file_;
  Artifact artifact_;
  uint64_t written_ = 0;
  uint64_t unflushed_ = 0;
};

}  // namespace

bool validatorText(std::string_view text) {
  if (text.empty() || text.size() > 1024) return false;
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::unique_ptr<PartialDownload> partialDownload(std::string_view root) {
  return std::make_unique<FilePart>(sys::u8path(root));
}

}  // namespace jov::runtimepatch
