/*
 * Drives the split of a folder that mixes several accounts' data and checks what is left on disk,
 * in the databases and in the log. A typical test prepares the mixed folder, perhaps stops a split
 * midway or plants a file, then runs a pass as a start of the program would. Two files in the root
 * carry state from one pass to the next: the journal in ".separando", which lets a start finish an
 * interrupted commit, and the failure marker, which holds back a retry. The clock and the build
 * name are passed in, so the marker's age can be set to the second.
 */
#include "app/startup/split_driver.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/startup/split_failure_marker.hpp"
#include "core/account_split/account_folders.hpp"
#include "core/account_split/identity_files.hpp"
#include "core/account_split/split_commit.hpp"
#include "core/account_split/split_folder.hpp"
#include "core/account_split/split_journal.hpp"
#include "core/identity/identity.hpp"
#include "tests/core/account_split/mixed_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
constexpr const char* kBuild = "0123456789";

class SplitDriverTest : public core::testing::MixedFolderTest {
 protected:
  SplitPassSettings settings(std::uint64_t now = kNow, std::string build = kBuild) {
    return {std::move(build), [now] { return now; }, &protection, {}};
  }

  // The root is passed both as data root and as active folder, the case of an account that lives
  // in the root itself.
  void run_pass(std::uint64_t now = kNow, std::string build = kBuild) { split_driver(root, root, settings(now, build)); }

  /// A split cut short at `point` as a power cut would: nothing is cleaned up.
  void crash_at(const std::string& point) {
    // The callback is asked at each named point and stops the split where the name matches. A name
    // that matches no point would let the split run through, and the check for a failed outcome
    // below would catch it.
    core::SplitRequest request{root, root, true, std::chrono::steady_clock::now(),
                               [point](std::string_view at) { return at == point; }};
    auto outcome = core::split_mixed_account_data(request, protection);
    ASSERT_FALSE(outcome);
    ASSERT_EQ(outcome.error().message, "separación interrumpida");
  }

  // The split refuses a database with a table it does not know, so one extra table makes each
  // attempt fail the same way.
  void make_split_fail() { sql(root, "CREATE TABLE zeta (x)"); }

  // A file that is missing reads as empty text, so comparing with the expected content also proves
  // that the file exists.
  std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Lines pile up over the whole test, so tests that loop over cases compare counts taken before
  // and after a pass.
  p2p::testing::LogCapture log;
};

