// Perfect Sound on a scratch game folder: downloads over a scripted transport, switching
// on and off, damaged records, links, and deaths at every file step.
#include "app/customise/perfect_sound.h"

#include <gtest/gtest.h>

#include <thread>

#include "../../sys/link_maker.h"
#include "base/context.h"
#include "fake_transport.h"
#include "sys/file_write.h"
#include "sys/fs.h"
#include "testutil.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeAnswer;

const std::string kBase = "https://localhost/jovdata/sound/";
const std::string kP1 = kBase + "effect_p1.wav";
const std::string kP2 = kBase + "effect_p2.wav";

// A WAV as far as the launcher looks: the two marks and more than 44 bytes.
std::string wav(const std::string& tag, size_t size = 64) {
  std::string s = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + tag;
  s.resize(std::max(size, s.size()), '.');
  return s;
}

std::string u8(const fs::path& p) { return sys::u8string(p); }

// Scripted answers.
FakeAnswer body(std::string b, std::optional<int64_t> length = std::nullopt) {
  FakeAnswer a;
  a.body = std::move(b);
  a.length = length;
  return a;
}
FakeAnswer status(int code, std::string b) {
  FakeAnswer a = body(std::move(b));
  a.status = code;
  return a;
}
FakeAnswer redirect(const std::string& to) {
  FakeAnswer a;
  a.status = 302;
  a.headers = {{"Location", to}};
  return a;
}
// Sends the first bytes, then nothing until the request's context ends.
FakeAnswer stalling(std::string b, size_t after) {
  FakeAnswer a = body(std::move(b));
  a.silentAfter = after;
  return a;
}
FakeAnswer failing(Error e) {
  FakeAnswer a;
  a.exchangeError = std::move(e);
  return a;
}

struct StepHook {
  explicit StepHook(sys::FileStepHook h) { sys::setFileStepHook(std::move(h)); }
  ~StepHook() { sys::setFileStepHook({}); }
};

struct Game {
  test::LinkDir dir;
  fs::path root = dir.path() / "Game";
  // The game's own sounds; an empty text: the game has no such file.
  explicit Game(const std::string& p1 = "own p1", const std::string& p2 = "own p2") {
    fs::create_directories(root / "JOV_data" / "perfect_sound");
    fs::create_directories(root / "sound");
    if (!p1.empty()) test::writeFile(sound("effect_p1.wav"), p1);
    if (!p2.empty()) test::writeFile(sound("effect_p2.wav"), p2);
  }
  fs::path sound(const std::string& name) const { return root / "sound" / name; }
  fs::path replacement(const std::string& name) const { return root / "JOV_data" / "perfect_sound" / name; }
  fs::path backup(const std::string& name) const { return root / "JOV_data" / "backups" / "perfect_sound" / name; }
  fs::path record() const { return backup("originals.json"); }
  void placeReplacements() const {
    test::writeFile(replacement("effect_p1.wav"), wav("new p1"));
    test::writeFile(replacement("effect_p2.wav"), wav("new p2"));
  }
  static std::string content(const fs::path& p) {
    return fs::exists(fs::symlink_status(p)) ? test::readFile(p) : "<absent>";
  }
  std::pair<std::string, std::string> sounds() const {
    return {content(sound("effect_p1.wav")), content(sound("effect_p2.wav"))};
  }
};

struct Downloads {
  std::shared_ptr<test::FakeTransport> transport = std::make_shared<test::FakeTransport>();
  soundClient client;
  Downloads() { client.http.transport = transport; }
};

// ---- downloads ---------------------------------------------------------------------------

TEST(PerfectSoundDownload, ValidFilesNeedNoRequest) {
  Game g;
  g.placeReplacements();
  Downloads d;
  ASSERT_FALSE(ensurePerfectSound(Context::background(), g.root, kBase, d.client));
  EXPECT_TRUE(d.transport->seen().empty());
}

