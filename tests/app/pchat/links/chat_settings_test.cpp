// The settings screen's reading and the "from groups" switch, over a real store.
#include "app/pchat/links/chat_settings.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// Gives each test a real store and service, writes raw setting texts that the screen's own switch
// would never produce, and captures the log so that tests can count its lines.
class ChatSettingsTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(core::set_config(*store, key, value)); }
  bool contacts_woken() {
    // The wait is created after the event and polled once, so it is ready only if an earlier wake
    // was kept for it. A ready poll uses that wake up, which lets one test ask repeatedly and see
    // each wake once.
    auto waiting = service->contacts_wake().wait();
    p2p::CountingWaker waker;
    auto cx = waker.context();
    return waiting->poll(cx).is_ready();
  }
  p2p::testing::LogCapture log;
};

TEST_F(ChatSettingsTest, OnlyAStoredZeroRefusesRequestsFromGroups) {
  EXPECT_TRUE(read_pchat_settings(*service).allow_from_groups) << "missing";
  // The stored text is compared exactly, neither trimmed nor read as a number: "00" and " 0" still
  // allow requests, as does an empty text.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true}, {"1", true}, {"true", true}, {"00", true}, {" 0", true}, {"0", false}};
  for (const auto& [value, allowed] : cases) {
    set(kAllowFromGroupsKey, value);
    EXPECT_EQ(read_pchat_settings(*service).allow_from_groups, allowed) << '"' << value << '"';
  }
}

TEST_F(ChatSettingsTest, TheEpochAndTheNodesHoldingTheInboxNow) {
  // With T as the starting time, a is marked at T and c at T + 599, while b is marked as not
  // holding the inbox. At T + 599 a and c count, giving 2. At T + 600 a's mark has expired and
  // only c is left, giving 1.
  env->relays = {"https://a.test", "https://b.test", "https://c.test"};
  service->mark_node_inbox("https://a.test", true);
  service->mark_node_inbox("https://b.test", false);
  env->now += 599;
  service->mark_node_inbox("https://c.test", true);
  set("pchat:epoch", "3");
  auto settings = read_pchat_settings(*service);
  EXPECT_EQ(settings.inbox_epoch, 3u);
  EXPECT_EQ(settings.nodes_with_inbox, 2u);
  env->now += 1;
  EXPECT_EQ(read_pchat_settings(*service).nodes_with_inbox, 1u) << "a's mark is 600 s old";
}

TEST_F(ChatSettingsTest, AnAccountStateErrorIsLoggedOncePerNewText) {
  // Counts by the fixed start of the line, so the total covers every error text logged so far in
  // the test.
  const auto logged = [&] { return log.lines_with("[PCHAT] el estado de la cuenta no se puede guardar: ").size(); };
  set("acct:error", "demasiado grande");
  // Three readings of one unchanged text must add a single line, since the settings can be read
  // again and again while the error stands.
  for (int i = 0; i < 3; ++i) read_pchat_settings(*service);
  EXPECT_EQ(logged(), 1u);
  set("acct:error", "otra cosa");
  read_pchat_settings(*service);
  EXPECT_EQ(logged(), 2u);
  set("acct:error", "");
  read_pchat_settings(*service);
  EXPECT_EQ(logged(), 2u) << "a cleared error logs nothing";
  set("acct:error", "otra cosa");
  read_pchat_settings(*service);
  EXPECT_EQ(logged(), 3u) << "a returning error is new again";
  set("acct:error", "");
  // The last reading sees the error cleared, so its text is no longer the one remembered as
  // already logged.
  read_pchat_settings(*service);
}

TEST_F(ChatSettingsTest, TheSwitchIsStoredAndWakesTheContactSlots) {
  ASSERT_TRUE(set_allow_from_groups(*service, false));
  // The switch writes exactly "0" or "1". Off has to be "0", because the reader takes any other
  // text as on.
  EXPECT_EQ(core::get_config(*store, kAllowFromGroupsKey).value(), "0");
  EXPECT_TRUE(contacts_woken());
  ASSERT_TRUE(set_allow_from_groups(*service, true));
  EXPECT_EQ(core::get_config(*store, kAllowFromGroupsKey).value(), "1");
  EXPECT_TRUE(contacts_woken());

  // Dropping the table makes the write fail, so the caller gets the sentence for the user and the
  // log gets the cause.
  ASSERT_TRUE(store->lock_writer()->exec("DROP TABLE config"));
  EXPECT_EQ(set_allow_from_groups(*service, false).error(), "No se pudo guardar el ajuste. Inténtalo de nuevo.");
  EXPECT_EQ(log.lines_with("[PCHAT] no se pudo guardar el ajuste: ").size(), 1u);
  // The check after the previous switch already used up its wake, so a ready wait here could only
  // come from the failed write.
  EXPECT_FALSE(contacts_woken()) << "a failed write wakes nothing";
}

}  // namespace
}  // namespace corvetail::app::pchat
