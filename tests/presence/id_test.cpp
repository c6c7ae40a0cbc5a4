// The installation id file: made once, read back under the reading rule, agreed on by
// launchers that start together, and never left empty, partial or spinning.
// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../support/fake_transport.h"
#include "../support/testutil.h"
#include "presence/presence.h"
#include "sys/file_create.h"
#include "sys/file_retry.h"
#include "sys/file_write.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace jov::presence {
namespace {

namespace fs = std::filesystem;
using test::FakeAnswer;
using test::FakeTransport;

// Expected place of the id file for a given cache directory. Callers hand over the cache directory
// itself; the subfolder and file name are repeated here so that a change of either shows up as a
// failing test.
fs::path idFile(const fs::path& cache) { return cache / "Orvane" / "online-client.id"; }

// The form of a newly made id, stricter than the reading rule, which also takes upper case. The
// length test is needed because find_first_not_of finds nothing wrong with an empty string.
bool lowerHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Bare names in a directory, used to prove that no temporary stays beside the id file. A missing
// directory throws, and the order is unspecified, so compare against at most one name.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// One launcher start on a cache directory, with a fake transport that accepts whatever is sent.
// The error of New is kept rather than asserted, so that refused ids can be tested too.
struct Launcher {
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  Client c;
  Error err;
  explicit Launcher(const fs::path& cache) {
    fake->onPrefix("", {FakeAnswer{.body = R"({"ok":true})"}});
    err = New("1.0.25", c, NewOptions{cache, fake});
  }
  // The id that went out in a ping.
  std::string sentId() {
    std::optional<std::string> notice;
    Error e = c.send(Context::background(), "ping", notice);
    EXPECT_FALSE(e) << e.text();
    auto seen = fake->seen();
    if (seen.empty()) return "";
    const std::string& body = seen.back().body;
    const std::string key = R"("id":")";
    size_t at = body.find(key);
    if (at == std::string::npos) return "";
    // Step past the key to the first character of the id. For a body starting {"id":" the key is
    // found at 1 and has 6 characters, so the id starts at 7; with 32 digits the closing quote is
    // at 39, and 39 - 7 = 32.
    at += key.size();
    return body.substr(at, body.find('"', at) - at);
  }
};

