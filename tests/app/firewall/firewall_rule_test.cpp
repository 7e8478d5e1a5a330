// The firewall rule task on a stand-in platform: the statuses it shows, when it asks the user,
// and how a refused elevation keeps it quiet for 7 days.
#include "app/firewall/firewall_rule.hpp"

#include <gtest/gtest.h>

#include "core/store/settings.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::firewall {
namespace {

using testing::EmittedEvents;
using testing::TaskDriver;

class FakePlatform final : public FirewallPlatform {
 public:
  bool present = false;
  bool created_by_elevation = true;
  int checks = 0;
  int elevations = 0;
  std::optional<std::filesystem::path> executable_path() override { return std::filesystem::path("/opt/it's/corvetail"); }
  bool rule_present(const std::filesystem::path&) override {
    ++checks;
    return present;
  }
  void create_rule_elevated(const std::filesystem::path&) override {
    ++elevations;
    // The call returns nothing, so the outcome shows only when rule_present is asked again and
    // answers from `present`.
    present = created_by_elevation;
  }
};

constexpr std::int64_t kNow = 1'800'000'000;

class FirewallRuleTest : public ::testing::Test {
 protected:
  core::SqliteStore& store() { return *store_; }
  FirewallParts parts() {
    FirewallParts parts;
    parts.emit = events.emitter();
    parts.network_status = status;
    parts.store = store_;
    parts.consent = consent;
    parts.platform = platform;
    // The job runs inline and its result is ready at once, so one poll carries the task through
    // the platform check to the question.
    parts.run_blocking = [](std::function<bool()> job) { return p2p::ready_future(job()); };
    parts.unix_now = [] { return kNow; };
    return parts;
  }
  std::pair<std::string, std::string> firewall_line() {
    // The task writes the same record, so it is read under its mutex. With no "Firewall" line the
    // result is two empty strings.
    std::lock_guard lock(status->mutex);
    for (const auto& line : status->record.strategies) {
      if (line.name == "Firewall") return {line.status, line.detail};
    }
    return {};
  }
  std::optional<std::string> declined_at() {
    // A failed read looks the same as no stored time.
    auto stored = core::get_config(store(), kUacDeclinedKey);
    return stored ? *stored : std::nullopt;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store_ = *core::open_store(folder.path() / "db");
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  EmittedEvents events;
  swarm_task::ConnectionStatusPtr status = std::make_shared<swarm_task::ConnectionStatus>();
  std::shared_ptr<FirewallConsentSlot> consent = std::make_shared<FirewallConsentSlot>();
  std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
};

TEST_F(FirewallRuleTest, APresentRuleIsShownAndNothingIsAsked) {
  platform->present = true;
  TaskDriver task(timers, p2p::boxed(ensure_firewall_rule(parts())));
  EXPECT_TRUE(task.done());
  EXPECT_EQ(firewall_line(), (std::pair<std::string, std::string>{"ok", "Regla de entrada activa"}));
  EXPECT_EQ(platform->checks, 1);
  EXPECT_FALSE(consent->pending());
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "network-status");
}

TEST_F(FirewallRuleTest, AgreedAndCreated) {
  TaskDriver task(timers, p2p::boxed(ensure_firewall_rule(parts())));
  EXPECT_FALSE(task.done());
  EXPECT_TRUE(consent->pending());
  EXPECT_EQ(firewall_line().second, "Esperando tu permiso...");
  EXPECT_EQ(events.events.back().first, "firewall-consent-requested");
  consent->respond(true);
  EXPECT_TRUE(task.poll());
  EXPECT_EQ(firewall_line(), (std::pair<std::string, std::string>{"ok", "Regla de entrada creada"}));
  EXPECT_EQ(platform->elevations, 1);
  EXPECT_EQ(declined_at(), std::nullopt);
}

TEST_F(FirewallRuleTest, RefusedElevationIsRememberedAndKeepsTheNextStartsQuiet) {
  platform->created_by_elevation = false;
  {
    TaskDriver task(timers, p2p::boxed(ensure_firewall_rule(parts())));
    consent->respond(true);
    EXPECT_TRUE(task.poll());
  }
  EXPECT_EQ(firewall_line(), (std::pair<std::string, std::string>{"fail", "Conexiones entrantes capadas (permiso denegado)"}));
  EXPECT_EQ(declined_at(), std::to_string(kNow));
  // A second task over the same store stands for the next start. The clock still says kNow, so no
  // time has passed since the refusal.
  TaskDriver next_start(timers, p2p::boxed(ensure_firewall_rule(parts())));
  EXPECT_TRUE(next_start.done());
  EXPECT_FALSE(consent->pending());
  EXPECT_EQ(platform->elevations, 1);
}

TEST_F(FirewallRuleTest, QuietPeriodEdgesAndUnreadableTimes) {
  struct Case {
    std::string stored;
    bool asks;
  };
  // Seven days are 604'800 s: one second less keeps quiet, exactly that much asks. A time ahead of
  // the clock and one with a plus sign keep quiet too, while text that gives no number asks.
  const Case cases[] = {
      {std::to_string(kNow - 604'799), false}, {std::to_string(kNow - 604'800), true},
      {std::to_string(kNow + 3600), false},    {"+" + std::to_string(kNow), false},
      {"abc", true},                           {"-", true},
      {"", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(core::set_config(store(), kUacDeclinedKey, c.stored));
    TaskDriver task(timers, p2p::boxed(ensure_firewall_rule(parts())));
    EXPECT_EQ(consent->pending(), c.asks) << c.stored;
    // In the quiet cases the task is already done. In the others this closes the question before
    // the next case, which shares the slot, looks at pending().
    consent->respond(false);
    EXPECT_TRUE(task.poll());
  }
}

// A no to the question is not a refused elevation: no time is stored, so nothing silences the next
// start.
TEST_F(FirewallRuleTest, PostponedAsksAgainNextStart) {
  TaskDriver task(timers, p2p::boxed(ensure_firewall_rule(parts())));
  consent->respond(false);
  EXPECT_TRUE(task.poll());
  EXPECT_EQ(firewall_line(), (std::pair<std::string, std::string>{"pending", "Pendiente de tu permiso — se pedirá al arrancar"}));
  EXPECT_EQ(declined_at(), std::nullopt);
  EXPECT_EQ(platform->elevations, 0);
}

// With the rule reported present, the task ends at its first check and asks nothing.
TEST(FirewallPlatformTest, LinuxSaysTheRuleIsThere) {
  const auto platform = system_firewall_platform();
  const auto program = platform->executable_path();
  ASSERT_TRUE(program);
  EXPECT_TRUE(platform->rule_present(*program));
}

}  // namespace
}  // namespace corvetail::app::firewall