TEST(PerfectSoundDownload, MissingOrDamagedFilesAreFetchedWithoutHeaders) {
  for (const std::string& local : {std::string("<absent>"), wav("x").substr(0, 44), std::string(64, 'R')}) {
    SCOPED_TRACE(local.size());
    Game g;
    test::writeFile(g.replacement("effect_p2.wav"), wav("kept p2"));
    if (local != "<absent>") test::writeFile(g.replacement("effect_p1.wav"), local);
    Downloads d;
    d.transport->on(kP1, {body(wav("served p1"))});
    // Extra slashes at the end of the base address do not double up.
    ASSERT_FALSE(ensurePerfectSound(Context::background(), g.root, kBase + "//", d.client));
    auto seen = d.transport->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].url, kP1);
    EXPECT_TRUE(seen[0].headers.empty());
    EXPECT_EQ(test::readFile(g.replacement("effect_p1.wav")), wav("served p1"));
    EXPECT_EQ(test::readFile(g.replacement("effect_p2.wav")), wav("kept p2"));
  }
}

// Each row is one bad answer for the first file: the whole message, and nothing written.
TEST(PerfectSoundDownload, BadAnswersAreRefused) {
  const std::string prefix = "ดาวน์โหลด effect_p1.wav ไม่สำเร็จ กรุณาตรวจสอบอินเทอร์เน็ตแล้วลองใหม่: ";
  std::string big = wav("big", soundFileLimit + 1);
  struct Row {
    const char* name;
    std::vector<FakeAnswer> answers;  // for kP1
    std::string want;                  // after the prefix
  };
  const std::vector<Row> rows = {
      {"404", {status(404, "not here")}, "HTTP 404"},
      {"HTML with 200", {body("<!DOCTYPE html><html><body>portal</body></html>")},
       "เซิร์ฟเวอร์ไม่ได้ส่งไฟล์เสียง WAV ที่ใช้ได้"},
      {"declared oversize", {body(wav("small"), int64_t(soundFileLimit) + 1)}, "ไฟล์เสียงใหญ่เกินกำหนด"},
      {"undeclared oversize", {body(big)}, "ไฟล์เสียงใหญ่เกินกำหนด"},
      {"shorter than declared", {body(wav("cut", 500), 1000)}, "unexpected EOF"},
      {"transport failure", {failing(Error::make("connection refused"))},
       "Get \"" + kP1 + "\": connection refused"},
      {"ten redirects", {redirect(kBase + "hop1")}, "Get \"" + kBase + "hop10\": stopped after 10 redirects"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Game g;
    Downloads d;
    d.transport->on(kP1, row.answers);
    for (int i = 1; i <= 10; ++i) {
      d.transport->on(kBase + "hop" + std::to_string(i),
                      {redirect(kBase + "hop" + std::to_string(i + 1))});
    }
    EXPECT_EQ(ensurePerfectSound(Context::background(), g.root, kBase, d.client).text(), prefix + row.want);
    EXPECT_FALSE(fs::exists(g.replacement("effect_p1.wav")));
    EXPECT_EQ(d.transport->count(kP2), 0u);
    // The release tool's site check says what a game start would say.
    std::string fetched;
    EXPECT_EQ(fetchPerfectSound(Context::background(), d.client, kBase, "effect_p1.wav", fetched).text(),
              prefix + row.want);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(g.root / "JOV_data" / "perfect_sound")) left.push_back(u8(e.path()));
    EXPECT_TRUE(left.empty());
  }
}

TEST(PerfectSoundDownload, TheLargestFileAndALongestRedirectChainPass) {
  Game g;
  Downloads d;
  // Nine redirects: as many as the client follows.
  d.transport->on(kP1, {redirect(kBase + "hop1")});
  for (int i = 1; i < 9; ++i) {
    d.transport->on(kBase + "hop" + std::to_string(i),
                    {redirect(kBase + "hop" + std::to_string(i + 1))});
  }
  d.transport->on(kBase + "hop9", {body(wav("far p1"))});
  const std::string largest = wav("largest", soundFileLimit);
  d.transport->on(kP2, {body(largest, int64_t(soundFileLimit))});
  ASSERT_FALSE(ensurePerfectSound(Context::background(), g.root, kBase, d.client));
  EXPECT_EQ(test::readFile(g.replacement("effect_p1.wav")), wav("far p1"));
  EXPECT_EQ(test::readFile(g.replacement("effect_p2.wav")).size(), soundFileLimit);
  std::string fetched;
  ASSERT_FALSE(fetchPerfectSound(Context::background(), d.client, kBase, "effect_p1.wav", fetched));
  EXPECT_EQ(fetched, wav("far p1"));
}

