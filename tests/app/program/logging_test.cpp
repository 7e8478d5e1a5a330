/*
 * Parses log filters, then installs logging into temporary folders, writes through spdlog's global
 * functions and reads the files back. The guard returned by install_logging bounds the logging:
 * where a test reads the file after an inner block, leaving that block ends the guard and puts the
 * waiting lines in the file. Those functions go through the process-wide default logger, so a test
 * must let its guard go before another one installs its own.
 */
#include "app/program/logging.hpp"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "p2p/util/utf8.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, DirectivesPickTheMostSpecificTarget) {
  struct Case {
    const char* text;
    const char* target;
    level_enum expected;
  };
  // A directive covers targets that begin with its name, and the longest such name wins: with
  // "libp2p=error,libp2p_tcp=trace", libp2p_tcp gets trace and libp2p_noise falls back to error. A
  // bare level such as "warn" serves targets that no name covers; without one they are off.
  // Spaces, letter case and empty items between commas do not matter.
  const std::vector<Case> cases = {
      {"corvetail=info,libp2p=info", "corvetail", level_enum::info},
      {"corvetail=info,libp2p=info", "libp2p_pnet", level_enum::info},
      {"corvetail=info,libp2p=info", "other", level_enum::off},
      {"warn,corvetail=debug", "other", level_enum::warn},
      {"warn,corvetail=debug", "corvetail", level_enum::debug},
      {"libp2p=error,libp2p_tcp=trace", "libp2p_tcp", level_enum::trace},
      {"libp2p=error,libp2p_tcp=trace", "libp2p_noise", level_enum::err},
      {" corvetail = WARNING , ", "corvetail", level_enum::warn},
      {"corvetail=off", "corvetail", level_enum::off},
  };
  for (const auto& c : cases) {
    auto filter = log_filter_from_text(c.text);
    ASSERT_TRUE(filter) << c.text;
    EXPECT_EQ(filter->level_for(c.target), c.expected) << c.text << " / " << c.target;
  }
}

TEST(LogFilter, TextsThatDoNotParse) {
  // A text needs at least one directive, so " , " fails, and may carry one bare level at most, so
  // "info,debug" fails. One bad directive rejects the text.
  for (const char* text : {"", " , ", "corvetail=loud", "=info", "corvetail=", "info,debug", "verbose"}) {
    EXPECT_FALSE(log_filter_from_text(text)) << '"' << text << '"';
  }
}

// A file that cannot be opened reads as empty text, so a caller may poll before the file is there.
std::string read_log_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Logging, FirstLineAndDefaultFilter) {
  testing::TempFolder folder;
  {
    ::setenv(kLogFilterVariable, "corvetail=loud", 1);  // does not parse: the default applies
    auto guard = install_logging(folder.path(), log_filter_from_environment());
    ::unsetenv(kLogFilterVariable);
    // The variable is already unset at this point, so leaving the test here does not pass it on to
    // later ones.
    ASSERT_TRUE(guard) << guard.error().message;
    spdlog::debug("[TEST] detalle que no pasa");
    spdlog::info("[TEST] línea que pasa");
  }
  const std::string log = read_log_text(folder / kLogFileName);
  const auto first_line = log.substr(0, log.find('\n'));
  EXPECT_NE(first_line.find(kCleanLogLine), std::string::npos) << first_line;
  EXPECT_NE(log.find("[TEST] línea que pasa"), std::string::npos);
  EXPECT_EQ(log.find("[TEST] detalle que no pasa"), std::string::npos);
}

