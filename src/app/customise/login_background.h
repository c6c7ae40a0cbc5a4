// The player's own login picture: the game shows data\intro.jpg behind its login screen,
// and the launcher can put a JPEG of the player's choice there and later give the game
// its own picture back.
//
// The game's file is only changed inside a transaction. The launcher first saves a
// profile (JOV_data\login-background.json) holding the chosen picture and a copy of the
// game's own, each with its SHA-256, and only then replaces the game's file; when that
// fails the previous profile is put back. A crash between the two therefore leaves a
// profile that the next game start completes (ensureLoginBackground). The game's patcher
// may put its picture back at any time: whatever stands in intro.jpg and is not the
// launcher's choice is taken as the game's new original.
//
// Pictures are never re-encoded: the chosen file's bytes are what the game gets. Folders
// that are links are refused, and the game folder, data and JOV_data are held open while
// a transaction runs, so none of them can be moved, removed or swapped for a link under
// it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/jpeg.h"
#include "base/json.h"

namespace jov::app {

// An idle check: an error while the game's files must not be touched.
using idleCheck = std::function<Error()>;

// What JOV_data\login-background.json holds (compact JSON, members in this order).
struct loginBackgroundProfile {
  int64_t Schema = 0;
  bool Enabled = false;
  bool RestorePending = false;
  bool OriginalExisted = false;
  // The game's own picture; null when no copy was taken (also read from "").
  std::optional<json::Bytes> Original;
  std::string OriginalSHA;
  json::Bytes Selected;
  std::string SelectedSHA;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("schema", &loginBackgroundProfile::Schema),
                           json::field("enabled", &loginBackgroundProfile::Enabled),
                           json::field("restorePending", &loginBackgroundProfile::RestorePending),
                           json::field("originalExisted", &loginBackgroundProfile::OriginalExisted),
                           json::field("original", &loginBackgroundProfile::Original),
                           json::field("originalSHA256", &loginBackgroundProfile::OriginalSHA),
                           json::field("selectedJPEG", &loginBackgroundProfile::Selected),
                           json::field("selectedSHA256", &loginBackgroundProfile::SelectedSHA));
  }
};

inline constexpr uint64_t chosenPictureLimit = 1048576;   // the file the player picks
inline constexpr uint64_t gamePictureLimit = 16777216;    // intro.jpg when read
inline constexpr uint64_t profileFileLimit = 50331648;    // login-background.json
inline constexpr uint64_t storedPictureLimit = 16777216;  // each picture inside the profile
inline constexpr int loginPictureWidth = 1024;
inline constexpr int loginPictureHeight = 768;

// The idle check every caller passes: nothing of the game's runs, from anywhere, and no
// program runs from the game folder.
Error backgroundGameIdle(const std::filesystem::path& gameFolder);

// Puts the picture (a UTF-8 path as the dialog gave it) in place of the game's.
Error chooseLoginBackground(const std::filesystem::path& gameFolder, std::string_view picturePath,
                            const idleCheck& idle);
// Gives the game its own picture back; the profile stays (not enabled, original kept).
Error restoreLoginBackground(const std::filesystem::path& gameFolder, const idleCheck& idle);
// Before a game start: completes an interrupted restore, or re-applies the chosen picture.
Error ensureLoginBackground(const std::filesystem::path& gameFolder, const idleCheck& idle);
// A chosen picture is active or a restore is pending; any error reads as false.
bool hasLoginBackground(const std::filesystem::path& gameFolder);

// ---- the steps the operations above are made of ------------------------------------------

// Reads a file of at most limit bytes, never through a link. Absent: present is false and
// no error.
Error readBackgroundFile(const std::filesystem::path& path, uint64_t limit, std::string& bytes, bool& present);

// The game folder made absolute with its links resolved, after checking that JOV_data
// (created when mayCreate) and, when needGameData, data are real folders.
Error backgroundRoot(const std::filesystem::path& gameFolder, bool needGameData, bool mayCreate,
                     std::filesystem::path& root);

// The saved profile (none when there is no file) and the file's bytes as they were read,
// kept so that a failed transaction can put them back.
Error loadBackgroundProfile(const std::filesystem::path& gameFolder, std::optional<loginBackgroundProfile>& profile,
                            std::optional<std::string>& raw);

// The checks of a profile's bytes as read: JSON, schema, sizes, digests, the original's
// consistency and the stored picture's header.
Error decodeBackgroundProfile(std::string_view bytes, loginBackgroundProfile& profile);

Error saveBackgroundProfile(const std::filesystem::path& root, const loginBackgroundProfile& profile);

// One change of the game's picture. putBack, when set, runs first under the same pins:
// it gives the game its own picture back before a new choice replaces the launcher's
// earlier one, so that a crash between the profile save and the new picture never leaves
// the earlier choice where the next start would take it for the game's original.
Error applyBackgroundTransaction(const std::filesystem::path& root, const loginBackgroundProfile& profile,
                                 const std::optional<std::string>& previousRaw, const std::function<Error()>& change,
                                 const std::function<Error()>& putBack = {});

// The rule for a new choice: at most 1 MiB, a real JPEG, exactly 1024 x 768.
Error loginJPEGConfig(std::string_view bytes, jpeg::Header& header);
// The rule, then every pixel decoded; out receives the same bytes, unchanged.
Error prepareLoginJPEG(std::string_view bytes, std::string& out);
// A stored picture's header: readable, a size above zero and at most 16,000,000 pixels.
Error backgroundJPEGConfig(std::string_view bytes, jpeg::Header& header);

}  // namespace jov::app