// A server that stops sending: the per-file limit ends it as a time-out; closing the
// window (the parent context) ends it as a cancellation.
TEST(PerfectSoundDownload, DeadlineAndCancel) {
  {
    Game g;
    Downloads d;
    d.client.perFile = 300ms;
    d.transport->on(kP1, {stalling(wav("slow"), 10)});
    Error e = ensurePerfectSound(Context::background(), g.root, kBase, d.client);
    EXPECT_TRUE(is(e, errDeadlineExceeded)) << e.text();
    EXPECT_FALSE(is(e, errCanceled));
    EXPECT_TRUE(e.text().ends_with("หมดเวลาการทำงาน")) << e.text();
  }
  {
    Game g;
    Downloads d;
    d.transport->on(kP1, {stalling(wav("slow"), 10)});
    auto [ctx, cancel] = withCancel(Context::background());
    std::thread closer([cancel = cancel] {
      std::this_thread::sleep_for(200ms);
      cancel();
    });
    Error e = ensurePerfectSound(ctx, g.root, kBase, d.client);
    closer.join();
    EXPECT_TRUE(is(e, errCanceled)) << e.text();
    EXPECT_FALSE(fs::exists(g.replacement("effect_p1.wav")));
  }
}

// ---- switching on and off -----------------------------------------------------------------

TEST(PerfectSound, OnKeepsTheGamesFilesAndOffPutsThemBack) {
  Game g("own p1", "");  // the game has no effect_p2.wav of its own
  g.placeReplacements();
  ASSERT_FALSE(preparePerfectSound(g.root, true));
  EXPECT_EQ(g.sounds(), std::make_pair(wav("new p1"), wav("new p2")));
  EXPECT_EQ(test::readFile(g.backup("effect_p1.wav")), "own p1");
  EXPECT_FALSE(fs::exists(g.backup("effect_p2.wav")));
  EXPECT_EQ(test::readFile(g.record()),
            "{\n  \"originals\": {\n    \"effect_p1.wav\": true,\n    \"effect_p2.wav\": false\n  }\n}");

  // The game's patcher changes both files; the next start overwrites them again without
  // reading them, and the copies stay those of the first time.
  test::writeFile(g.sound("effect_p1.wav"), "patched p1");
  test::writeFile(g.sound("effect_p2.wav"), "patched p2");
  std::vector<std::string> reads;
  {
    StepHook hook([&](std::string_view step, const fs::path& p) {
      if (step == "read") reads.push_back(u8(p));
      return Error{};
    });
    ASSERT_FALSE(preparePerfectSound(g.root, true));
  }
  for (const std::string& r : reads) EXPECT_EQ(r.find(u8(g.root / "sound")), std::string::npos) << r;
  EXPECT_EQ(g.sounds(), std::make_pair(wav("new p1"), wav("new p2")));

  ASSERT_FALSE(preparePerfectSound(g.root, false));
  EXPECT_EQ(g.sounds(), std::make_pair(std::string("own p1"), std::string("<absent>")));
  EXPECT_FALSE(fs::exists(g.record()));
  EXPECT_EQ(test::readFile(g.backup("effect_p1.wav")), "own p1");  // copies stay
}