// Every line is cleaned (and ill-formed bytes repaired) on the logging thread, before the
// writer ever holds it.
TEST(Logging, LinesAreCleanedBeforeTheyReachTheFile) {
  testing::TempFolder folder;
  {
    auto guard = install_logging(folder.path(), *log_filter_from_text("info"));
    ASSERT_TRUE(guard);
    spdlog::info("[TEST] enlace corvetail://join/abc?k=SECRET y foto data:image/png;base64,SECRET");
    // The byte 0xFF cannot occur in UTF-8, so the is_utf8 check below passes just if it was
    // replaced. The address goes in as a format argument, which shows that cleaning sees the
    // finished line.
    spdlog::info("[TEST] bytes rotos \xff {}", "http://127.0.0.1:9/SECRET/media/x");
  }
  const std::string log = read_log_text(folder / kLogFileName);
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  // E2 80 A6 is the ellipsis in UTF-8, put where the private part stood; what surrounds it stays
  // readable.
  EXPECT_NE(log.find("corvetail://join/\xE2\x80\xA6"), std::string::npos) << log;
  EXPECT_NE(log.find("http://127.0.0.1:9/\xE2\x80\xA6/media/x"), std::string::npos) << log;
  EXPECT_TRUE(is_utf8(log));
}

TEST(Logging, RotationKeepsTheCurrentFileAndFourOlderOnes) {
  testing::TempFolder folder;
  {
    // Files of 2048 bytes, 4 older ones and a queue of 1024. The 600 lines carry 40 bytes of
    // filler apiece, at least 24000 bytes against the 10240 that five files hold, so the oldest
    // lines must be rotated away.
    auto guard = install_logging(folder.path(), *log_filter_from_text("info"), LogFileLimits{2048, 4, 1024});
    ASSERT_TRUE(guard);
    // 600 lines fit the writer's queue of 1024: none is dropped before the writer has them.
    for (int i = 0; i < 600; ++i) spdlog::info("[TEST] línea {} {}", i, std::string(40, 'x'));
  }
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++files;
    EXPECT_LE(entry.file_size(), 2048u) << entry.path();
  }
  EXPECT_EQ(files, 5u);
  EXPECT_TRUE(std::filesystem::exists(folder / "corvetail.4.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "corvetail.5.log"));
}

// A storm of warnings must not turn into a storm of writes: lines reach the file by the
// periodic flush (and at the end), never one flush per line.
TEST(Logging, WarningsWaitForThePeriodicFlush) {
  testing::TempFolder folder;
  LogFileLimits limits;
  limits.flush_every = std::chrono::milliseconds(20);
  // The guard stays alive through the polling below, so its end cannot be what writes the line. It
  // is declared after the folder and therefore goes first.
  auto guard = install_logging(folder.path(), *log_filter_from_text("info"), limits);
  ASSERT_TRUE(guard);
  EXPECT_EQ(spdlog::default_logger()->flush_level(), spdlog::level::off) << "no level flushes its own line";
  spdlog::warn("[TEST] aviso");
  // The 10 s bound turns a flush that does not come into a failure instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_log_text(folder / kLogFileName).find("[TEST] aviso") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(read_log_text(folder / kLogFileName).find("[TEST] aviso"), std::string::npos) << "the periodic flush wrote it";
}

TEST(Logging, NothingLoggedAfterTheRunReachesTheTerminal) {
  testing::TempFolder folder;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    auto guard = install_logging(folder.path(), *log_filter_from_text("info"));
    ASSERT_TRUE(guard);
  }
  spdlog::warn("[TEST] línea de un hilo que sobrevive a la parada");
  // Forces out a line that a sink might still hold, so silence on the terminal is not just a full
  // buffer waiting.
  spdlog::default_logger()->flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("sobrevive"), std::string::npos) << out;
  EXPECT_EQ(err.find("sobrevive"), std::string::npos) << err;
}

TEST(Logging, UnwritableFolderFails) {
  testing::TempFolder folder;
  std::ofstream(folder / "file") << "x";
  // A regular file stands where the folder should be, which fails for any user, unlike a folder
  // closed by permissions.
  EXPECT_FALSE(install_logging(folder / "file", *log_filter_from_text("info")));
}

}  // namespace
}  // namespace corvetail::app
