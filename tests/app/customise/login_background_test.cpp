// The login picture on a scratch game folder: the picture rule, the profile's checks, the
// choose / restore / re-apply flows, failures and deaths at every file step.
#include "app/customise/login_background.h"

#include <gtest/gtest.h>

#include <set>

#include "base/encoding.h"
#include "../picture_fixture.h"
#include "runtimepatch/package.h"
#include "sys/file_write.h"
#include "sys/fs.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using test::GameFolder;

// Plain text rather than a JPEG. Choosing succeeds with it in place, so the game's own picture is
// backed up and put back as raw bytes and is not held to the picture rule.
const std::string kOriginal = "the game's own picture";

struct Idle {
  int calls = 0;
  int failAt = 0;  // the call that fails (1-based); 0: none
  // The returned function captures this, so the Idle object has to outlive every use of it. The
  // count goes up before the comparison: with failAt 2 the first call passes and the second
  // returns the error.
  idleCheck check() {
    return [this]() -> Error {
      ++calls;
      if (calls == failAt) return Error::make("เกมยังเปิดอยู่");
      return {};
    };
  }
};

idleCheck idleOK() {
  return [] { return Error{}; };
}

std::string u8(const fs::path& p) { return sys::u8string(p); }

// Views the string's bytes in place, since the encoder takes a span of uint8_t. Embedded zero
// bytes count too, because the length comes from size().
std::string b64(const std::string& s) {
  return base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Sets the file-step hook for one scope.
struct StepHook {
  // The destructor clears the hook even when an ASSERT returns early or an exception passes
  // through, so it can't leak into a later step. It sets an empty hook instead of the previous
  // one, so two of these must not be nested.
  explicit StepHook(sys::FileStepHook h) { sys::setFileStepHook(std::move(h)); }
  ~StepHook() { sys::setFileStepHook({}); }
};

// The names in a folder, to see that no temporary is left behind.
std::set<std::string> names(const fs::path& dir) {
  // A set sorts the names, so the comparison doesn't depend on the order in which the directory
  // lists them.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(u8(e.path().filename()));
  return out;
}

// An Error counts as true when something failed, hence EXPECT_FALSE. EXPECT does not stop the
// test, so value_or supplies a default profile when loading failed or found nothing, and the
// caller goes on without reading an empty optional.
loginBackgroundProfile load(const GameFolder& g) {
  std::optional<loginBackgroundProfile> p;
  std::optional<std::string> raw;
  Error e = loadBackgroundProfile(g.root, p, raw);
  EXPECT_FALSE(e) << e.text();
  EXPECT_TRUE(p.has_value());
  return p.value_or(loginBackgroundProfile{});
}

TEST(LoginPicture, ChooseWritesTheBytesAndSavesTheProfileInFieldOrder) {
  GameFolder g(kOriginal);
  const std::string a = test::loginPicture("a");
  test::writeFile(g.dir.path() / "A.JPG", a);  // a capital extension is fine
  Idle idle;
  ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "A.JPG"), idle.check()));
  // Two calls make up one choice. The refusal rows below fail call 1 and call 2 in turn and find
  // the folder unchanged both times, so both calls have to come before the first write.
  EXPECT_EQ(idle.calls, 2);
  // Comparing inside EXPECT_TRUE keeps a failure from printing a whole JPEG into the log.
  EXPECT_TRUE(test::readFile(g.intro()) == a);
  // Matching the whole text pins the field order, the absence of whitespace and the digests, which
  // are taken over the raw bytes and not over their base64 form.
  const std::string want = "{\"schema\":1,\"enabled\":true,\"restorePending\":false,\"originalExisted\":true,"
                           "\"original\":\"" + b64(kOriginal) + "\",\"originalSHA256\":\"" +
                           runtimepatch::Hash(kOriginal) + "\",\"selectedJPEG\":\"" + b64(a) +
                           "\",\"selectedSHA256\":\"" + runtimepatch::Hash(a) + "\"}";
  EXPECT_EQ(test::readFile(g.profile()), want);
  EXPECT_TRUE(hasLoginBackground(g.root));
  EXPECT_EQ(names(g.root / "data"), std::set<std::string>{"intro.jpg"});
  EXPECT_EQ(names(g.root / "JOV_data"), std::set<std::string>{"login-background.json"});

  // Restoring gives the game its picture back and keeps the profile, not enabled.
  ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
  EXPECT_EQ(test::readFile(g.intro()), kOriginal);
  loginBackgroundProfile p = load(g);
  EXPECT_FALSE(p.Enabled);
  EXPECT_FALSE(p.RestorePending);
  EXPECT_EQ(p.OriginalSHA, runtimepatch::Hash(kOriginal));
  EXPECT_FALSE(hasLoginBackground(g.root));
}

