// Perfect Sound's downloads over real TLS: the process-wide WinHTTP client against the
// loopback update server, then switching on and off in a scratch game folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../servers/update_server.h"
#include "app/customise/perfect_sound.h"
#include "testutil.h"

namespace jov::app {
namespace {

namespace fs = std::filesystem;

std::string wav(const std::string& tag) { return std::string("RIFF\x24\0\0\0WAVE", 12) + tag + std::string(4000, '.'); }

TEST(PerfectSoundLive, DownloadsOnceThenSwitchesOnAndOff) {
  test::UpdateServer srv;
  std::shared_ptr<const soundClient> client;
  ASSERT_FALSE(sharedSoundClient(client));
  std::shared_ptr<const soundClient> again;
  ASSERT_FALSE(sharedSoundClient(again));
  EXPECT_EQ(client, again) << "one client for the whole process";

  srv.writeFile("p1.wav", wav("served p1"));
  srv.writeFile("p2.wav", wav("served p2"));
  srv.script(R"({"routes": {
    "/jovdata/sound/effect_p1.wav": {"body_file": ")" + srv.unixPath("p1.wav") + R"("},
    "/jovdata/sound/effect_p2.wav": {"redirect": "https://localhost:{port}/mirror/effect_p2.wav"},
    "/mirror/effect_p2.wav": {"body_file": ")" + srv.unixPath("p2.wav") + R"("}
  }})");
  test::TempDir dir;
  const fs::path root = dir.path() / "Game";
  fs::create_directories(root / "JOV_data" / "perfect_sound");
  test::writeFile(root / "sound" / "effect_p1.wav", "own p1");
  test::writeFile(root / "sound" / "effect_p2.wav", "own p2");
  const std::string base = srv.origin() + "/jovdata/sound/";

  ASSERT_FALSE(ensurePerfectSound(Context::background(), root, base, *client));
  EXPECT_EQ(test::readFile(root / "JOV_data" / "perfect_sound" / "effect_p1.wav"), wav("served p1"));
  EXPECT_EQ(test::readFile(root / "JOV_data" / "perfect_sound" / "effect_p2.wav"), wav("served p2"));
  const auto log = srv.requests();
  ASSERT_EQ(log.size(), 3u);
  // No headers of the launcher's own (the update client's would be there).
  for (const std::string& r : log) EXPECT_THAT(r, ::testing::Not(::testing::HasSubstr("Cache-Control")));

  // Again: both files are valid, nothing is asked.
  ASSERT_FALSE(ensurePerfectSound(Context::background(), root, base, *client));
  EXPECT_EQ(srv.requests().size(), 3u);

  ASSERT_FALSE(preparePerfectSound(root, true));
  EXPECT_EQ(test::readFile(root / "sound" / "effect_p1.wav"), wav("served p1"));

  // A body cut short of its declared length is refused, and nothing is written.
  fs::remove(root / "JOV_data" / "perfect_sound" / "effect_p1.wav");
  srv.script(R"({"routes": {"/jovdata/sound/effect_p1.wav": {"body_file": ")" + srv.unixPath("p1.wav") +
             R"(", "cut": 2000}}})");
  Error e = ensurePerfectSound(Context::background(), root, base, *client);
  EXPECT_EQ(e.text().rfind("ดาวน์โหลด effect_p1.wav ไม่สำเร็จ กรุณาตรวจสอบอินเทอร์เน็ตแล้วลองใหม่: ", 0), 0u) << e.text();
  EXPECT_FALSE(fs::exists(root / "JOV_data" / "perfect_sound" / "effect_p1.wav"));

  ASSERT_FALSE(preparePerfectSound(root, false));
  EXPECT_EQ(test::readFile(root / "sound" / "effect_p1.wav"), "own p1");
  EXPECT_EQ(test::readFile(root / "sound" / "effect_p2.wav"), "own p2");
}

}  // namespace
}  // namespace jov::app