// Off with nothing applied only looks for the record: whatever the game's folders are (a
// "sound" folder kept on another drive through a junction, say), nothing is read or changed.
TEST(PerfectSound, OffWithoutARecordTouchesNothing) {
  for (const std::string folder : {"", "sound", "JOV_data/backups", "JOV_data/perfect_sound"}) {
    SCOPED_TRACE(folder);
    Game g;
    const fs::path outside = g.dir.path() / "outside";
    if (!folder.empty()) {
      const fs::path place = (g.root / sys::u8path(folder)).make_preferred();
      if (fs::exists(place)) {
        fs::rename(place, outside);
      } else {
        fs::create_directories(outside);
      }
      ASSERT_TRUE(test::makeLink(outside, place, true));
    }
    std::vector<std::string> steps;
    StepHook hook([&](std::string_view step, const fs::path& p) {
      steps.push_back(std::string(step) + " " + u8(p.filename()));
      return Error{};
    });
    Error e = preparePerfectSound(g.root, false);
    EXPECT_FALSE(e) << e.text();
    EXPECT_EQ(steps, std::vector<std::string>{"examine originals.json"});
    EXPECT_EQ(g.sounds(), std::make_pair(std::string("own p1"), std::string("own p2")));
  }
}

// Each row damages an applied state; the switch (both ways) stops with the text and no
// game file changes.
TEST(PerfectSound, DamagedBackupsStopBeforeAnyChange) {
  struct Row {
    const char* name;
    std::function<void(const Game&)> damage;
    std::string want;  // its start when it ends in "…"
  };
  const std::vector<Row> rows = {
      {"record lacks a name",
       [](const Game& g) { test::writeFile(g.record(), "{\"originals\": {\"effect_p1.wav\": true}}"); },
       "ข้อมูลสำรองเสียงไม่ครบ: effect_p2.wav"},
      {"record is not JSON", [](const Game& g) { test::writeFile(g.record(), "{\"originals\": "); },
       "ข้อมูลสำรองเสียงเสียหาย: …"},
      {"record over 64 KiB",
       [](const Game& g) {
         test::writeFile(g.record(), "{\"originals\": {\"effect_p1.wav\": true, \"effect_p2.wav\": true}}" +
                                         std::string(soundRecordLimit, ' '));
       },
       "ข้อมูลสำรองเสียงเสียหาย: …"},
      {"listed copy missing", [](const Game& g) { fs::remove(g.backup("effect_p1.wav")); },
       "อ่านเสียงเดิม effect_p1.wav ไม่สำเร็จ: …"},
  };
  for (const Row& row : rows) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (on ? ", on" : ", off"));
      Game g;
      g.placeReplacements();
      ASSERT_FALSE(preparePerfectSound(g.root, true));
      test::writeFile(g.sound("effect_p1.wav"), "patched p1");
      row.damage(g);
      const auto before = g.sounds();
      Error e = preparePerfectSound(g.root, on);
      if (row.want.ends_with("…")) {
        EXPECT_EQ(e.text().rfind(row.want.substr(0, row.want.size() - 3), 0), 0u) << e.text();
      } else {
        EXPECT_EQ(e.text(), row.want);
      }
      EXPECT_EQ(g.sounds(), before);
    }
  }
}

TEST(PerfectSound, OnNeedsBothReplacements) {
  Game g;
  fs::path root;
  ASSERT_FALSE(sys::resolvePath(g.root, root));
  EXPECT_EQ(preparePerfectSound(g.root, true).text(),
            "กรุณาวางไฟล์ effect_p1.wav ในโฟลเดอร์\n" + u8(root / "JOV_data" / "perfect_sound"));
  test::writeFile(g.replacement("effect_p1.wav"), wav("new p1"));
  test::writeFile(g.replacement("effect_p2.wav"), "RIFF....WAVE but short");
  EXPECT_EQ(preparePerfectSound(g.root, true).text(), "effect_p2.wav ไม่ใช่ไฟล์เสียง WAV ที่ใช้ได้");
  EXPECT_EQ(g.sounds(), std::make_pair(std::string("own p1"), std::string("own p2")));
  EXPECT_FALSE(fs::exists(g.record()));
}

