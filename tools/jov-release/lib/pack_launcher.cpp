// Building a signed launcher release: the same ZIP layout, address and signature that the
// launcher's release check demands, checked by that very check before it is handed back.
#include <array>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/zip_writer.h"
#include "launcherupdate/files.h"
#include "release.h"

namespace jov::release {

using launcherupdate::maxReleaseBytes;

Error packLauncher(const LauncherPackInput& in, LauncherPackOutput& out) {
  uint64_t ignored = 0;
  if (Error err = runtimepatch::Version(in.version, ignored)) return err;
  std::error_code ec;
  auto st = std::filesystem::symlink_status(in.exe, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) {
    return errorf("ต้องเป็นไฟล์ธรรมดา ไม่ใช่โฟลเดอร์หรือลิงก์: %s", sys::u8string(in.exe));
  }
  Bytes exe;
  if (Error err = readFile(in.exe, exe, static_cast<uint64_t>(maxReleaseBytes))) return err;
  if (exe.size() < 2 || exe[0] != 'M' || exe[1] != 'Z') return Error::make("Launcher ภายใน ZIP ไม่สมบูรณ์");
  std::string inside;
  if (Error err = launcherupdate::imageVersion(exe, inside)) return err;
  if (inside != in.version) return errorf("เวอร์ชัน EXE ภายในแพตช์ไม่ตรง: %s (%v)", inside, Error());
  if (in.seed.size() != 32) return Error::make("กุญแจส่วนตัวต้องยาว 32 ไบต์");

  launcherupdate::Package list;
  list.Schema = 1;
  list.Kind = "jov-launcher";
  list.Version = in.version;
  list.Files = {runtimepatch::File{"JOVLauncher.exe", static_cast<int64_t>(exe.size()), runtimepatch::Hash(exe)}};
  const std::string listText = json::encodeIndent(list) + "\n";
  zip::Writer writer;
  writer.add("patch.json", listText);
  writer.add("JOVLauncher.exe", exe);
  Bytes archive = writer.finish();

  std::array<uint8_t, 64> signature{};
  if (Error err = crypto::ed25519Sign(in.seed, archive, signature)) return err;
  std::array<uint8_t, 32> publicKey{};
  if (Error err = crypto::ed25519PublicFromSeed(in.seed, publicKey)) return err;
  launcherupdate::Manifest manifest;
  manifest.Kind = "jov-launcher";
  manifest.Latest = in.version;
  manifest.Patch = runtimepatch::Artifact{launcherupdate::releaseURL(in.updateHost, in.version),
                                          runtimepatch::Hash(archive), base64Encode(signature),
                                          static_cast<int64_t>(archive.size())};
  std::string manifestText = json::encodeIndent(manifest) + "\n";

  // What every launcher will do with it, before anything is written.
  launcherupdate::Package checked;
  Bytes checkedExe;
  if (Error err = launcherupdate::Check(archive, in.version, checked, checkedExe)) return err;
  if (Error err = launcherupdate::Validate(manifest, in.updateHost)) return err;
  if (Error err = runtimepatch::Verify(archive, base64Encode(publicKey), manifest.Patch)) return err;
  launcherupdate::Manifest reread;
  if (Error err = json::decode(manifestText, reread)) return err;
  if (json::encode(reread) != json::encode(manifest)) return Error::make("launcher.json อ่านกลับไม่ตรง");

  out.archiveName = "JOV_Launcher_v" + in.version + ".zip";
  out.archive = std::move(archive);
  out.manifest = std::move(manifest);
  out.manifestText = std::move(manifestText);
  return {};
}

}  // namespace jov::release
