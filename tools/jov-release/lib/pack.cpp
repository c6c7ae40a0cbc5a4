// Building a signed runtime patch archive and its manifest from a release folder.
//
// The archive is deterministic for the same input (fixed entry order and times), so a
// release can be rebuilt and compared. Before anything is handed back, the archive and the
// manifest go through the launcher's own checks: what the tool publishes is what the
// launcher accepts.
#include <algorithm>
#include <array>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/zip_writer.h"
#include "runtimepatch/client.h"
#include "sys/http_url.h"
#include "release.h"

namespace jov::release {

using namespace runtimepatch;

namespace {

constexpr uint64_t maxFileRead = static_cast<uint64_t>(maxPackageBytes);

}  // namespace

// The file name a download is saved and shown under: the last element of the address's
// path. Returns an empty text when the address is not one the launcher would fetch.
std::string packageNameFromURL(std::string_view url, std::string_view updateHost) {
  // The launcher's own address rule, with the address as its own base: any port of the
  // update host will do, since the manifest written beside the archive names it.
  if (!safeURL(std::string(url), std::string(url), std::string(updateHost))) return {};
  // A query or fragment would not be part of the name the archive is saved under.
  if (url.find_first_of("?#") != std::string_view::npos) return {};
  http::Url u;
  if (http::parseUrl(url, u) || u.path.empty() || u.path.front() != '/') return {};
  std::string name = u.path.substr(u.path.rfind('/') + 1);
  if (name.empty() || !AllowedPath(std::string(dataFolderPrefix) + name)) return {};
  return name;
}

namespace {

// Adds one file of the release folder, refusing links and special files: the archive must
// hold exactly what the folder holds, never what a link points at.
Error addFile(const std::filesystem::path& full, const std::string& rel, std::vector<File>& files,
              std::map<std::string, Bytes>& contents) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(full, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) {
    return errorf("ต้องเป็นไฟล์ธรรมดา ไม่ใช่โฟลเดอร์หรือลิงก์: %s", sys::u8string(full));
  }
  Bytes data;
  if (Error err = readFile(full, data, maxFileRead)) return err;
  files.push_back(File{rel, static_cast<int64_t>(data.size()), Hash(data)});
  contents[rel] = std::move(data);
  return {};
}

Error collectData(const std::filesystem::path& root, const std::string& rel, std::vector<File>& files,
                  std::map<std::string, Bytes>& contents) {
  std::error_code ec;
  std::vector<std::pair<std::string, std::filesystem::path>> children;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    children.emplace_back(sys::u8string(it->path().filename()), it->path());
  }
  if (ec) return errorf("อ่านโฟลเดอร์ไม่ได้: %s", sys::u8string(root));
  std::sort(children.begin(), children.end());
  for (const auto& [name, full] : children) {
    std::string childRel = rel + "/" + name;
    auto st = std::filesystem::symlink_status(full, ec);
    if (ec) return errorf("อ่านไฟล์ไม่ได้: %s", sys::u8string(full));
    if (st.type() == std::filesystem::file_type::directory) {
      if (Error err = collectData(full, childRel, files, contents)) return err;
    } else if (Error err = addFile(full, childRel, files, contents)) {
      return err;
    }
  }
  return {};
}

}  // namespace

Error packRelease(const PackInput& in, PackOutput& out) {
  uint64_t versionValue = 0;
  if (Error err = Version(in.version, versionValue)) return err;
  Manifest manifest;
  manifest.Latest = in.version;
  if (!in.minimum.empty()) {
    uint64_t minimumValue = 0;
    manifest.Minimum = in.minimum;
    if (Error err = Version(manifest.Minimum, minimumValue)) return err;
    if (minimumValue > versionValue) return errorf("minimum %s สูงกว่าเวอร์ชัน %s", manifest.Minimum, in.version);
  }
  manifest.Notice = in.notice;
  if (in.blocked) {
    manifest.Blocked = true;
    manifest.BlockReason = *in.blocked;
  }
  std::string name = packageNameFromURL(in.url, in.updateHost);
  if (name.empty()) return refusedURLError(in.updateHost);
  if (in.seed.size() != 32) return Error::make("กุญแจส่วนตัวต้องยาว 32 ไบต์");

  // Program files first, in their fixed order, then the data folder in byte order.
  std::vector<File> files;
  std::map<std::string, Bytes> contents;
  for (std::string_view p : programFiles) {
    if (Error err = addFile(in.from / sys::u8path(std::string(p)), std::string(p), files, contents)) return err;
  }
  std::string dataName(dataFolderPrefix.substr(0, dataFolderPrefix.size() - 1));
  std::error_code ec;
  auto dataStatus = std::filesystem::symlink_status(in.from / sys::u8path(dataName), ec);
  if (ec || dataStatus.type() != std::filesystem::file_type::directory) {
    return errorf("%s ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์", sys::u8string(in.from / sys::u8path(dataName)));
  }
  if (Error err = collectData(in.from / sys::u8path(dataName), dataName, files, contents)) return err;

  Package list{2, in.version, files};
  if (Error err = validateManifest(list.Schema, list.Version, list.Files)) return err;
  std::string listText = json::encodeIndent(list);

  zip::Writer writer;
  writer.add(std::string(packageListName), Bytes(listText.begin(), listText.end()));
  for (const File& f : files) writer.add(f.Path, contents[f.Path]);
  Bytes archive = writer.finish();

  Package checked;
  std::map<std::string, Bytes> checkedContents;
  if (Error err = CheckPackage(archive, in.version, checked, checkedContents)) return err;

  std::array<uint8_t, 64> signature{};
  if (Error err = crypto::ed25519Sign(in.seed, archive, signature)) return err;
  std::array<uint8_t, 32> publicKey{};
  if (Error err = crypto::ed25519PublicFromSeed(in.seed, publicKey)) return err;
  manifest.Patch = Artifact{in.url, Hash(archive), base64Encode(signature), static_cast<int64_t>(archive.size())};
  if (Error err = Verify(archive, base64Encode(publicKey), *manifest.Patch)) return err;

  std::string manifestText = json::encodeIndent(manifest) + "\n";
  Manifest reread;
  if (Error err = Decode(manifestText, reread)) return err;

  out.archiveName = std::move(name);
  out.archive = std::move(archive);
  out.manifest = std::move(manifest);
  out.manifestText = std::move(manifestText);
  return {};
}

}  // namespace jov::release
