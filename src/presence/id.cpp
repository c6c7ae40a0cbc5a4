// The installation id file.
//
// Two launchers may start at the same moment on a fresh account, so the file is placed with
// an exclusive create and whoever loses re-reads the winner's id. The new id is written to a
// temporary and only then takes the file's name: a crash or a failed write must not leave an
// empty or partial file, which the reading rule would refuse in every later run and so keep
// presence off for good. And the create-then-re-read is tried a few times only: a name that
// reads as missing yet cannot be created (a link that leads nowhere) would otherwise keep the
// window's thread spinning.
#include <array>
#include <cstdint>
#include <vector>

#include "base/encoding.h"
#include "sys/secure_random.h"
#include "base/text.h"
#include "presence/presence.h"
#include "sys/file_create.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::presence {

namespace {

constexpr int maxRounds = 3;
// Far more than a valid file can need; a huge file put there is not read into memory.
constexpr uint64_t maxIdFileBytes = 4096;

}  // namespace

Error token(std::string& out) {
  std::array<uint8_t, 16> raw{};
  if (Error e = sys::secureRandom(raw)) return e;
  out = hexEncode(raw);
  return {};
}

Error installationID(const std::filesystem::path& cacheDir, std::string& out) {
  const auto dir = cacheDir / "Orvane";
  const auto file = dir / "online-client.id";
  Error last;
  for (int round = 0; round < maxRounds; ++round) {
    std::string data;
    Error readErr = sys::readFile(file, data, maxIdFileBytes);
    if (is(readErr, sys::errFileTooLarge)) return Error::make("invalid online client ID");
    if (!readErr) {
      std::string id(text::trimSpace(data));
      std::vector<uint8_t> raw;
      if (hexDecode(id, raw) || raw.size() != 16) return Error::make("invalid online client ID");
      out = id;
      return {};
    }
    if (!sys::notFound(readErr)) return readErr;

    if (Error e = sys::createDirectories(dir, 0755)) return e;
    std::string id;
    if (Error e = token(id)) return e;
    // A scanner looking at the new temporary refuses its move into place for a moment.
    last = sys::fileStepWhileHeld("create", file,
                                  [&] { return sys::createFileOnce(file, id, ".online-client-", 0600); });
    if (!last) {
      out = id;
      return {};
    }
    if (!sys::alreadyExists(last)) return last;
    // Another launcher placed its id first: read that one.
  }
  return last;
}

}  // namespace jov::presence
