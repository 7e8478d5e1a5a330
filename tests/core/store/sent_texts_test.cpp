// The send ids of own texts on a real store: a kept id finds its send, a second send under it
// changes nothing, a forgotten one finds none, and ids older than the horizon go as a new one is kept.
#include "core/store/sent_texts.hpp"

#include <gtest/gtest.h>

#include "tests/core/store/store_fixture.hpp"

namespace corvetail::core::testing {
namespace {

class SentTextsTest : public StoreTest {
 protected:
  std::optional<std::string> message_of(std::string_view send_id) {
    auto found = ok(find_sent_text(store(), send_id));
    return found ? std::optional(found->message_id) : std::nullopt;
  }
  void keep(std::string_view send_id, std::string_view message_id, std::int64_t at) {
    ASSERT_TRUE(keep_sent_text(store(), send_id, {"g", std::string(message_id)}, at));
  }

  static constexpr std::int64_t kNow = 1'700'000'000;
};

TEST_F(SentTextsTest, AKeptSendIdFindsItsFirstSendUntilForgotten) {
  EXPECT_EQ(message_of("a"), std::nullopt);
  keep("a", "m1", kNow);
  const auto found = ok(find_sent_text(store(), "a"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->group_id, "g");
  EXPECT_EQ(found->message_id, "m1");
  keep("a", "m2", kNow + 1);
  EXPECT_EQ(message_of("a"), "m1") << "a second send under the id changes nothing";
  EXPECT_EQ(message_of("b"), std::nullopt);
  ASSERT_TRUE(forget_sent_text(store(), "a"));
  EXPECT_EQ(message_of("a"), std::nullopt);
  ASSERT_TRUE(forget_sent_text(store(), "nunca")) << "forgetting what was never kept is no error";
}

TEST_F(SentTextsTest, IdsOlderThanTheHorizonGoAsANewOneIsKept) {
  const struct {
    const char* what;
    std::int64_t age;
    bool stays;
  } cases[] = {
      {"just sent", 0, true},
      {"a week old", 7 * 24 * 3600, true},
      {"at the horizon", kSentTextsKeptSeconds, true},
      {"past the horizon", kSentTextsKeptSeconds + 1, false},
  };
  for (const auto& sent : cases) keep(sent.what, "m", kNow - sent.age);
  for (const auto& sent : cases) EXPECT_TRUE(message_of(sent.what)) << sent.what << ": nothing goes before a new one is kept";
  keep("new", "m", kNow);
  for (const auto& sent : cases) EXPECT_EQ(message_of(sent.what).has_value(), sent.stays) << sent.what;
}

}  // namespace
}  // namespace corvetail::core::testing