// A link in place of a folder would carry the files out of the game folder: refused, and
// the place it points to is untouched. A game file that is a link is replaced as itself.
TEST(PerfectSound, LinksNeverCarryFilesOutside) {
  const std::vector<std::string> folders = {"sound", "JOV_data/backups", "JOV_data/backups/perfect_sound",
                                            "JOV_data/perfect_sound"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    Game g;
    g.placeReplacements();
    const fs::path outside = g.dir.path() / "outside";
    const fs::path place = (g.root / sys::u8path(folder)).make_preferred();
    if (fs::exists(place)) {
      fs::rename(place, outside);
    } else {
      fs::create_directories(place.parent_path());
      fs::create_directories(outside);
    }
    test::writeFile(outside / "keep.txt", "outside");
    ASSERT_TRUE(test::makeLink(outside, place, true));
    fs::path root;
    ASSERT_FALSE(sys::resolvePath(g.root, root));
    const std::string want = u8((root / sys::u8path(folder)).make_preferred()) + " ต้องเป็นโฟลเดอร์จริง ไม่ใช่ไฟล์หรือลิงก์";
    EXPECT_EQ(preparePerfectSound(g.root, true).text(), want);
    Downloads d;
    if (folder == "JOV_data/perfect_sound") {
      EXPECT_EQ(ensurePerfectSound(Context::background(), g.root, kBase, d.client).text(), want);
    }
    EXPECT_EQ(test::readFile(outside / "keep.txt"), "outside");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outside)) names.push_back(u8(e.path().filename()));
    EXPECT_EQ(names.size(), folder == "sound" ? 3u : (folder == "JOV_data/perfect_sound" ? 3u : 1u));
    // Restoring from a record goes by the same folder rules.
    test::writeFile(g.record(), R"({"originals":{"effect_p1.wav":false,"effect_p2.wav":false}})");
    EXPECT_EQ(preparePerfectSound(g.root, false).text(), want);
    EXPECT_EQ(test::readFile(outside / "keep.txt"), "outside");
  }
#ifndef _WIN32
  // Wine shows a host link to a file as the file itself.
  Game g;
  g.placeReplacements();
  test::writeFile(g.dir.path() / "elsewhere.wav", "someone else's file");
  fs::remove(g.sound("effect_p1.wav"));
  ASSERT_TRUE(test::makeLink(g.dir.path() / "elsewhere.wav", g.sound("effect_p1.wav"), false));
  ASSERT_FALSE(preparePerfectSound(g.root, true));
  EXPECT_EQ(test::readFile(g.dir.path() / "elsewhere.wav"), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(g.sound("effect_p1.wav")));
  EXPECT_EQ(test::readFile(g.sound("effect_p1.wav")), wav("new p1"));
#endif
}

// ---- deaths at every step -------------------------------------------------------------------

struct Died {};

bool dieAt(int k, const std::function<Error()>& op) {
  int n = 0;
  StepHook hook([&](std::string_view, const fs::path&) -> Error {
    if (++n == k) throw Died{};
    return {};
  });
  try {
    (void)op();  // finishing ends the caller's loop
  } catch (const Died&) {
    return true;
  }
  return false;
}

// After a death anywhere in a switch, the next start (either way) and a switch off give
// the game exactly its own files back, with no record left.
TEST(PerfectSoundDeath, TheGamesSoundsAlwaysComeBack) {
  struct Row {
    const char* name;
    bool applied;  // before the switch that dies
    bool on;       // that switch
  };
  const Row rows[] = {{"on, first time", false, true}, {"on again", true, true}, {"off", true, false}};
  for (const Row& row : rows) {
    for (bool nextOn : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (nextOn ? ", next start on" : ", next start off"));
      int k = 1;
      for (;; ++k) {
        SCOPED_TRACE("death at step " + std::to_string(k));
        Game g("own p1", "");
        g.placeReplacements();
        if (row.applied) {
          ASSERT_FALSE(preparePerfectSound(g.root, true));
        }
        if (!dieAt(k, [&] { return preparePerfectSound(g.root, row.on); })) break;
        ASSERT_FALSE(preparePerfectSound(g.root, nextOn));
        if (nextOn) {
          EXPECT_EQ(g.sounds(), std::make_pair(wav("new p1"), wav("new p2")));
        }
        ASSERT_FALSE(preparePerfectSound(g.root, false));
        EXPECT_EQ(g.sounds(), std::make_pair(std::string("own p1"), std::string("<absent>")));
        EXPECT_FALSE(fs::exists(g.record()));
      }
      EXPECT_GT(k, 4);
    }
  }
}

}  // namespace
}  // namespace jov::app
