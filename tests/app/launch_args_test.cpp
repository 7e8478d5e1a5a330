/*
 * Checks how command-line arguments are sorted into an invitation file, known by its ending, and a
 * deep link, known by its beginning. The lookups return the first match exactly as it was typed.
 * At startup each match can be taken once, while a second instance passes its matches on as events
 * through a callback.
 */
#include "app/launch_args.hpp"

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
  // The two slots are independent: emptying the invitation leaves the link to be taken.
  EXPECT_EQ(slots.take_invitation(), "x.corve");
  EXPECT_EQ(slots.take_invitation(), std::nullopt);
  EXPECT_EQ(slots.take_deep_link(), "corvetail://g");
  EXPECT_EQ(slots.take_deep_link(), std::nullopt);
}

TEST(LaunchArgs, SecondInstanceEmitsInvitationFirstThenTheLink) {
  std::vector<std::pair<std::string, std::string>> emitted;
  const auto record = [&](std::string_view event, const std::string& payload) { emitted.emplace_back(event, payload); };
  // The link stands before the file here, yet the invitation must be emitted first.
  on_second_instance(std::vector<std::string>{"/p/corvetail", "corvetail://g", "C:\\a \"b\".corve"}, record);
  ASSERT_EQ(emitted.size(), 2u);
  // The payload is a quoted JSON string: the single backslash and the inner quotes of the path are
  // each escaped.
  EXPECT_EQ(emitted[0], (std::pair<std::string, std::string>{"open-invitation", "\"C:\\\\a \\\"b\\\".corve\""}));
  EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>{"open-deep-link", "\"corvetail://g\""}));
  emitted.clear();
  // The program's own path alone matches neither kind, so no event goes out.
  on_second_instance(std::vector<std::string>{"/p/corvetail"}, record);
  EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace corvetail::app
