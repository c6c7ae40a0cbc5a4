#include "runtimepatch/update.h"

#include <chrono>

#include "base/json.h"
#include "sys/http_url.h"
#include "sys/support_log.h"

namespace jov::runtimepatch {

namespace {

// Only whether "notice" is there and not null; Decode's own rules (mark skipped, names
// matched without regard to case) decide what counts as the member.
struct NoticeProbe {
  std::optional<std::string> notice;
  static constexpr auto jsonFields() { return std::make_tuple(json::field("notice", &NoticeProbe::notice)); }
};

bool isHex32(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Error manifestAddress(const std::string& url, long long unixSeconds, std::string& out) {
  http::Url u;
  if (Error e = http::parseUrl(url, u)) return e;
  std::vector<std::pair<std::string, std::string>> q;
  // A malformed query loses its bad members, as a browser-like reader would.
  (void)http::parseQuery(u.query, q);
  std::erase_if(q, [](const auto& kv) { return kv.first == "t"; });
  q.emplace_back("t", std::to_string(unixSeconds));
  u.query = http::encodeQuery(std::move(q));
  u.hasQuery = true;
  out = u.string();
  return {};
}

Error Client::Update(const Context& ctx, const std::string& root, const StatusFunc& status, Result& result) const {
  if (!Folder) {
    result = Result{};
    result.Version = "0.0.0";
    return Error::make("ยังไม่ได้เชื่อมตัวอัปเดตเข้ากับโฟลเดอร์เกม");
  }
  return runtimepatch::Update(*this, *Folder, ctx, root, status, result);
}

Error Update(const Client& c, const GameFolderOps& folder, const Context& ctx, const std::string& root,
             const StatusFunc& status, Result& result) {
  result = Result{};
  auto say = [&status](const std::string& text, double f) {
    if (status) status(text, f);
  };
  result.Version = folder.installedVersion(root);

  std::unique_ptr<sys::NamedLock> held;
  if (Error e = folder.lock(root, held)) return e;

  if (Error e = folder.recoverPending(root, c.BeforeInstall)) return e;
  result.Version = folder.installedVersion(root);

  say("กำลังตรวจไฟล์โปรแกรมและ VEL2_DATA", 0.02);
  const Error localErr = folder.localReady(root);
  if (localErr) sys::logWarn(sys::logArea::update, {"the local files are not ready"}, localErr);
  say("กำลังตรวจเวอร์ชัน", 0.05);

  std::string address;
  long long now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  if (Error e = manifestAddress(c.URL, now, address)) return e;

  std::vector<uint8_t> body;
  if (Error e = c.ReadManifest(ctx, address, body)) {
    if (ctx.done()) return ctx.err();
    sys::logWarn(sys::logArea::update, {address, " could not be read"}, e);
    c.ReportServerStatus("runtime", e);
    if (localErr) {
      return join(errorf("ตรวจเซิร์ฟเวอร์อัปเดตไม่ได้: %w", e),
                  errorf("ยังเข้าเกมไม่ได้ เนื่องจากไฟล์ในเครื่องยังไม่พร้อม: %w", localErr));
    }
    result.Message = "ตรวจอัปเดตไม่ได้ · ตรวจไฟล์ในเครื่องผ่านแล้ว";
    result.Offline = true;
    return {};
  }

  Manifest m;
  if (Error e = Decode(std::span<const uint8_t>(body), m)) {
    c.ReportServerStatus("runtime", e);
    return errorf("ประกาศอัปเดตไม่ถูกต้อง: %w", e);
  }
  uint64_t latest = 0;
  if (Error e = Version(m.Latest, latest)) {
    c.ReportServerStatus("runtime", e);
    return e;
  }
  c.ReportServerStatus("runtime", Error{});
  // A part kept by an earlier pass is of use only for the package this manifest names.
  std::unique_ptr<PartialDownload> part = folder.partial(root);
  part->retain(m.Patch ? &*m.Patch : nullptr);
  sys::logInfo(sys::logArea::update, {"manifest: latest ", m.Latest, ", installed ", result.Version,
                                      m.Blocked ? ", blocked by the operators" : ""});

  result.Notice = m.Notice;
  NoticeProbe probe;
  result.NoticePresent = !Decode(std::span<const uint8_t>(body), probe) && probe.notice.has_value();

  if (m.Blocked) return Error::make(m.BlockReason.empty() ? "ผู้ดูแลพักการใช้งานชั่วคราว" : m.BlockReason);

  uint64_t current = 0;
  if (Error e = Version(result.Version, current)) return e;

  if (!m.Minimum.empty()) {
    uint64_t minimum = 0;
    if (Version(m.Minimum, minimum) || minimum > latest) return Error::make("minimum ไม่ตรงกับเวอร์ชันล่าสุด");
  }

  if (current > latest) {
    if (localErr) return localErr;
    part->retain(nullptr);
    c.ReportServerStatus("runtime-download", Error{});
    result.Message = "ไฟล์ในเครื่องใหม่กว่าประกาศ";
    return {};
  }
  if (current == latest && !localErr) {
    part->retain(nullptr);
    c.ReportServerStatus("runtime-download", Error{});
    result.Message = "เป็นเวอร์ชันล่าสุดแล้ว";
    return {};
  }

  // An update, or a repair of the same release.
  if (!m.Patch || m.Patch->Size < 1 || m.Patch->Size > maxPackageBytes ||
      !safeURL(m.Patch->URL, c.URL, c.allowedHost())) {
    return Error::make("ไม่มีแพ็กเกจ JOV ที่ใช้ได้");
  }
  const Artifact& patch = *m.Patch;
  if (!isHex32(patch.SHA256)) return Error::make("SHA-256 ในประกาศไม่ถูกต้อง");

  sys::logInfo(sys::logArea::update, {current == latest ? "repair of " : "update to ", m.Latest});
  say("กำลังดาวน์โหลดแพตช์ " + m.Latest, downloadStageStart);
  std::vector<uint8_t> data;
  if (Error e = c.downloadPatch(ctx, status, patch, data, part.get())) {
    if (!ctx.done()) c.ReportServerStatus("runtime-download", e);
    return e;
  }
  say("กำลังตรวจลายเซ็นและไฟล์", verifyStageStart);
  // Bytes that fail the checks, a resumed part among them, are never used again: the next
  // download starts from byte 0.
  if (Error e = Verify(data, c.Key, patch)) {
    part->discard();
    c.ReportServerStatus("runtime-download", e);
    return e;
  }
  sys::logInfo(sys::logArea::update, {"the package's size, SHA-256 and signature are right"});
  Package pkg;
  std::map<std::string, Bytes> contents;
  if (Error e = CheckPackage(data, m.Latest, pkg, contents)) {
    part->discard();
    c.ReportServerStatus("runtime-download", e);
    return e;
  }
  // Only one copy of the package at a time: the archive is no longer needed.
  std::vector<uint8_t>().swap(data);
  c.ReportServerStatus("runtime-download", Error{});

  if (pkg.Schema < 2) {
    part->discard();
    return Error::make("แพตช์บนเว็บยังไม่รวม VEL2_DATA กรุณาอัปโหลดแพตช์รุ่นใหม่ที่รวมโฟลเดอร์นี้");
  }
  if (ctx.done()) return ctx.err();
  // A game that still runs keeps the verified part: the next pass needs no download.
  if (c.BeforeInstall) {
    if (Error e = c.BeforeInstall()) return e;
  }
  part->discard();
  say("กำลังสำรองและติดตั้ง", 0.65);
  if (Error e = folder.install(root, pkg, contents)) return e;
  say("อัปเดตสำเร็จ " + m.Latest, 1);
  result.Version = m.Latest;
  result.Updated = true;
  result.Message = "อัปเดตสำเร็จ " + m.Latest;
  return {};
}

}  // namespace jov::runtimepatch