TEST_F(SplitDriverTest, MixedFolderSplitsIntoOneFolderPerAccount) {
  run_pass();
  expect_split_done();
  const auto lines = log.lines_with("carpeta mezclada");
  ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
  EXPECT_NE(lines[0].find("separada en "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("2 cuentas, se queda " + a.substr(a.size() - 12)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("(en espera de sus 12 palabras)"), std::string::npos) << lines[0];
  EXPECT_FALSE(std::filesystem::exists(root / kSplitFailureFile));

  // A second start finds nothing mixed and says nothing.
  run_pass();
  // The count covers both passes, so one line means the second pass added none.
  EXPECT_EQ(log.lines_with("carpeta mezclada").size(), 1u);
}

// A crash at every point of the split: the next start ends in the same folders as a split that
// ran through, with nothing lost.
TEST_F(SplitDriverTest, CrashAtAnyPointIsFinishedByTheNextStart) {
  // Answers an empty stamp when the journal is absent or cannot be read.
  const auto stamp_of = [](const std::filesystem::path& folder) {
    auto journal = core::read_split_journal(folder);
    return journal && *journal ? (*journal)->stamp : std::string();
  };
  const struct {
    const char* point;
    bool resumed;  // the next start finishes the commit rather than splitting anew
    // Does by hand the part of the commit that was finished when the power went; empty when the
    // crash itself is the whole case.
    std::function<void(const std::filesystem::path& root, const std::string& stamp)> half_done;
  } cases[] = {
      {"diario", false, {}},
      {"planear", false, {}},
      {"copias podadas", false, {}},
      {"comprobar", false, {}},
      {"unir y abrir", false, {}},
      {"ficheros", false, {}},
      {"cambiar", true, {}},
      {"cambiar", true,  // the new folder moved, then the power went
       [this](const std::filesystem::path&, const std::string&) {
         // A rename does not create missing parents, so "accounts" has to exist before the folder
         // can move into it.
         std::filesystem::create_directories(b_folder().parent_path());
         std::filesystem::rename(root / ".separando" / b_folder().filename(), b_folder());
       }},
      {"cambiar", true,  // the mixed database set aside, the pruned one not yet in place
       [this](const std::filesystem::path& r, const std::string& stamp) {
         std::filesystem::create_directories(b_folder().parent_path());
         std::filesystem::rename(r / ".separando" / b_folder().filename(), b_folder());
         // The stamp comes from the journal of the interrupted split, so the name set aside
         // belongs to that same split.
         std::filesystem::rename(r / "db", r / ("db.antes-de-separar-" + stamp));
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.point);
    // Each case needs a newly mixed folder, so the fixture is torn down and set up again within
    // the one test. The log capture is not reset.
    TearDown();
    std::filesystem::remove_all(root);
    SetUp();
    crash_at(test.point);
    // Until the commit runs, the mixed folder is untouched.
    EXPECT_EQ(texts(root, "SELECT key FROM acct_foreign WHERE account != ''").size(), 2u);
    // This must come after the check above, since the last case moves the root's database away.
    if (test.half_done) test.half_done(root, stamp_of(root));
    const auto resumed_before = log.lines_with("(terminando la del arranque anterior)").size();
    run_pass();
    expect_split_done();
    // Only a crash at "cambiar" leaves a commit to finish. The earlier points make the next start
    // split anew, without the resuming line.
    EXPECT_EQ(log.lines_with("(terminando la del arranque anterior)").size() - resumed_before, test.resumed ? 1u : 0u);
    EXPECT_FALSE(std::filesystem::exists(root / kSplitFailureFile));
  }
}

TEST_F(SplitDriverTest, CommitAppliedTwiceEndsAsOnce) {
  crash_at("cambiar");
  auto journal = core::read_split_journal(root);
  ASSERT_TRUE(journal && *journal);
  // The second call finds the moves already done and must still succeed, because a start may
  // repeat a commit that was cut short near its end.
  ASSERT_TRUE(core::switch_active_folder(root, **journal, protection));
  ASSERT_TRUE(core::switch_active_folder(root, **journal, protection));
  // The driver is not run here, so the work folder has to be removed by hand.
  core::cleanup_split_workdir(root);
  expect_split_done();
}

TEST_F(SplitDriverTest, FailedSplitLeavesTheFolderAndAMarkerThatHoldsTheSameBuildForADay) {
  make_split_fail();
  run_pass();
  const std::string error = "la base tiene tablas que la separación no conoce: zeta";
  EXPECT_EQ(read_text(root / kSplitFailureFile),
            "{\"version\":\"0123456789\",\"at\":1700000000,\"error\":\"" + error + "\"}");
  EXPECT_FALSE(std::filesystem::exists(root / ".separando"));
  EXPECT_EQ(texts(root, "SELECT group_id FROM messages ORDER BY group_id"),
            (std::vector<std::string>{"g1", "g2", "g3"}));
  EXPECT_EQ(log.lines_with("se queda como estaba: " + error).size(), 1u);

  // The hold lasts while the marker is less than 86,400 s old and names the same build: 86,399 s
  // is held, 86,400 s is tried. With the clock 5 s behind the marker the split is held too; an
  // unsigned now minus at would wrap to a huge age there, which must not pass for a day.
  const struct {
    const char* name;
    std::uint64_t now;
    const char* build;
    bool tried;
  } starts[] = {
      {"same build, a moment later", kNow + 100, kBuild, false},
      {"same build, 86,399 s later", kNow + 86'399, kBuild, false},
      {"marker dated in the future", kNow - 5, kBuild, false},
      {"same build, a day later", kNow + 86'400, kBuild, true},
      {"another build", kNow + 100, "abcdefabcd", true},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    // Written again for each case, so that an attempt in an earlier case cannot change the time or
    // build the next one is measured against.
    write_failure_marker(root, {kBuild, kNow, error});
    const auto tried_before = log.lines_with("se queda como estaba").size();
    const auto held_before = log.lines_with("el último intento falló hace menos de 24 h").size();
    run_pass(start.now, start.build);
    // The unknown table is still there, so a split that is tried fails again, and its failure line
    // shows that it was tried.
    EXPECT_EQ(log.lines_with("se queda como estaba").size() - tried_before, start.tried ? 1u : 0u);
    EXPECT_EQ(log.lines_with("el último intento falló hace menos de 24 h: " + error).size() - held_before,
              start.tried ? 0u : 1u);
  }
}

TEST_F(SplitDriverTest, UnreadableMarkerDoesNotHoldTheSplitBack) {
  const std::string good = failure_marker_text({kBuild, kNow, "x"});
  // Three texts that must not be read as a marker: extra text after the object, a missing error,
  // and a negative time.
  for (const std::string& text : {good + " trailing", std::string("{\"version\":\"0123456789\",\"at\":1}"),
                                  std::string("{\"version\":\"0123456789\",\"at\":-1,\"error\":\"x\"}")}) {
    std::ofstream(root / kSplitFailureFile, std::ios::trunc) << text;
    EXPECT_FALSE(read_failure_marker(root)) << text;
  }
  // Whitespace around the object is accepted, unlike other trailing text.
  std::ofstream(root / kSplitFailureFile, std::ios::trunc) << " \t\r\n" << good << "\n ";
  EXPECT_EQ(read_failure_marker(root), (SplitFailureMarker{kBuild, kNow, "x"}));

  std::ofstream(root / kSplitFailureFile, std::ios::trunc) << good << " trailing";
  // One second after the marker's time a readable marker would hold this build back, so a finished
  // split shows that the text was ignored. Success also removes the file.
  run_pass(kNow + 1);
  expect_split_done();
  EXPECT_FALSE(std::filesystem::exists(root / kSplitFailureFile));
}

TEST_F(SplitDriverTest, MediaOnAnAbsentVolumeLeavesTheFolderMixedWithoutAMarker) {
  // Nothing creates this path, so it stands for a drive that is not plugged in.
  const auto absent = home / "unplugged" / "media";
  sql(root, "INSERT INTO config (key, value) VALUES ('media:custom_path', '" + absent.string() + "')");
  run_pass();
  EXPECT_EQ(log.lines_with("[CUENTAS] " + root.string() + " sigue mezclada: su carpeta de media " + absent.string() +
                           " no está ahora")
                .size(),
            1u);
  // With no marker there is no day of waiting, and the next start can try again as soon as the
  // volume is back.
  EXPECT_FALSE(std::filesystem::exists(root / kSplitFailureFile));
  EXPECT_FALSE(std::filesystem::exists(root / ".separando"));
  EXPECT_FALSE(std::filesystem::exists(b_folder()));
}

TEST_F(SplitDriverTest, PreparingJournalIsAbandonedAndTheSplitRunsAgain) {
  crash_at("copias podadas");
  const auto journal = core::read_split_journal(root);
  ASSERT_TRUE(journal && *journal);
  // In this phase the commit has not begun, so the next start drops the prepared work and splits
  // from the beginning.
  EXPECT_EQ((*journal)->phase, core::SplitPhase::Preparing);
  run_pass();
  expect_split_done();
  EXPECT_TRUE(log.lines_with("(terminando la del arranque anterior)").empty());
}

TEST_F(SplitDriverTest, IdentityInUseThatLeavesTakesTheActiveFolderAlong) {
  // B holds more media, so B stays in the root and A, whose identity is in use, moves out.
  sql(root, "UPDATE messages SET media_size = 1000 WHERE id = 'm3'");
  run_pass();
  const std::string tail_a = peer_a.to_base58().substr(peer_a.to_base58().size() - 12);
  const auto a_folder = root / "accounts" / tail_a;
  // The active account is written relative to the data root, and the folder is named after the
  // last 12 characters of the peer id.
  EXPECT_EQ(read_text(root / "active_account"), "accounts/" + tail_a);
  EXPECT_EQ(core::resolve_active_account(root).folder, a_folder);
  EXPECT_EQ(core::identity_peer_of_folder(a_folder, protection), peer_a);
  EXPECT_EQ(texts(a_folder, "SELECT group_id FROM messages"), (std::vector<std::string>{"g2"}));
  EXPECT_EQ(texts(root, "SELECT group_id FROM messages ORDER BY group_id"), (std::vector<std::string>{"g1", "g3"}));
  // A's key no longer counts as the root's identity, but it is kept under a name with A's tail.
  // The root's account id now names B, though B's identity is not there yet.
  EXPECT_FALSE(core::has_identity_files(root));
  EXPECT_TRUE(std::filesystem::exists(root / ("identity.prev-" + tail_a + ".key")));
  EXPECT_EQ(core::account_id_from_file(root), peer_b);
}

TEST_F(SplitDriverTest, AccountWithAFolderAlreadyHasItsRowsMergedThere) {
  // The folder is called "c", not the tail of the account id, so a match cannot come from its
  // name.
  const auto c_folder = root / "accounts" / "c";
  auto identity = core::load_or_create_identity(c_folder, protection);
  ASSERT_TRUE(identity);
  const std::string c = core::account_id_of(core::keypair_peer_id(*identity));
  sql(c_folder, "INSERT OR REPLACE INTO config (key, value) VALUES ('acct:account', '" + c + "');"
                "INSERT INTO messages (id, group_id) VALUES ('old', 'g5');");
  // Group g4 is marked as belonging to C, so its message must leave the root and join the "old"
  // message of g5 already in C's folder.
  sql(root, "INSERT INTO acct_foreign (key, account) VALUES ('grp/g4', '" + c + "');"
            "INSERT INTO group_keys (group_id, key_hex) VALUES ('g4', 'cc');"
            "INSERT INTO messages (id, group_id) VALUES ('m4', 'g4');");
  run_pass();
  expect_split_done();
  EXPECT_EQ(texts(c_folder, "SELECT group_id FROM messages ORDER BY group_id"), (std::vector<std::string>{"g4", "g5"}));
  EXPECT_EQ(texts(c_folder, "SELECT value FROM config WHERE key = 'acct:account'"), (std::vector<std::string>{c}));
  bool kept_backup = false;
  for (const auto& entry : std::filesystem::directory_iterator(c_folder)) {
    // The rest of the backup's name varies, so only its prefix is compared.
    kept_backup |= entry.path().filename().string().starts_with("db.antes-de-unir-");
  }
  EXPECT_TRUE(kept_backup);
  EXPECT_EQ(log.lines_with("se une a su carpeta " + c_folder.string()).size(), 1u);
}

TEST_F(SplitDriverTest, DataRootIsExaminedAfterAnotherActiveFolder) {
  const auto active = root / "accounts" / "active";
  ASSERT_TRUE(core::load_or_create_identity(active, protection));
  // The active folder is not the mixed one here; the root must be split all the same, and no
  // active account is written.
  split_driver(root, active, settings());
  expect_split_done();
  EXPECT_FALSE(std::filesystem::exists(root / "active_account"));
}

TEST_F(SplitDriverTest, JournalNamingFoldersOutsideTheDataRootIsRefused) {
  // A crash at this point leaves a journal that the next start would carry out, so the altered
  // target is really reached.
  crash_at("cambiar");
  auto journal = core::read_split_journal(root);
  ASSERT_TRUE(journal && *journal);
  auto planted = **journal;
  // One target outside the root is enough to refuse the whole commit: no folder appears there, and
  // the root keeps all three groups.
  planted.moves[0].target = home / "elsewhere";
  ASSERT_TRUE(core::write_split_journal(root, planted));
  run_pass();
  EXPECT_FALSE(std::filesystem::exists(home / "elsewhere"));
  EXPECT_EQ(log.lines_with("el diario nombra una carpeta fuera de la base: " + (home / "elsewhere").string()).size(), 1u);
  // The journal stays for the next start; the mixed database is untouched.
  EXPECT_TRUE(std::filesystem::exists(root / ".separando" / "diario.json"));
  EXPECT_EQ(texts(root, "SELECT group_id FROM messages ORDER BY group_id"),
            (std::vector<std::string>{"g1", "g2", "g3"}));
}

}  // namespace
}  // namespace corvetail::app
