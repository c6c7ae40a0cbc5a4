/*
 * Answers questions about the game folder by reading it and hands back any change as text for the
 * caller to write. Both LocalReady and ResolveConfig pass a patch path through safeTarget before
 * they open the file that targetPath builds from it. LocalReady starts from the list ReadInstalled
 * returns and compares the disk with it, while ResolveConfig works on the configuration text it is
 * given and looks at the disk only to see which packs exist. Errors test true on failure, so "if
 * (call) return" is the failure branch throughout.
 */
#include "runtimepatch/local.h"

#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "base/crypto.h"
#include "base/text.h"
#include "sys/fs.h"

namespace jov::runtimepatch {
namespace {

namespace fs = std::filesystem;

// Must stay packFolder plus the file name that ResolveConfig pushes as its candidate; change the
// three together.
constexpr std::string_view defaultPack = "VEL2_DATA/VELP/Original-EF.velp";
constexpr std::string_view packFolder = "VEL2_DATA/VELP";
// No file of a release is larger than a whole package; the installed list (at most 1025
// paths of at most 1024 bytes with their digests) is far smaller than this.
constexpr uint64_t kPackageLimit = static_cast<uint64_t>(maxPackageBytes);
constexpr uint64_t kInstalledLimit = 8u << 20;

// Keeps empty pieces, so "a//b" gives three and an empty string gives one. Joining the pieces with
// sep restores the input exactly, which ResolveConfig relies on when it rebuilds the text.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// The same white space as the configuration check: a line that check accepts is read the
// same way here.
std::string_view trim(std::string_view s) { return text::trimSpace(s); }

// Bytes outside a-z pass through untouched, so UTF-8 text stays valid and keeps its length.
std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool hasMZ(const std::string& data) { return data.size() >= 2 && data[0] == 'M' && data[1] == 'Z'; }

// A plain file with links followed, as the loader itself will open it.
bool plainFileFollowingLinks(std::string_view root, std::string_view rel, bool needBytes) {
  std::error_code ec;
  fs::path p = sys::u8path(targetPath(root, rel));
  auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (!needBytes) return true;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

}  // namespace

std::string targetPath(std::string_view root, std::string_view rel) {
  if (rel == installedName) {
    return sys::u8string(sys::u8path(root) / "JOV_data" / "patcher" / "installed.json");
  }
  fs::path p = sys::u8path(root);
  for (const std::string& part : split(rel, '/')) p /= sys::u8path(part);
  return sys::u8string(p);
}

// Walks down from root one part at a time, because a link in a middle folder would redirect
// everything below it. Folders must be real directories and only the last part may be a file. The
// launcher's own list is accepted first, since it is not a path that a patch carries.
Error safeTarget(std::string_view root, std::string_view rel) {
  if (rel == installedName) return {};
  if (!AllowedPath(rel)) return errorf("ปฏิเสธตำแหน่งไฟล์: %s", rel);
  std::vector<std::string> parts = split(rel, '/');
  fs::path p = sys::u8path(root);
  for (size_t i = 0; i < parts.size(); ++i) {
    p /= sys::u8path(parts[i]);
    sys::FileInfo info;
    if (Error e = sys::examine(p, info)) return e;
    // An absent part is not an error: an install may still have to create it.
    if (info.kind == sys::FileKind::Absent) continue;
    bool last = i + 1 == parts.size();
    bool ok = last ? info.kind == sys::FileKind::File : info.kind == sys::FileKind::Directory;
    if (!ok) return errorf("ปฏิเสธลิงก์หรือชนิดไฟล์ผิดปกติ: %s", rel);
  }
  return {};
}

// Every failure returns the separate empty package, never pkg, which a failed Decode may have
// partly filled. LocalReady recognises the "0.0.0" set here as "no usable list".
Package ReadInstalled(std::string_view root) {
  Package empty;
  empty.Version = "0.0.0";
  std::string data;
  if (sys::readFile(sys::u8path(targetPath(root, installedName)), data, kInstalledLimit)) return empty;
  Package pkg;
  if (Decode(std::string_view(data), pkg)) return empty;
  if (validateManifest(pkg.Schema, pkg.Version, pkg.Files)) return empty;
  return pkg;
}

// Checks run from the most basic need to the least: program files, configuration, listed files,
// then the state of the list itself. With no usable list the loop over its files does nothing, and
// the version test at the end refuses the start.
Error LocalReady(std::string_view root) {
  Package installed = ReadInstalled(root);
  for (std::string_view name : programFiles) {
    if (Error e = safeTarget(root, name)) return e;
    // Read through (a program over the package limit is refused) but only the head kept.
    std::string head;
    // A block may hold a single byte, so the two header bytes are gathered across blocks.
    auto keepHead = [&](std::string_view block) {
      if (head.size() < 2) head.append(block.substr(0, 2 - head.size()));
    };
    if (sys::readFileInChunks(sys::u8path(targetPath(root, name)), kPackageLimit, keepHead) || !hasMZ(head))
      return errorf("ไม่พบไฟล์โปรแกรมที่สมบูรณ์: %s", name);
  }
  {
    if (Error e = safeTarget(root, configPath)) return e;
    std::string data;
    if (sys::readFile(sys::u8path(targetPath(root, configPath)), data, kPackageLimit) ||
        !validConfig(std::string_view(data)))
      return errorf("ไม่พบ config ที่ใช้ได้: %s", configPath);
  }
  for (const File& f : installed.Files) {
    if (Error e = safeTarget(root, f.Path)) return e;
    // A listed file is never read past its recorded size (the configuration file, which
    // the player may edit, up to what a package can hold). Data files are hashed as they
    // are read, in one pass, never held whole.
    bool config = isConfigPath(f.Path);
    uint64_t limit = config ? kPackageLimit : static_cast<uint64_t>(f.Size);
    std::string data;
    crypto::Sha256 hash;
    uint64_t size = 0;
    auto take = [&](std::string_view block) {
      if (config) {
        data.append(block);
        return;
      }
      hash.update(std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
      size += block.size();
    };
    if (Error e = sys::readFileInChunks(sys::u8path(targetPath(root, f.Path)), limit, take)) {
      // A file longer than its recorded size is damaged rather than missing, so it gets the repair
      // message.
      if (is(e, sys::errFileTooLarge)) return errorf("ไฟล์ %s ขาดหรือเสียหาย ต้องดาวน์โหลดแพตช์ซ่อม", f.Path);
      return errorf("ไฟล์ขาด: %s", f.Path);
    }
    // The digest is not compared for the configuration, because a player's edit would make it
    // differ; it only has to pass validConfig.
    if (config) {
      if (!validConfig(std::string_view(data))) return errorf("config ไม่สมบูรณ์");
    } else if (size != static_cast<uint64_t>(f.Size) || hash.finishHex() != f.SHA256) {
      return errorf("ไฟล์ %s ขาดหรือเสียหาย ต้องดาวน์โหลดแพตช์ซ่อม", f.Path);
    }
  }
  // A schema 1 list passes validateManifest, so it has to be turned away here, after its files
  // have been checked.
  if (installed.Schema == 1) return errorf("รายการแพตช์รุ่นเดิมยังไม่รวม VEL2_DATA ต้องตรวจแพตช์ใหม่");
  if (installed.Version == "0.0.0")
    return errorf("ยังไม่มีรายการไฟล์ VEL2_DATA ที่ตรวจสอบได้ กรุณาเชื่อมต่อเพื่อติดตั้งแพตช์ครั้งแรก");
  return {};
}

// Sets out to data first, so each early return, with or without an error, leaves the unchanged
// text there. The steps are: read the two settings, decide whether the named pack can stay, pick a
// replacement, then rewrite one line.
Error ResolveConfig(std::string_view root, std::string_view data, std::string& out) {
  out.assign(data);
  if (!validConfig(data)) return errorf("vel2config.ini ไม่สมบูรณ์");

  std::vector<std::string> lines = split(data, '\n');
  std::string section;
  bool autoload = false;
  std::string configured;
  long configuredLine = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = trim(lines[i]);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      section = asciiUpper(t);
      continue;
    }
    // Keys count only under a [VEL2] header in any letter case. If a key is repeated, the last one
    // wins, and its line is the one rewritten.
    if (section != "[VEL2]") continue;
    size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    std::string key = asciiLower(trim(std::string_view(lines[i]).substr(0, eq)));
    std::string_view value = trim(std::string_view(lines[i]).substr(eq + 1));
    if (key == "usevelpautoload") {
      autoload = value == "1";
    } else if (key == "velpautoloadfile") {
      configured = value;
      configuredLine = static_cast<long>(i);
    }
  }
  if (!autoload) return {};