// From the second round on, intro.jpg holds the player's earlier choice. If that were backed up as
// the original, the restore after "c" would bring back "b" instead of the game's picture.
TEST(LoginPicture, ChoosingAgainKeepsTheFirstOriginal) {
  GameFolder g(kOriginal);
  for (const char* tag : {"a", "b", "c"}) {
    test::writeFile(g.dir.path() / "p.jpg", test::loginPicture(tag));
    ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()));
  }
  EXPECT_TRUE(test::readFile(g.intro()) == test::loginPicture("c"));
  ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
  EXPECT_EQ(test::readFile(g.intro()), kOriginal);
}

TEST(LoginPicture, AGameWithoutItsOwnPictureGetsNoneBack) {
  // An empty text makes a game folder without intro.jpg, which is why the saved profile must say
  // originalExisted false.
  GameFolder g("");
  test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("a"));
  ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()));
  const std::string saved = test::readFile(g.profile());
  // A missing original is written as null, not as an empty string, but its digest is still filled
  // in: the hash of zero bytes.
  EXPECT_NE(saved.find("\"originalExisted\":false,\"original\":null,\"originalSHA256\":\"" +
                       runtimepatch::Hash("") + "\""),
            std::string::npos)
      << saved;
  ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
  // Restoring must delete the file. An empty intro.jpg left behind would not be the state the game
  // started with.
  EXPECT_FALSE(fs::exists(g.intro()));
  EXPECT_FALSE(load(g).OriginalExisted);
}

// The game's patcher puts a new picture of its own in place while ours is active: the next
// start and a restore both take it as the game's picture.
TEST(LoginPicture, APictureThePatcherPutBackBecomesTheOriginal) {
  for (bool startFirst : {true, false}) {
    SCOPED_TRACE(startFirst ? "start, then restore" : "restore at once");
    GameFolder g(kOriginal);
    const std::string a = test::loginPicture("a");
    test::writeFile(g.dir.path() / "p.jpg", a);
    ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()));
    test::writeFile(g.intro(), "the patcher's new picture");
    // On this path the start has to do two things: save the patcher's picture as the new original,
    // then put the chosen one back. If it only did the second, the restore below would return
    // kOriginal.
    if (startFirst) {
      ASSERT_FALSE(ensureLoginBackground(g.root, idleOK()));
      EXPECT_TRUE(test::readFile(g.intro()) == a);
    }
    ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
    EXPECT_EQ(test::readFile(g.intro()), "the patcher's new picture");
  }
}

TEST(LoginPicture, StartWithThePictureInPlaceChangesNothing) {
  GameFolder g(kOriginal);
  test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("a"));
  ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()));
  std::vector<std::string> steps;
  Idle idle;
  {
    // The hook sees each file step by name and lets it pass, so this records what the start does
    // without changing it. The names are copied into strings because a string_view may not outlive
    // the call.
    StepHook hook([&](std::string_view step, const fs::path&) {
      steps.emplace_back(step);
      return Error{};
    });
    ASSERT_FALSE(ensureLoginBackground(g.root, idle.check()));
  }
  // With nothing to write there is no reason to ask whether the game is closed, so a start must
  // not be blocked by that check here.
  EXPECT_EQ(idle.calls, 0);
  for (const std::string& s : steps) EXPECT_TRUE(s == "examine" || s == "read") << s;
}

