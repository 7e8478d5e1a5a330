// What a node's health answer says about its inbox: one table of statuses and bodies.
#include "app/pchat/transport/health_answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvetail::app::pchat {
namespace {

TEST(HealthAnswerTest, OnlyA2xxWithInboxTrueOrTheIntegerOneOffersAnInbox) {
  struct Case {
    std::uint16_t status;
    std::string body;
    bool offers;
  };
  // The status must lie from 200 to 299, shown by 199 and 300 on either side. The value must be
  // true or the integer 1: 1.0, 2, -1 and the string "true" do not count. The body must be a
  // complete JSON object, so the same object inside an array, a missing closing brace and an empty
  // body all mean no inbox.
  const Case cases[] = {
      {200, R"({"inbox":true,"status":"ok"})", true},
      {200, R"({"inbox":1,"status":"ok"})", true},
      {204, R"({"inbox":1})", true},
      {299, R"({"inbox":true})", true},
      {200, R"({"inbox":false})", false},
      {200, R"({"inbox":0})", false},
      {200, R"({"inbox":2})", false},
      {200, R"({"inbox":-1})", false},
      {200, R"({"inbox":1.0})", false},
      {200, R"({"inbox":"true"})", false},
      {200, R"({"inbox":[1]})", false},
      {200, R"({"inbox":null})", false},
      {200, R"({"status":"ok"})", false},
      {200, R"([{"inbox":true}])", false},
      {200, R"({"inbox":true)", false},
      {200, "", false},
      {199, R"({"inbox":true})", false},
      {300, R"({"inbox":true})", false},
      {503, R"({"inbox":true})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(health_answer_offers_inbox(NodeResponse{c.status, {}, to_bytes(c.body)}), c.offers)
        << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace corvetail::app::pchat