  if (Error e = safeTarget(root, defaultPack)) return e;
  bool defaultPresent = plainFileFollowingLinks(root, defaultPack, true);
  std::string lowerConfigured = asciiLower(configured);
  // These two names give way to the default pack even when their own file exists. With
  // Original-EF.velp present, "original.velp" is rewritten, while an existing "mypack.velp" is
  // kept.
  bool replaceable = lowerConfigured == "original.velp" || lowerConfigured == "originalhave.velp";

  std::string configuredRel = std::string(packFolder) + "/" + configured;
  // A value that AllowedPath refuses, such as "../x.velp", is treated like a missing pack and goes
  // on to the replacement step.
  if (!configured.empty() && AllowedPath(configuredRel)) {
    if (Error e = safeTarget(root, configuredRel)) return e;
    if (plainFileFollowingLinks(root, configuredRel, false) && (!defaultPresent || !replaceable)) return {};
  }

  std::vector<std::string> candidates;
  if (defaultPresent) {
    candidates.push_back("Original-EF.velp");
  } else {
    std::vector<std::string> names;
    Error e = sys::listDirectory(sys::u8path(targetPath(root, packFolder)), names);
    // A missing pack folder simply has no packs.
    if (e && !sys::notFound(e)) return e;
    for (const std::string& n : names)
      if (n.size() >= 5 && n.ends_with(".velp")) candidates.push_back(n);
  }
  // A replacement is made only when there is no choice to make: one pack in the folder is taken,
  // while none or two leave the decision to the player.
  if (candidates.size() != 1)
    return errorf("config ชี้ไปยัง VELP ที่ไม่มีอยู่ (%s) กรุณาเลือกไฟล์ที่ถูกต้อง", configured);

  const std::string& name = candidates.front();
  // The name may come straight from the directory listing, so a folder or link called "x.velp" is
  // stopped here.
  if (Error e = safeTarget(root, std::string(packFolder) + "/" + name)) return e;
  std::string newLine = "VelpAutoloadFile=" + name;
  if (configuredLine >= 0) {
    // split cut at "\n" only, so a "\r" is still part of the line and must be put back to keep its
    // line ending.
    bool cr = lines[configuredLine].ends_with('\r');
    lines[configuredLine] = newLine + (cr ? "\r" : "");
  } else {
    // No line to replace, so a further [VEL2] header is added at the end; the loop above would
    // read a repeated header as the same section.
    lines.push_back("[VEL2]\r");
    lines.push_back(newLine + "\r");
  }
  out.clear();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return {};
}

}  // namespace jov::runtimepatch