// Each row is one refused choice: the text, and nothing changed in the game folder.
TEST(LoginPicture, RefusedChoicesChangeNothing) {
  const std::string good = test::loginPicture("good");
  // Only the end is cut off, so the file still begins as a JPEG. That makes the expected refusal
  // the one for an incomplete file and not the one for a wrong file type.
  const std::string cut = good.substr(0, good.size() - 600);
  struct Row {
    const char* name;
    std::string file;                                 // the chosen file's name; empty: none written
    std::string bytes;
    std::function<void(const GameFolder&)> prepare;  // more changes to the folder
    std::string want;                                // the whole text, or its start when it ends in "…"
    // Copied into Idle::failAt, so rows that leave it out get 0 and their idle check passes.
    int idleFailsAt = 0;
  };
  const std::string readFail = "อ่านรูปที่เลือกไม่ได้ (รองรับ .jpg ขนาด 1024 × 768 ไม่เกิน 1 MB): ";
  const std::vector<Row> rows = {
      {"jpeg extension", "p.jpeg", good, nullptr, "เลือกได้เฉพาะไฟล์นามสกุล .jpg เท่านั้น"},
      {"no extension", "p", good, nullptr, "เลือกได้เฉพาะไฟล์นามสกุล .jpg เท่านั้น"},
      {"PNG named .jpg", "p.jpg", test::pngBytes, nullptr,
       "รองรับเฉพาะไฟล์ .jpg ที่เป็นภาพ JPEG จริง ไม่รับไฟล์ชนิดอื่นที่เปลี่ยนนามสกุลมา"},
      {"1024 x 769", "p.jpg", test::withHeight(good, 769), nullptr,
       "รูป JPG ต้องมีขนาด 1024 × 768 พิกเซลเท่านั้น (ภาพนี้ 1024 × 769)"},
      {"one byte over 1 MiB", "big.jpg", test::paddedTo(1048577), nullptr,
       readFail + "ไฟล์ภาพหรือสำรองไม่ถูกต้อง ใหญ่เกินกำหนด หรือเป็นลิงก์: big.jpg"},
      {"missing file", "", "", nullptr, "ไม่พบรูปที่เลือก"},
      {"cut short", "p.jpg", cut, nullptr, "ไฟล์ JPEG ไม่สมบูรณ์: …"},
      {"no data folder", "p.jpg", good, [](const GameFolder& g) { fs::remove_all(g.root / "data"); },
       "ไม่พบโฟลเดอร์ data ของเกม จึงยังเปลี่ยนภาพหน้า Login ไม่ได้"},
      {"idle check", "p.jpg", good, nullptr, "เกมยังเปิดอยู่", 1},
      {"idle check right before the change", "p.jpg", good, nullptr, "เกมยังเปิดอยู่", 2},
      {"restore pending", "p.jpg", good,
       [](const GameFolder& g) {
         // The selected picture is valid and its digest matches, which leaves RestorePending as
         // the reason for the refusal. With a wrong digest the row would meet the integrity error
         // first.
         loginBackgroundProfile p;
         p.Schema = 1;
         p.RestorePending = true;
         const std::string sel = test::loginPicture("earlier");
         p.Selected = json::Bytes(std::vector<uint8_t>(sel.begin(), sel.end()));
         p.SelectedSHA = runtimepatch::Hash(sel);
         test::writeFile(g.profile(), json::encode(p));
       },
       "กรุณากดคืนภาพเดิมให้สำเร็จก่อนเลือกรูปใหม่"},
      {"damaged profile", "p.jpg", good, [](const GameFolder& g) { test::writeFile(g.profile(), "{\"schema\":1,"); },
       "ข้อมูลภาพที่เก็บไว้เสียหาย: …"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameFolder g(kOriginal);
    // Runs before the two snapshots, so a row's own changes to the folder are part of the state
    // that must stay the same. A nullptr row gives an empty std::function, which tests as false.
    if (row.prepare) row.prepare(g);
    // A missing file reads as "<absent>", so the comparison at the end also catches a profile that
    // was newly created by a refused choice.
    const std::string profileBefore = g.content(g.profile());
    const std::string introBefore = g.content(g.intro());
    const fs::path picture = g.dir.path() / (row.file.empty() ? "gone.jpg" : row.file);
    if (!row.file.empty()) test::writeFile(picture, row.bytes);
    Idle idle;
    idle.failAt = row.idleFailsAt;
    Error e = chooseLoginBackground(g.root, u8(picture), idle.check());
    if (row.want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so size() - 3 removes exactly that character.
      // rfind with position 0 can only match at the very start, which makes this a prefix test: 0
      // on a match, npos otherwise.
      EXPECT_EQ(e.text().rfind(row.want.substr(0, row.want.size() - 3), 0), 0u) << e.text();
    } else {
      EXPECT_EQ(e.text(), row.want);
    }
    EXPECT_EQ(g.content(g.intro()), introBefore);
    EXPECT_EQ(g.content(g.profile()), profileBefore);
  }
}

TEST(LoginPicture, ThePictureRuleTakesExactly1MiB) {
  const std::string full = test::paddedTo(1048576);
  ASSERT_EQ(full.size(), 1048576u);
  std::string out;
  EXPECT_FALSE(prepareLoginJPEG(full, out));
  // The output equals the input, so an accepted picture is passed on byte for byte and not encoded
  // again.
  EXPECT_EQ(out, full);
  jpeg::Header h;
  // One more byte gives 1,048,577, just past the limit. This is the rule's own message; a file of
  // that size on disk is refused with the read error in the rows above.
  EXPECT_EQ(loginJPEGConfig(full + "x", h).text(), "ไฟล์รูป JPG ต้องมีขนาดไม่เกิน 1 MB (1,048,576 ไบต์)");
}

// Links anywhere on the way are refused: the picture, the profile and the two folders.
TEST(LoginPicture, LinksAreRefused) {
  struct Row {
    const char* name;
    // Returns whether the link could be made, so that a failure to set up the row is not taken for
    // a refusal.
    std::function<bool(const GameFolder&, const fs::path& picture)> make;
    std::string want;  // the whole text, or the folder that is not a real one
  };
  const std::vector<Row> rows = {
#ifndef _WIN32
      // Wine shows a host link to a file as the file itself.
      {"picture is a link",
       [](const GameFolder& g, const fs::path& p) {
         // The target is an acceptable picture, so the link itself is the only thing left to
         // refuse.
         test::writeFile(g.dir.path() / "real.jpg", test::loginPicture("x"));
         return test::makeLink(g.dir.path() / "real.jpg", p, false);
       },
       "อ่านรูปที่เลือกไม่ได้ (รองรับ .jpg ขนาด 1024 × 768 ไม่เกิน 1 MB): ไฟล์ภาพหรือสำรองไม่ถูกต้อง "
       "ใหญ่เกินกำหนด หรือเป็นลิงก์: p.jpg"},
      {"profile is a link",
       [](const GameFolder& g, const fs::path&) {
         test::writeFile(g.dir.path() / "profile.json", "{}");
         return test::makeLink(g.dir.path() / "profile.json", g.profile(), false);
       },
       "ไฟล์ภาพหรือสำรองไม่ถูกต้อง ใหญ่เกินกำหนด หรือเป็นลิงก์: login-background.json"},
#endif
      {"data is a link",
       [](const GameFolder& g, const fs::path&) {
         // The real folder moves aside and the link takes its name. Its contents stay reachable
         // through the old path, so the refusal can't come from a missing folder.
         fs::rename(g.root / "data", g.dir.path() / "elsewhere");
         return test::makeLink(g.dir.path() / "elsewhere", g.root / "data", true);
       },
       "data"},
      {"JOV_data is a link",
       [](const GameFolder& g, const fs::path&) {
         fs::rename(g.root / "JOV_data", g.dir.path() / "elsewhere");
         return test::makeLink(g.dir.path() / "elsewhere", g.root / "JOV_data", true);
       },
       "JOV_data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameFolder g(kOriginal);
    const fs::path picture = g.dir.path() / "p.jpg";
    test::writeFile(picture, test::loginPicture("p"));
    // Every row starts with a real picture at this path. This row has to free the name first,
    // because the link is created there.
    if (std::string(row.name) == "picture is a link") fs::remove(picture);
    ASSERT_TRUE(row.make(g, picture));
    fs::path root;
    // The folder messages quote the resolved path, which may be spelt differently from g.root, so
    // the expected text is built from the resolved one too.
    ASSERT_FALSE(sys::resolvePath(g.root, root));
    std::string want = row.want;
    if (want == "data" || want == "JOV_data") want = u8(root / want) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์";
    EXPECT_EQ(chooseLoginBackground(g.root, u8(picture), idleOK()).text(), want);
    // In the "data is a link" row this reads through the link, and so shows that the folder it
    // points to was not written either.
    EXPECT_EQ(g.content(g.root / "data" / "intro.jpg"), kOriginal);
  }
}

// Profiles edited by hand: each is refused by choose, restore and the start alike, and
// nothing is written.
TEST(LoginPicture, DamagedProfilesBlockEveryChange) {
  const std::string a = test::loginPicture("a");
  // Builds a new profile for each call, so one row's edit doesn't carry over into the next.
  // Digests and flags agree with the stored bytes until the edit spoils them.
  auto valid = [&] {
    loginBackgroundProfile p;
    p.Schema = 1;
    p.Enabled = true;
    p.OriginalExisted = true;
    p.Original = json::Bytes(std::vector<uint8_t>(kOriginal.begin(), kOriginal.end()));
    p.OriginalSHA = runtimepatch::Hash(kOriginal);
    p.Selected = json::Bytes(std::vector<uint8_t>(a.begin(), a.end()));
    p.SelectedSHA = runtimepatch::Hash(a);
    return p;
  };
  const std::string integrity = "ตรวจภาพที่เลือกหรือภาพสำรองไม่ผ่าน จึงไม่เขียนทับไฟล์เกม";
  struct Row {
    const char* name;
    std::function<void(loginBackgroundProfile&)> edit;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"selected digest", [](loginBackgroundProfile& p) { p.SelectedSHA[0] ^= 1; }, integrity},
      {"original digest", [](loginBackgroundProfile& p) { p.OriginalSHA = runtimepatch::Hash("x"); }, integrity},
      {"schema 2", [](loginBackgroundProfile& p) { p.Schema = 2; }, integrity},
      {"original without having one", [](loginBackgroundProfile& p) { p.OriginalExisted = false; },
       "ข้อมูลภาพสำรองไม่สอดคล้องกัน"},
      {"stored picture not a JPEG",
       [](loginBackgroundProfile& p) {
         p.Selected = json::Bytes(std::vector<uint8_t>(test::pngBytes.begin(), test::pngBytes.end()));
         // The digest is worked out again for the PNG bytes. Otherwise the integrity check would
         // refuse the profile before the JPEG check was reached.
         p.SelectedSHA = runtimepatch::Hash(test::pngBytes);
       },
       "ภาพที่เก็บไว้ไม่ใช่ JPEG ที่ใช้ได้"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GameFolder g(a);
    loginBackgroundProfile p = valid();
    row.edit(p);
    test::writeFile(g.profile(), json::encode(p));
    const std::string saved = test::readFile(g.profile());
    test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("b"));
    // The file on disk must differ from the selected picture. If it still held that picture, as
    // GameFolder g(a) set it up, a start would have nothing to write and the check for an
    // untouched file would prove little.
    test::writeFile(g.intro(), "the patcher's picture");
    EXPECT_EQ(ensureLoginBackground(g.root, idleOK()).text(), row.want);
    EXPECT_EQ(restoreLoginBackground(g.root, idleOK()).text(), row.want);
    EXPECT_EQ(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()).text(), row.want);
    // The stored flag still says enabled, yet a profile that fails its checks must not be reported
    // as an active picture.
    EXPECT_FALSE(hasLoginBackground(g.root));
    EXPECT_EQ(test::readFile(g.intro()), "the patcher's picture");
    EXPECT_EQ(test::readFile(g.profile()), saved);
  }
}

