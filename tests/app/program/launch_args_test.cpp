#include "app/program/launch_args.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(LaunchArgs, InvitationsAndDeepLinksIgnoreCaseAndStayUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> invitation;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{"/home/a/Grupo.CORVE"}, "/home/a/Grupo.CORVE", std::nullopt},
      {{".corve"}, ".corve", std::nullopt},
      {{"corvetail://"}, std::nullopt, "corvetail://"},
      {{"CORVETAIL://Join/X"}, std::nullopt, "CORVETAIL://Join/X"},
      {{"a.corve.txt", "https://corvetail://"}, std::nullopt, std::nullopt},
      {{"first.corve", "second.corve", "corvetail://a"}, "first.corve", "corvetail://a"},
      {{"/tmp/ÉTÉ.CORVE"}, "/tmp/ÉTÉ.CORVE", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_invitation_arg(c.args), c.invitation) << ::testing::PrintToString(c.args);
    EXPECT_EQ(find_deep_link_arg(c.args), c.link) << ::testing::PrintToString(c.args);
  }
}

TEST(LaunchArgs, StartupSlotsAreTakenOnce) {
  const std::vector<std::string> args = {"--data-dir", "/d", "x.corve", "corvetail://g"};
  StartupArgs slots(args);
  EXPECT_EQ(slots.take_invitation(), "x.corve");
  EXPECT_EQ(slots.take_invitation(), std::nullopt);
  EXPECT_EQ(slots.take_deep_link(), "corvetail://g");
  EXPECT_EQ(slots.take_deep_link(), std::nullopt);
}

TEST(LaunchArgs, SecondInstanceEmitsInvitationFirstThenTheLink) {
  std::vector<std::pair<std::string, std::string>> emitted;
  const auto record = [&](std::string_view event, const std::string& payload) { emitted.emplace_back(event, payload); };
  on_second_instance(std::vector<std::string>{"/p/corvetail", "corvetail://g", "C:\\a \"b\".corve"}, record);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"open-invitation", "\"C:\\\\a \\\"b\\\".corve\""}));
  EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>{"open-deep-link", "\"corvetail://g\""}));
  emitted.clear();
  on_second_instance(std::vector<std::string>{"/p/corvetail"}, record);
  EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace corvetail::app

namespace corvetail::app {
namespace {

TEST(InterfaceFlags, ReadBrowserAndPortInEitherForm) {
  struct Case {
    std::vector<std::string> args;
    bool browser;
    std::uint16_t port;
  } cases[] = {
      {{}, false, 0},
      {{"--browser"}, true, 0},
      {{"--data-dir", "/tmp/x", "--ui-port", "8080"}, false, 8080},
      {{"--ui-port=65535", "--browser"}, true, 65535},
  };
  for (const auto& c : cases) {
    auto flags = interface_flags(c.args);
    ASSERT_TRUE(flags) << flags.error();
    EXPECT_EQ(flags->browser, c.browser);
    EXPECT_EQ(flags->ui_port, c.port);
  }
}

TEST(InterfaceFlags, RefuseAPortThatIsNotOne) {
  for (auto bad : {std::vector<std::string>{"--ui-port"}, {"--ui-port", "65536"}, {"--ui-port=-1"}, {"--ui-port=80x"}}) {
    auto flags = interface_flags(bad);
    ASSERT_FALSE(flags);
    EXPECT_TRUE(flags.error().starts_with("Invalid --ui-port value: ")) << flags.error();
  }
}

}  // namespace
}  // namespace corvetail::app
