/*
 * Drives the system commands by name through a dispatcher and compares the JSON text or failure
 * that comes back. A test passes arguments as a JSON string, the dispatcher finds the command in
 * the table, and the command reaches the settings through a store cell shared with the
 * environment. One test leaves that cell empty to cover the time before the store is open. The log
 * test must open the log in a temporary folder before it calls the logging command, then reads the
 * file back; the line cutter is tested directly, without a dispatcher.
 */
#include "app/commands/system/system_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/system/readable_setting.hpp"
#include "app/commands/system/ui_log.hpp"
#include "app/program/build_id.hpp"
#include "core/store/settings.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using testing::call;

class SystemCommandsTest : public ::testing::Test {
 protected:
  SystemCommandsTest() {
    auto opened = core::open_store(folder / "db");
    EXPECT_TRUE(opened.has_value());
    store = *opened;
    // The dispatcher has already been built when this body runs. It still finds the store because
    // commands look in the shared cell at the time of the call.
    env.state.store_cell->set(store);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  CommandEnv env = testing::test_env();
  Runtime runtime{2};
  // The dispatcher takes env, runtime and this table when it is built, so they have to be declared
  // before it.
  const std::span<const CommandEntry> tables[1] = {system_commands()};
  CommandDispatcher dispatcher{env, runtime.io(), tables};
};

TEST_F(SystemCommandsTest, AppVersionIsTheBuildIdentifierAsText) {
  auto version = call(dispatcher, "get_app_version");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "\"" + std::string(build_id()) + "\"");
  // Two of the twelve characters are the JSON quotes, which leaves ten for the identifier.
  EXPECT_EQ(version->size(), 12u);
}

TEST_F(SystemCommandsTest, ConfigValueReadsOnlyTheSettingsThePageAsksFor) {
  EXPECT_EQ(call(dispatcher, "get_config_value", R"({"key":"bootstrap:volunteer"})"), CommandAnswer("null"))
      << "never set";
  ASSERT_TRUE(core::set_config(*store, "bootstrap:volunteer", "true"));
  EXPECT_EQ(call(dispatcher, "get_config_value", R"({"key":"bootstrap:volunteer"})"), CommandAnswer("\"true\""));
  // Secrets and settings nobody thought of as secret alike: set or not, none is readable.
  const char* refused[] = {"network:key", "pchat:link_url:00ff", "live-manifest-key:ab:cd", "content_filter:blocklist_url",
                           "lethe:custom_path", "never:set", "bootstrap:volunteer ", "BOOTSTRAP:VOLUNTEER", ""};
  // Each key is given a value first, so the refusal cannot be mistaken for a setting that does not
  // exist. The variants with a trailing space and in capitals show that the key must match
  // exactly.
  for (auto key : refused) ASSERT_TRUE(core::set_config(*store, key, "x"));
  for (auto key : refused) {
    EXPECT_EQ(call(dispatcher, "get_config_value", (R"({"key":")" + std::string(key) + "\"}").c_str()),
              CommandAnswer(command_failure(kSettingNotReadable)))
        << key;
  }
}

TEST_F(SystemCommandsTest, ThePhoneUpdateCommandsFailOnADesktop) {
  for (auto name : {"android_update_check", "android_update_install", "android_update_grant", "android_update_open_web"}) {
    EXPECT_EQ(call(dispatcher, name), CommandAnswer(command_failure("unsupported-platform"))) << name;
  }
}

TEST_F(SystemCommandsTest, ConfigValueBeforeTheStoreIsOpenIsNull) {
  CommandEnv bare = testing::test_env();
  CommandDispatcher no_store{bare, runtime.io(), tables};
  // A permitted key gives the same null as one never set, so the page cannot tell the two apart.
  EXPECT_EQ(call(no_store, "get_config_value", R"({"key":"bootstrap:volunteer"})"), CommandAnswer("null"));
}

TEST_F(SystemCommandsTest, DebugLogWritesEachEntryOnOneStampedLine) {
  ASSERT_TRUE(open_ui_log(folder.path()));
  // The JSON parser turns these escapes into a real line feed, a carriage return and one
  // backslash. The log writes each back as two characters, which keeps the entry on one line.
  EXPECT_EQ(call(dispatcher, "js_debug_log", R"({"msg":"[JS-ERROR] a\nb\r\nc \\ d"})"), CommandAnswer("null"));
  EXPECT_EQ(call(dispatcher, "js_debug_log", R"({"msg":"[INIT] listo"})"), CommandAnswer("null"));
  std::ifstream file(folder / kUiLogFileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(R"(Z [JS-ERROR] a\nb\r\nc \\ d)")) << lines[0];
  // The stamp opens with a date such as 2026-12-19, ten characters long, so the T comes at index
  // 10.
  EXPECT_EQ(lines[0].find('T'), 10u) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("Z [INIT] listo")) << lines[1];
}

TEST(UiLogLine, IsCutAtACharacterBoundaryAndNeverInsideAnEscape) {
  std::string accents;
  for (int i = 0; i < 5000; ++i) accents += "é";  // 10,000 bytes
  // Each "é" takes two bytes, so 2035 of them fill 4070; the byte left under the limit would hold
  // half a character.
  EXPECT_EQ(ui_log_line(accents, 4071).size(), 4070u);
  // Escaped, the line feed takes two bytes and the whole text five. With a limit of 4 the escape
  // is dropped whole, with 5 it fits.
  EXPECT_EQ(ui_log_line("abc\n", 4), "abc");
  EXPECT_EQ(ui_log_line("abc\n", 5), "abc\\n");
  // The input has two backslashes, each written as two. The second pair would end at byte 6, past
  // the limit of 5, so one pair remains.
  EXPECT_EQ(ui_log_line("ab\\\\", 5), "ab\\\\");
}

}  // namespace
}  // namespace corvetail::app
