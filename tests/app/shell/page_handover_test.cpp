// The page's handover from one start to the next on a port: who takes a start, what the next
// start proves, what a restart with the same key keeps, and how the records are kept.
#include "app/shell/browser/page_handover.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "core/platform/atomic_file.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

constexpr std::uint16_t kPort = 41597;

SecretBytes key(unsigned char fill) {
  SecretBytes bytes{};
  bytes.fill(fill);
  return bytes;
}

class PageHandoverTest : public ::testing::Test {
 protected:
  PageHandoverTest() { std::filesystem::create_directories(home / "data"); }

  std::unique_ptr<PageHandover> start(unsigned char launch_key, std::uint16_t port = kPort) {
    auto handover = PageHandover::begin(home / "data", protection, port, key(launch_key));
    EXPECT_TRUE(handover);
    return handover;
  }

  corvetail::testing::TempFolder home;
  std::shared_ptr<const core::DataProtection> protection = std::make_shared<core::DataProtection>(home / "keys");
};

TEST_F(PageHandoverTest, TheFirstPageTakesTheStartAndOnlyItsTicketClaimsAgain) {
  auto first = start(1);
  EXPECT_FALSE(first->shown().handed_in) << "nothing to prove at the first start on a port";
  const auto taken = first->claim(false);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(first->claim(false)) << "a claim without the ticket at a taken start";
  EXPECT_EQ(first->claim(true), taken) << "the ticket's holders get the same handover";
}

TEST_F(PageHandoverTest, TheNextStartProvesWhatTheLastTakenStartMadeForIt) {
  auto first = start(1);
  const auto ticket = first->shown().ticket;
  const auto out = first->claim(false);
  first.reset();

  auto second = start(2);
  EXPECT_EQ(second->shown().handed_in, out);
  EXPECT_NE(second->shown().ticket, ticket) << "the last start's ticket opens nothing now";
  const auto next = second->claim(false);
  ASSERT_TRUE(next) << "nobody has taken the new start yet";
  EXPECT_NE(next, out);
  second.reset();

  // A start nobody took hands on what it proved: the page that took the earlier one still meets
  // the start after it.
  auto third = start(3);
  EXPECT_EQ(third->shown().handed_in, next);
  third.reset();
  EXPECT_EQ(start(4)->shown().handed_in, next);
}

TEST_F(PageHandoverTest, ARestartWithTheSameKeyKeepsTheClaimTheTicketAndWhatItProves) {
  start(1)->claim(false);
  auto second = start(2);
  const auto shown = second->shown();
  const auto out = second->claim(false);
  second.reset();

  auto restarted = start(2);
  EXPECT_EQ(restarted->shown().ticket, shown.ticket);
  EXPECT_EQ(restarted->shown().handed_in, shown.handed_in);
  EXPECT_FALSE(restarted->claim(false)) << "still taken: a holder of the printed key cannot take it";
  EXPECT_EQ(restarted->claim(true), out);
}

TEST_F(PageHandoverTest, EachPortHandsOverOnItsOwn) {
  const auto out = start(1)->claim(false);
  // Someone else held the port at one start: it served elsewhere, and a page took it there.
  start(2, kPort + 1)->claim(false);
  EXPECT_EQ(start(3)->shown().handed_in, out);

  for (std::uint16_t other = 1; other <= kHandoverPortsKept; ++other) start(9, kPort + other);
  EXPECT_FALSE(start(4)->shown().handed_in) << "the records of the last " << kHandoverPortsKept << " ports are kept";
}

TEST_F(PageHandoverTest, IsKeptSealedAndPrivateAndBeginsAgainWhenItDoesNotOpen) {
  auto first = start(1);
  const auto out = *first->claim(false);
  const auto path = home / "data" / kPageHandoverFile;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const auto kept = core::read_small_file(path, 1 << 20);
  ASSERT_TRUE(kept);
  const std::string text(kept->begin(), kept->end());
  for (const auto& secret : {out, first->shown().ticket}) {
    EXPECT_EQ(text.find(hex_of(secret)), std::string::npos) << "kept in the clear";
    EXPECT_EQ(text.find(std::string(secret.begin(), secret.end())), std::string::npos) << "kept in the clear";
  }
  first.reset();

  ASSERT_TRUE(core::write_file_atomically(path, as_bytes("not sealed")));
  auto after = start(2);
  EXPECT_FALSE(after->shown().handed_in);
  EXPECT_TRUE(after->claim(false));
}

}  // namespace
}  // namespace corvetail::app