TEST(InstallationId, MadeOnceThenReused) {
  test::TempDir t;
  const fs::path cache = t.path() / "not" / "there" / "yet";
  Launcher first(cache);
  ASSERT_FALSE(first.err) << first.err.text();
  EXPECT_TRUE(lowerHex32(first.c.id)) << first.c.id;
  EXPECT_EQ(test::readFile(idFile(cache)), first.c.id) << "exactly the id, no line end";
  EXPECT_THAT(entries(cache / "Orvane"), ::testing::ElementsAre("online-client.id")) << "no temporary left";
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(idFile(cache).c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner and nothing for
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(first.c.endpoint, "https://" + presenceHost() + "/jov_online.php");
  EXPECT_TRUE(lowerHex32(first.c.session)) << first.c.session;
  EXPECT_EQ(first.sentId(), first.c.id);

  // A second start on the same cache directory: the id comes from the file, while the session is
  // made anew.
  Launcher next(cache);
  ASSERT_FALSE(next.err) << next.err.text();
  EXPECT_EQ(next.sentId(), first.c.id);
  EXPECT_NE(next.c.session, first.c.session);
}

TEST(InstallationId, ReadingRule) {
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  const struct {
    const char* name;
    std::string content;
    std::string id;  // empty: refused
  } cases[] = {
      {"upper case and a line end", upper + "\r\n", upper},
      {"white space around", " \t" + upper + "\n\n", upper},
      {"mixed case", "00112233445566778899aabbccddeeFF", "00112233445566778899aabbccddeeFF"},
      {"30 digits", upper.substr(2), ""},
      {"34 digits", upper + "00", ""},
      {"not hexadecimal", "0011223344556677889900112233445g", ""},
      {"inner space", "0011223344556677 8899AABBCCDDEEFF", ""},
      {"empty, as a crash mid-write once left it", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    test::writeFile(idFile(t.path()), c.content);
    Launcher l(t.path());
    if (c.id.empty()) {
      EXPECT_EQ(l.err.text(), "invalid online client ID");
      // A bad id is refused by New itself, before a request goes out.
      EXPECT_TRUE(l.fake->seen().empty());
    } else {
      ASSERT_FALSE(l.err) << l.err.text();
      EXPECT_EQ(l.sentId(), c.id) << "sent as written";
    }
    EXPECT_EQ(test::readFile(idFile(t.path())), c.content) << "the file is never rewritten";
  }
}

TEST(InstallationId, RacingLaunchersAgree) {
  // Only the first creation can race, so every round takes a fresh directory; twenty rounds give
  // the threads more chances to collide.
  for (int round = 0; round < 20; ++round) {
    test::TempDir t;
    std::vector<std::string> ids(6);
    std::vector<Error> errs(ids.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i) {
      // The index is copied because the loop goes on changing it. Both vectors have their full
      // size already, so the threads write to separate elements and need no lock.
      threads.emplace_back([&, i] { errs[i] = installationID(t.path(), ids[i]); });
    }
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_FALSE(errs[i]) << errs[i].text();
      EXPECT_EQ(ids[i], ids[0]);
    }
    EXPECT_EQ(test::readFile(idFile(t.path())), ids[0]);
    EXPECT_THAT(entries(t.path() / "Orvane"), ::testing::ElementsAre("online-client.id"));
  }
}

// A scanner holding the new file for a moment: placing it is tried again, and what stays
// is the one id file.
TEST(InstallationId, AHeldNewFileIsPlacedOnceLetGo) {
  test::TempDir t;
  sys::FileWaitScope quick(Context::background(),
                           {std::chrono::milliseconds(1), std::chrono::milliseconds(2), std::chrono::seconds(5)});
  int refused = 0;
  // Refuses the first two "create" steps on the final name and lets the other steps pass, so the
  // third attempt is the one that succeeds.
  sys::setFileStepHook([&](std::string_view step, const fs::path& p) -> Error {
    if (step != "create" || p.filename() != "online-client.id" || refused == 2) return {};
    ++refused;
    return Error::system(32, "held");
  });
  std::string id;
  Error e = installationID(t.path(), id);
  // Removed before the first ASSERT, which may return early: the hook refers to a local counter
  // and must not outlive it.
  sys::setFileStepHook({});
  ASSERT_FALSE(e) << e.text();
  EXPECT_EQ(refused, 2);
  EXPECT_TRUE(lowerHex32(id)) << id;
  EXPECT_EQ(test::readFile(idFile(t.path())), id);
  EXPECT_THAT(entries(t.path() / "Orvane"), ::testing::ElementsAre("online-client.id"));
}

#ifndef _WIN32
TEST(InstallationId, ALinkThatLeadsNowhereEndsWithAnError) {
  // Reading follows the link and finds nothing; creating finds the name taken. That must
  // end after a few rounds instead of holding the window's thread for ever.
  test::TempDir t;
  fs::create_directories(t.path() / "Orvane");
  fs::create_symlink(t.path() / "Orvane" / "gone", idFile(t.path()));
  auto result = std::make_shared<std::promise<Error>>();
  // Detached, because joining a hung call would hang the test as well. The thread may then outlive
  // the test body, so it shares ownership of the promise and has its own copy of the path.
  std::thread([result, cache = t.path()] {
    std::string id;
    result->set_value(installationID(cache, id));
  }).detach();
  auto done = result->get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "installationID hangs";
  Error e = done.get();
  EXPECT_TRUE(sys::alreadyExists(e)) << e.text();
  // is_symlink looks at the link itself, so it holds although the target does not exist.
  EXPECT_TRUE(fs::is_symlink(idFile(t.path()))) << "the link is left alone";
  EXPECT_THAT(entries(t.path() / "Orvane"), ::testing::ElementsAre("online-client.id"));
}

TEST(InstallationId, AFailedWriteLeavesNoFile) {
  // A file size limit below the id's 32 bytes makes the write fail part-way.
  test::TempDir t;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an error
  // that the code under test can handle.
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  // Only the soft limit is lowered; the untouched hard limit lets the process raise it again
  // afterwards.
  tiny.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string id;
  Error e = installationID(t.path(), id);
  // The limit applies to the whole process, so it is lifted before the checks and the second
  // attempt.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  EXPECT_TRUE(e);
  EXPECT_THAT(entries(t.path() / "Orvane"), ::testing::IsEmpty()) << "neither a partial id file nor a temporary";

  // The next start makes a good one.
  ASSERT_FALSE(installationID(t.path(), id));
  EXPECT_EQ(test::readFile(idFile(t.path())), id);
}
#endif

}  // namespace
}  // namespace jov::presence