TEST(LoginPicture, NullAndEmptyOriginalReadAlike) {
  const std::string a = test::loginPicture("a");
  for (const char* original : {"null", "\"\""}) {
    SCOPED_TRACE(original);
    // The JSON is written by hand because the encoder produces only the null form for a missing
    // original. Both forms have to load, match the hash of zero bytes and end with intro.jpg
    // removed.
    GameFolder g("");
    test::writeFile(g.profile(), std::string("{\"schema\":1,\"enabled\":true,\"restorePending\":false,") +
                                     "\"originalExisted\":false,\"original\":" + original +
                                     ",\"originalSHA256\":\"" + runtimepatch::Hash("") + "\",\"selectedJPEG\":\"" +
                                     b64(a) + "\",\"selectedSHA256\":\"" + runtimepatch::Hash(a) + "\"}");
    ASSERT_FALSE(ensureLoginBackground(g.root, idleOK()));
    EXPECT_TRUE(test::readFile(g.intro()) == a);
    ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
    EXPECT_FALSE(fs::exists(g.intro()));
  }
}

// A picture saved under an older rule is not shown again until the player acts.
TEST(LoginPicture, AStoredPictureOutsideTheRuleBlocksTheStart) {
  GameFolder g(kOriginal);
  const std::string tall = test::withHeight(test::loginPicture("a"), 769);
  loginBackgroundProfile p;
  p.Schema = 1;
  p.Enabled = true;
  p.OriginalExisted = true;
  p.Original = json::Bytes(std::vector<uint8_t>(kOriginal.begin(), kOriginal.end()));
  p.OriginalSHA = runtimepatch::Hash(kOriginal);
  p.Selected = json::Bytes(std::vector<uint8_t>(tall.begin(), tall.end()));
  // The digest covers the altered bytes, so the profile passes the integrity check and the start
  // is stopped by the height alone, 769 instead of 768.
  p.SelectedSHA = runtimepatch::Hash(tall);
  test::writeFile(g.profile(), json::encode(p));
  EXPECT_EQ(ensureLoginBackground(g.root, idleOK()).text(),
            "ภาพที่เก็บไว้ไม่ตรงเงื่อนไขใหม่ กรุณาเลือกภาพ .jpg ขนาด 1024 × 768 ไม่เกิน 1 MB หรือกดคืนภาพเดิม: "
            "รูป JPG ต้องมีขนาด 1024 × 768 พิกเซลเท่านั้น (ภาพนี้ 1024 × 769)");
  EXPECT_EQ(test::readFile(g.intro()), kOriginal);
  // Restoring doesn't show the stored picture, so the size rule must not stand in its way.
  // Otherwise the player could not leave this state by going back to the original.
  ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
  EXPECT_EQ(test::readFile(g.intro()), kOriginal);
}

