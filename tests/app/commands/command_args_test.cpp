/*
 * Checks how CommandArgs reads typed values from a JSON object and how it words its failures.
 * Successful reads are compared by value, while most failures are compared by the start of their
 * text. A last case covers arguments that came as bytes, where there is no object to look keys up
 * in.
 */
#include "app/commands/command_args.hpp"
#include "app/commands/command_entry.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace corvetail::app {
namespace {

// The command name is fixed because the expected failure texts below quote it.
CommandArgs args_of(const char* json) {
  return CommandArgs("send_message", std::make_shared<const nlohmann::json>(nlohmann::json::parse(json)));
}

TEST(CommandArgs, ReadsPresentValuesAndTreatsNullAsAbsent) {
  auto args = args_of(R"({"groupId":"g1","limit":50,"enabled":true,"ids":["a","b"],"replyToId":null})");
  EXPECT_EQ(args.text("groupId").value(), "g1");
  EXPECT_EQ(args.integer("limit").value(), 50);
  EXPECT_EQ(args.unsigned_integer("limit").value(), 50u);
  EXPECT_TRUE(args.boolean("enabled").value());
  EXPECT_EQ(args.text_list("ids").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(args.optional_text("replyToId").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("absent").value(), std::nullopt);
}

TEST(CommandArgs, FailuresNameTheCommandAndTheKey) {
  // The value of big is 2^64 - 1, past the signed 64-bit range; limit is below the unsigned range,
  // and half has a fraction.
  auto args = args_of(R"({"text":5,"limit":-1,"big":18446744073709551615,"half":1.5})");
  // The readers return different value types, so each lambda maps its success to true and lets the
  // error through, which gives all of them one function pointer type.
  struct Case {
    ArgResult<bool> (*read)(const CommandArgs&);
    std::string starts_with;
  } cases[] = {
      {[](const CommandArgs& a) { return a.text("groupId").map([](auto&&) { return true; }); },
       "command send_message missing required key groupId"},
      {[](const CommandArgs& a) { return a.text("text").map([](auto&&) { return true; }); },
       "invalid args `text` for command `send_message`: "},
      {[](const CommandArgs& a) { return a.unsigned_integer("limit").map([](auto) { return true; }); },
       "invalid args `limit` for command `send_message`: "},
      {[](const CommandArgs& a) { return a.integer("big").map([](auto) { return true; }); },
       "invalid args `big` for command `send_message`: "},
      {[](const CommandArgs& a) { return a.integer("half").map([](auto) { return true; }); },
       "invalid args `half` for command `send_message`: "},
      {[](const CommandArgs& a) { return a.optional_boolean("text").map([](auto) { return true; }); },
       "invalid args `text` for command `send_message`: "},
  };
  for (const auto& c : cases) {
    auto read = c.read(args);
    // This must stop the test, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(read.has_value()) << c.starts_with;
    // Searching from position 0 matches only at the very start, leaving the detail after the
    // prefix free to vary.
    EXPECT_EQ(read.error().rfind(c.starts_with, 0), 0u) << read.error();
  }
}

TEST(CommandArgs, BytesPayloadFailsEveryKey) {
  // Even an optional read fails here, whereas a key absent from a JSON object gives nullopt.
  auto args = CommandArgs::bytes_payload("share_file_data");
  EXPECT_EQ(args.optional_text("fileName").error(),
            "command share_file_data expected a value for key fileName but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace corvetail::app
