/*
 * Checks that an update answer becomes compact JSON, available before version, with quotes and
 * backslashes escaped and an empty version kept.
 */
#include "app/update_check_answer.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(UpdateCheckAnswer, CompactRecordWithEscapes) {
  struct Case {
    UpdateCheckAnswer answer;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{false, "0.0.1"}, R"({"available":false,"version":"0.0.1"})"},
      {{true, "1.2\"3\\4"}, R"({"available":true,"version":"1.2\"3\\4"})"},
      {{true, ""}, R"({"available":true,"version":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(android_update_check_json(c.answer), c.json);
  // A 0xFF byte is never valid UTF-8, so no record comes back.
  EXPECT_FALSE(android_update_check_json({true, "\xff"}));
}

}  // namespace
}  // namespace corvetail::app
