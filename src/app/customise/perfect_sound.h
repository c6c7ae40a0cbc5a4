// "Perfect Sound": two of the game's sound files replaced by versions from the update
// host, applied at a game start and taken back the same way.
//
// On: missing or damaged replacements are downloaded into JOV_data\perfect_sound, the
// game's own files are copied once into JOV_data\backups\perfect_sound, a record of what
// the game had is written after every copy is on disk, and then the replacements are
// written into the game's "sound" folder. Off: the game's own files are put back from the
// copies (a file the game never had is removed again) and the record is deleted last. So
// an interruption anywhere leaves either no record (the game's files untouched) or a
// complete one that the next switch finishes from.
//
// Every file is replaced by a rename, never written in place or through a link, and the
// folders involved must be real folders: a "sound" that is a link would carry the writes
// out of the game folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sys/http_transport.h"

namespace jov::app {

// The replaced files, in the order they are handled.
inline constexpr std::array<std::string_view, 2> perfectSoundFiles = {"effect_p1.wav", "effect_p2.wav"};

inline constexpr uint64_t soundFileLimit = 16777216;  // a download, and a replacement when read
inline constexpr uint64_t soundRecordLimit = 65536;   // originals.json

// The backup record: for each file whether the game had it (its copy is then in the backup
// folder). Written with two-space indentation.
struct soundBackup {
  std::map<std::string, bool> Originals;
  static constexpr auto jsonFields() { return std::make_tuple(json::field("originals", &soundBackup::Originals)); }
};

// The download client: the transport with its ordinary redirect rule (at most 10), and the
// limit on each file's whole exchange.
struct soundClient {
  http::HttpClient http;
  std::chrono::nanoseconds perFile{std::chrono::seconds(45)};
};

// The one client the whole process shares, over the system's HTTPS stack; made on first
// use. Fails where the build has no such stack.
Error sharedSoundClient(std::shared_ptr<const soundClient>& out);

// "https://" + host + "/jovdata/sound/".
std::string soundBaseURL(std::string_view updateHost);

// Longer than 44 bytes, "RIFF" at the start and "WAVE" at offset 8. Nothing stricter: the
// game reads the rest.
bool soundFileValid(std::string_view bytes);

// Makes sure both replacements are in JOV_data\perfect_sound, downloading what is missing
// or damaged. ctx ends a download at once (the application context: closing the window).
Error ensurePerfectSound(const Context& ctx, const std::filesystem::path& gameFolder, std::string_view baseURL,
                         const soundClient& client);
Error downloadSoundFile(const Context& ctx, const soundClient& client, const std::string& url,
                        const std::filesystem::path& destination);
// One replacement fetched and checked as ensurePerfectSound fetches it (baseURL without its
// trailing slashes, "/", name), but written nowhere; a failure in the words the player
// reads. The release tool's site check asks the update host with it.
Error fetchPerfectSound(const Context& ctx, const soundClient& client, std::string_view baseURL,
                        std::string_view name, std::string& body);
// Crash-safe replacement through a ".jov-sound-" temporary; the folder is created first.
Error writeSoundFile(const std::filesystem::path& path, std::string_view bytes);
// Puts the replacements (on) or the game's own files (off) in the game's sound folder.
// The caller has made sure that no game runs.
Error preparePerfectSound(const std::filesystem::path& gameFolder, bool on);

}  // namespace jov::app
