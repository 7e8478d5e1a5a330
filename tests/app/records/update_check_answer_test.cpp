/*
 * Pins the JSON answer of the update check, with available before version, quotes and backslashes
 * in the version escaped, and an empty version still written.
 */
#include "app/records/update_check_answer.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(UpdateCheckJson, TwoMembersInOrder) {
  EXPECT_EQ(android_update_check_json({false, "0.0.1"}), R"({"available":false,"version":"0.0.1"})");
  EXPECT_EQ(android_update_check_json({true, R"(1.2 "beta" \ rc)"}),
            R"({"available":true,"version":"1.2 \"beta\" \\ rc"})");
  EXPECT_EQ(android_update_check_json({true, ""}), R"({"available":true,"version":""})");
}

}  // namespace
}  // namespace corvetail::app