TEST(LoginPicture, AFailedPictureWritePutsThePreviousProfileBack) {
  const std::string introName = "intro.jpg";
  auto failIntroReplace = [&](bool alsoRollback) {
    // Captures by copy because the returned hook outlives the alsoRollback parameter. Only the
    // replace of intro.jpg fails; the profile's own replace passes, so the error comes when the
    // new profile is already saved and has to be undone.
    return [=](std::string_view step, const fs::path& p) -> Error {
      if (step == "replace" && p.filename() == introName) return Error::make("disk full");
      // On a first choice there is no earlier profile to write back, so the rollback is a removal.
      // Failing that step is what makes the rollback itself fail.
      if (alsoRollback && step == "remove" && p.filename() == "login-background.json") {
        return Error::make("access denied");
      }
      return {};
    };
  };
  {
    SCOPED_TRACE("first choice: the new profile goes again");
    GameFolder g(kOriginal);
    test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("a"));
    StepHook hook(failIntroReplace(false));
    EXPECT_EQ(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()).text(), "disk full");
    EXPECT_FALSE(fs::exists(g.profile()));
    EXPECT_FALSE(hasLoginBackground(g.root));
    EXPECT_EQ(test::readFile(g.intro()), kOriginal);
  }
  {
    SCOPED_TRACE("second choice: the earlier profile comes back byte for byte");
    GameFolder g(kOriginal);
    test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("a"));
    ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()));
    const std::string before = test::readFile(g.profile());
    test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("b"));
    // Installed only after the first choice has gone through, since the same hook would have made
    // that one fail as well.
    StepHook hook(failIntroReplace(false));
    EXPECT_EQ(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()).text(), "disk full");
    EXPECT_EQ(test::readFile(g.profile()), before);
  }
  {
    SCOPED_TRACE("the rollback fails too");
    GameFolder g(kOriginal);
    test::writeFile(g.dir.path() / "p.jpg", test::loginPicture("a"));
    StepHook hook(failIntroReplace(true));
    EXPECT_EQ(chooseLoginBackground(g.root, u8(g.dir.path() / "p.jpg"), idleOK()).text(),
              "disk full; คืนข้อมูลภาพที่เลือกไม่สำเร็จ: access denied ภาพสำรองยังอยู่ใน JOV_data");
    // The profile that could not be removed also holds the backup of the game's picture, which is
    // what the end of the message tells the player.
    EXPECT_TRUE(fs::exists(g.profile()));
  }
}

