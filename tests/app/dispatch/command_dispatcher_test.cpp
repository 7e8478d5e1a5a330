#include "app/dispatch/command_dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "app/commands/system/system_commands.hpp"
#include "app/dispatch/command_tables.hpp"
#include "p2p/core/oneshot.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::call;
using testing::invocation_of;
using testing::wait_for;

CommandAnswer failure(std::string text) { return command_failure(std::move(text)); }

class CommandDispatcherTest : public ::testing::Test {
 protected:
  CommandDispatcher dispatcher_with(std::vector<std::span<const CommandEntry>> tables) {
    return CommandDispatcher(testing::test_env(shell), runtime.io(), tables);
  }

  std::shared_ptr<testing::RecordingShell> shell = std::make_shared<testing::RecordingShell>();
  Runtime runtime{2};
};

TEST(CommandTable, EveryListedNameFindsItsOwnPosition) {
  const auto names = command_names();
  ASSERT_EQ(names.size(), 201u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(command_index(names[i]), std::optional<std::size_t>(i)) << names[i];
  }
}

// The program's own tables give every listed command its body: the dispatcher's fallback
// answer is left for the partial tables of tests.
TEST(CommandTable, TheProgramsTablesGiveEveryListedNameABody) {
  std::set<std::string_view> bodied;
  for (const auto& table : all_command_tables()) {
    for (const auto& entry : table) bodied.insert(entry.name);
  }
  for (auto name : command_names()) EXPECT_TRUE(bodied.contains(name)) << name << " has no body";
}

TEST(CommandTable, NamesOutsideTheListAreNotFound) {
  for (std::string_view name : {"List_groups", "list_groups ", "list_group", "list_groupz", "",
                                "get_peer", "abcdefgh", "abcdefghijklmnopqrstuvwxyzab", "get_media_", "pchat_"}) {
    EXPECT_EQ(command_index(name), std::nullopt) << '"' << name << '"';
  }
}

TEST_F(CommandDispatcherTest, EveryNameIsRoutedEvenWithoutABody) {
  auto dispatcher = dispatcher_with({});
  for (auto name : command_names()) {
    if (name == "restart_app") continue;  // never answers, by design
    EXPECT_EQ(call(dispatcher, std::string(name)), failure("Función no disponible todavía: " + std::string(name)));
  }
}

// A body that answers the name it was registered under, so a call shows which body ran.
template <std::size_t N>
CommandFuture answer_own_position(CommandEnv, CommandArgs) {
  return ready_answer(std::to_string(N));
}

TEST_F(CommandDispatcherTest, NamesThatArePrefixesOfLongerNamesReachTheirOwnBody) {
  static constexpr CommandEntry table[] = {
      {"accept_invitation", answer_own_position<1>}, {"delete_group", answer_own_position<2>},
      {"get_media", answer_own_position<3>},         {"get_messages", answer_own_position<4>},
      {"get_shared_files", answer_own_position<5>},  {"migrate_media", answer_own_position<6>},
      {"search_groups", answer_own_position<7>},
  };
  auto dispatcher = dispatcher_with({table});
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const std::string name(table[i].name);
    EXPECT_EQ(call(dispatcher, name), CommandAnswer(std::to_string(i + 1))) << name;
  }
  for (auto longer : {"accept_invitation_content", "delete_group_media", "get_media_sources", "get_messages_before",
                      "get_shared_files_count", "migrate_media_to_default", "search_groups_remote"}) {
    EXPECT_EQ(call(dispatcher, longer), failure(std::string("Función no disponible todavía: ") + longer)) << longer;
  }
}

TEST_F(CommandDispatcherTest, UnknownNamesAreNotHandledAndFailWithTheNameAsSent) {
  auto dispatcher = dispatcher_with({});
  for (std::string name : {"List_groups", "list_groups ", "list_group", "12345678", "abcdefghijklmnopqrstuvwxyzab"}) {
    auto [invocation, answered] = invocation_of(name, "{}");
    EXPECT_FALSE(dispatcher.dispatch_command(invocation)) << name;
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered: " << name;
    EXPECT_EQ(call(dispatcher, name), failure("Command " + name + " not found"));
  }
}

