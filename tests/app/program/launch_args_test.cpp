#include "app/program/launch_args.hpp"

#include <gtest/gtest.h>

#include <filesystem>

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

// The file is opened by a program whose working folder may not be the launch's: each slot holds
// it absolute, taken from the folder the launch started in.
TEST(LaunchArgs, InvitationFilesComeAbsoluteFromTheLaunchsFolder) {
  struct Case {
    std::vector<std::string> args;
    std::filesystem::path working_folder;
    std::optional<std::string> file;
  };
  const std::vector<Case> cases = {
      {{"Grupo.corve"}, "/home/ana/Descargas", "/home/ana/Descargas/Grupo.corve"},
      {{"../Grupo.corve"}, "/home/ana/Descargas", "/home/ana/Descargas/../Grupo.corve"},
      {{"/tmp/Grupo.corve"}, "/home/ana", "/tmp/Grupo.corve"},
      {{"Grupo.corve"}, "", "Grupo.corve"},
      {{"corvetail://g"}, "/home/ana", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invitation_file_of(c.args, c.working_folder), c.file) << ::testing::PrintToString(c.args);
  }
}

TEST(LaunchArgs, StartupSlotsAreTakenOnce) {
  const std::vector<std::string> args = {"--data-dir", "/d", "x.corve", "corvetail://g"};
  StartupArgs slots(args);
  EXPECT_EQ(slots.take_invitation(), (std::filesystem::current_path() / "x.corve").string());
  EXPECT_EQ(slots.take_invitation(), std::nullopt);
  EXPECT_EQ(slots.take_deep_link(), "corvetail://g");
  EXPECT_EQ(slots.take_deep_link(), std::nullopt);
}

TEST(LaunchArgs, SecondInstanceEmitsInvitationFirstThenTheLink) {
  std::vector<std::pair<std::string, std::string>> emitted;
  const auto record = [&](std::string_view event, const std::string& payload) { emitted.emplace_back(event, payload); };
  on_second_instance(std::vector<std::string>{"/p/corvetail", "corvetail://g", "a \"b\".corve"}, "/home/ana", record);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"open-invitation", "\"/home/ana/a \\\"b\\\".corve\""}));
  EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>{"open-deep-link", "\"corvetail://g\""}));
  emitted.clear();
  on_second_instance(std::vector<std::string>{"/p/corvetail"}, "/home/ana", record);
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