// ---- deaths at every step ---------------------------------------------------------------------

struct Died {};

// Runs op with the process "dying" at file step k (1-based). True when it got that far.
bool dieAt(int k, const std::function<Error()>& op) {
  int n = 0;
  StepHook hook([&](std::string_view, const fs::path&) -> Error {
    // The counter equals k only once, so file steps made by cleanup code while the exception
    // unwinds are let through. Died is not an Error, so it passes the ordinary error returns and
    // ends op at that point.
    if (++n == k) throw Died{};
    return {};
  });
  try {
    (void)op();  // finishing is the end of the loop: the caller sees false
  } catch (const Died&) {
    return true;
  }
  return false;
}

// Where the game folder starts before the change that dies.
enum class Start { None, Active, Restored, NoGamePicture };

// None and NoGamePicture need no work here; they differ in the text the caller gives to
// GameFolder. Restored first goes through Active, so its profile exists but is not enabled. The
// function returns void because ASSERT macros require it.
void layStart(const GameFolder& g, Start s) {
  if (s == Start::None || s == Start::NoGamePicture) return;
  test::writeFile(g.dir.path() / "first.jpg", test::loginPicture("first"));
  ASSERT_FALSE(chooseLoginBackground(g.root, u8(g.dir.path() / "first.jpg"), idleOK()));
  if (s == Start::Restored) {
    ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
  }
}