TEST_F(CommandDispatcherTest, ArgumentFailuresAnswerTheirTextsAndTheCommandDoesNothing) {
  auto dispatcher = dispatcher_with({system_commands()});
  EXPECT_EQ(call(dispatcher, "get_config_value", "{}"), failure("command get_config_value missing required key key"));
  EXPECT_EQ(call(dispatcher, "get_config_value", nullptr),
            failure("command get_config_value expected a value for key key but the IPC call used a bytes payload"));
  auto wrong_type = call(dispatcher, "js_debug_log", R"({"msg":5})");
  ASSERT_FALSE(wrong_type);
  EXPECT_TRUE(wrong_type.error().starts_with("invalid args `msg` for command `js_debug_log`: ")) << wrong_type.error();
}

TEST_F(CommandDispatcherTest, MobileStateIsAnsweredBeforeTheDispatchReturns) {
  auto dispatcher = dispatcher_with({system_commands()});
  auto [invocation, answered] = invocation_of("get_mobile_app_state", "{}");
  ASSERT_TRUE(dispatcher.dispatch_command(invocation));
  ASSERT_EQ(answered.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  EXPECT_EQ(answered.get(), CommandAnswer(R"({"foreground":true,"unmetered":true})"));
}

TEST_F(CommandDispatcherTest, RestartAsksTheShellAndNeverAnswers) {
  auto dispatcher = dispatcher_with({system_commands()});
  auto [invocation, answered] = invocation_of("restart_app", "{}");
  ASSERT_TRUE(dispatcher.dispatch_command(invocation));
  EXPECT_EQ(shell->restarts.load(), 1);
  EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
}

// Each call parks its answer until the test releases it, so two calls are surely in flight.
std::mutex parked_mutex;
std::condition_variable parked_changed;
std::vector<std::pair<std::string, p2p::OneshotSender<std::string>>> parked;

CommandFuture park_until_released(CommandEnv, CommandArgs args) {
  auto tag = args.text("tag");
  if (!tag) return ready_answer(command_failure(tag.error()));
  auto [sender, receiver] = p2p::oneshot<std::string>();
  {
    std::lock_guard lock(parked_mutex);
    parked.emplace_back(*tag, std::move(sender));
  }
  parked_changed.notify_all();
  return p2p::map_future(p2p::BoxFuture<std::optional<std::string>>(
                             std::make_unique<p2p::OneshotReceiver<std::string>>(std::move(receiver))),
                         [](std::optional<std::string> released) -> CommandAnswer { return "\"" + *released + "\""; });
}

TEST_F(CommandDispatcherTest, OverlappingCallsOfOneCommandEachGetTheirOwnAnswer) {
  static constexpr CommandEntry table[] = {{"send_message", park_until_released}};
  auto dispatcher = dispatcher_with({table});
  auto [first, first_answer] = invocation_of("send_message", R"({"tag":"first"})");
  auto [second, second_answer] = invocation_of("send_message", R"({"tag":"second"})");
  ASSERT_TRUE(dispatcher.dispatch_command(first));
  ASSERT_TRUE(dispatcher.dispatch_command(second));
  {
    std::unique_lock lock(parked_mutex);
    ASSERT_TRUE(parked_changed.wait_for(lock, std::chrono::seconds(10), [] { return parked.size() == 2; }));
    // The later call is released first: answers follow the work, not the order of calls.
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) it->second.send(it->first);
    parked.clear();
  }
  EXPECT_EQ(wait_for(second_answer), CommandAnswer("\"second\""));
  EXPECT_EQ(wait_for(first_answer), CommandAnswer("\"first\""));
}

CommandFuture throw_a_fault(CommandEnv, CommandArgs) { throw std::runtime_error("fallo interno"); }

TEST_F(CommandDispatcherTest, ABodyThatThrowsStillAnswers) {
  static constexpr CommandEntry table[] = {{"get_peers", throw_a_fault}};
  auto dispatcher = dispatcher_with({table});
  EXPECT_EQ(call(dispatcher, "get_peers"), failure("fallo interno"));
}

TEST_F(CommandDispatcherTest, TablesNamingUnlistedOrRepeatedCommandsAreRefused) {
  static constexpr CommandEntry unlisted[] = {{"get_everything", throw_a_fault}};
  static constexpr CommandEntry repeated[] = {{"get_peers", throw_a_fault}};
  EXPECT_THROW(dispatcher_with({unlisted}), std::logic_error);
  EXPECT_THROW(dispatcher_with({repeated, repeated}), std::logic_error);
}

TEST_F(CommandDispatcherTest, TheProgramsTablesFitTheList) {
  EXPECT_NO_THROW(dispatcher_with(all_command_tables()));
}

}  // namespace
}  // namespace corvetail::app