// After a death anywhere, the next start completes or re-applies what was saved, and a
// restore then gives the game exactly its own picture back, with a valid profile.
TEST(LoginPictureDeath, TheGamesPictureAlwaysComesBack) {
  struct Row {
    const char* name;
    Start start;
    bool choose;  // else restore
  };
  const Row rows[] = {
      {"choose from none", Start::None, true},
      {"choose again while active", Start::Active, true},
      {"choose after a restore", Start::Restored, true},
      {"choose for a game without a picture", Start::NoGamePicture, true},
      {"restore", Start::Active, false},
      {"restore again", Start::Restored, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int k = 1;
    // There is no upper limit: each pass builds a new folder and dies one step later, until the
    // change completes before step k and dieAt returns false.
    for (;; ++k) {
      SCOPED_TRACE("death at step " + std::to_string(k));
      const std::string own = row.start == Start::NoGamePicture ? "" : kOriginal;
      GameFolder g(own);
      layStart(g, row.start);
      const std::string second = test::loginPicture("second");
      test::writeFile(g.dir.path() / "second.jpg", second);
      // Taken after layStart, so for an active start this is the "first" picture and not the
      // game's own.
      const std::string shownBefore = g.content(g.intro());
      auto op = [&] {
        return row.choose ? chooseLoginBackground(g.root, u8(g.dir.path() / "second.jpg"), idleOK())
                          : restoreLoginBackground(g.root, idleOK());
      };
      if (!dieAt(k, op)) break;

      ASSERT_FALSE(ensureLoginBackground(g.root, idleOK()));
      // What the game shows now: what it showed before, or what the change was for.
      const std::string shown = g.content(g.intro());
      const std::string wanted = row.choose ? second : (own.empty() ? "<absent>" : own);
      // Both results are allowed, depending on how far the change got. Choosing again may show
      // "first" after an early death and "second" after a late one, but never a third state.
      EXPECT_TRUE(shown == shownBefore || shown == wanted) << runtimepatch::Hash(shown);
      // A death before the first profile was saved leaves none, and then there is nothing to
      // restore. The check on the game's own picture below still applies.
      if (fs::exists(g.profile())) {
        ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
        loginBackgroundProfile p = load(g);
        EXPECT_FALSE(p.Enabled || p.RestorePending);
      }
      EXPECT_TRUE(g.content(g.intro()) == (own.empty() ? "<absent>" : own)) << "the game's picture is lost";
    }
    // The loop stops at the first k that was not reached, so k is one more than the number of
    // steps and this asks for at least eight. If the hook were no longer called, the loop would
    // end at k = 1 and pass without testing anything.
    EXPECT_GT(k, 8) << "the change took fewer file steps than expected";
  }
}

// A failure at any step (rather than a death) returns an error and leaves the old or the
// new state, never a profile that does not load, and no temporary files.
TEST(LoginPictureDeath, AFailureAtAnyStepLeavesAConsistentFolder) {
  for (bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "choose" : "restore");
    for (int k = 1;; ++k) {
      SCOPED_TRACE("failure at step " + std::to_string(k));
      GameFolder g(kOriginal);
      layStart(g, Start::Active);
      test::writeFile(g.dir.path() / "second.jpg", test::loginPicture("second"));
      int n = 0;
      Error e;
      {
        // The hook lives only in this block, so the checks and the restore that follow run without
        // failures. Since only step k fails, any cleanup or rollback after it can succeed.
        StepHook hook([&](std::string_view, const fs::path&) -> Error {
          return ++n == k ? Error::make("step failed") : Error{};
        });
        e = choose ? chooseLoginBackground(g.root, u8(g.dir.path() / "second.jpg"), idleOK())
                   : restoreLoginBackground(g.root, idleOK());
      }
      // Fewer than k steps were made, so no failure was injected and every step has had its turn.
      if (n < k) break;
      EXPECT_TRUE(e) << "a failed step was not reported";
      (void)load(g);
      // The write must clear up after itself even when it fails partway, so a leftover temporary
      // file would show here as an extra name.
      EXPECT_EQ(names(g.root / "data"), std::set<std::string>{"intro.jpg"});
      EXPECT_EQ(names(g.root / "JOV_data"), std::set<std::string>{"login-background.json"});
      ASSERT_FALSE(restoreLoginBackground(g.root, idleOK()));
      EXPECT_EQ(test::readFile(g.intro()), kOriginal);
    }
  }
}

}  // namespace
}  // namespace jov::app
