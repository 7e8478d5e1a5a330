// The three-way reconciliation of the profile's name with the account's "profile/name", on a
// real store: the local name, the account's name and the two remembered settings decide.
#include <gtest/gtest.h>

#include "app/pchat/account/records/profile_name_sync.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"

namespace corvetail::app::pchat::testing {
namespace {

// Runs sync_profile_name over a table of starting states and checks the local name, the account
// record and both remembered settings afterwards. Each row gets its own store, which is filled
// before the call: local name, settings, then the account record. A second run follows in which
// nothing may be adopted and the record must stay identical, so each result has to be a resting
// point.
Bytes name_bytes(std::string_view text) { return Bytes(as_bytes(text).begin(), as_bytes(text).end()); }

// The rows are filled by position, so a new field must go at the end or be added to all of them.
// `rename_fails` and `adopted` are neighbouring bools, and swapping them still compiles.
struct NameCase {
  const char* label;
  std::string local;
  /// The account's record as another device wrote it: absent, a deletion (empty optional
  /// inside), or bytes.
  std::optional<std::optional<Bytes>> account;
  // The local name as of the last run. A local name that differs from it was changed here since:
  // "Anita" over base "Ana" is a rename.
  std::optional<std::string> base;
  // The account name as of the last run. An account name equal to it is old news, so local "Ana"
  // with account "Bea" and seen "Bea" adopts nothing.
  std::optional<std::string> seen;
  bool rename_fails = false;
  // What is expected afterwards.
  bool adopted = false;
  std::string local_after;
  // An empty optional here and in the two fields below demands that the value is absent; it does
  // not skip the check.
  std::optional<Bytes> account_after;
  std::optional<std::string> base_after;
  std::optional<std::string> seen_after;
};

TEST(ProfileNameSync, ThreeWayTable) {
  // Cleaning drops the outer spaces and the control character, which leaves "Beatriz" and 70 x, 77
  // characters; the cut to 64 keeps 7 + 57. The account record itself keeps its raw bytes. The
  // escape ends before the 't' because that is not a hex digit.
  const std::string long_name = " Bea\x01triz" + std::string(70, 'x') + " ";
  const std::vector<NameCase> cases = {
      {"first run, no account name: the user's name is published", "Ana", std::nullopt, std::nullopt, std::nullopt,
       false, false, "Ana", name_bytes("Ana"), "Ana", "Ana"},
      {"first run of a fresh device: the account's name is adopted", "anon_1a2b3c4d", std::optional(name_bytes("Bea")),
       std::nullopt, std::nullopt, false, true, "Bea", name_bytes("Bea"), "Bea", "Bea"},
      {"first run with a placeholder and no account name: nothing is published", "anon_1a2b3c4d", std::nullopt,
       std::nullopt, std::nullopt, false, false, "anon_1a2b3c4d", std::nullopt, "anon_1a2b3c4d", std::nullopt},
      {"first run, a blank name is a placeholder too", "   ", std::nullopt, std::nullopt, std::nullopt, false, false,
       "   ", std::nullopt, "   ", std::nullopt},
      {"first run, both names agree: only remembered", "Ana", std::optional(name_bytes("Ana")), std::nullopt,
       std::nullopt, false, false, "Ana", name_bytes("Ana"), "Ana", "Ana"},
      {"renamed here while another device published: the local name wins", "Anita", std::optional(name_bytes("Otra")),
       "Ana", "Ana", false, false, "Anita", name_bytes("Anita"), "Anita", "Anita"},
      {"nothing new in the account: nothing adopted although the names differ", "Ana",
       std::optional(name_bytes("Bea")), "Ana", "Bea", false, false, "Ana", name_bytes("Bea"), "Ana", "Bea"},
      {"the account changed while this device kept its base: adopted", "Ana", std::optional(name_bytes("Bea")), "Ana",
       "Ana", false, true, "Bea", name_bytes("Bea"), "Bea", "Bea"},
      {"an account name is compared and adopted clean, cut to 64 characters", "Ana",
       std::optional(name_bytes(long_name)), "Ana", "Ana", false, true, "Beatriz" + std::string(57, 'x'),
       name_bytes(long_name), "Beatriz" + std::string(57, 'x'), "Beatriz" + std::string(57, 'x')},
      {"the account's name deleted: the seen name is forgotten", "Ana", std::optional(std::optional<Bytes>()), "Ana",
       "Ana", false, false, "Ana", std::nullopt, "Ana", std::nullopt},
      {"the account's name deleted and a rename here: published again", "Anita", std::optional(std::optional<Bytes>()),
       "Ana", "Ana", false, false, "Anita", name_bytes("Anita"), "Anita", "Anita"},
      {"an account name that is not UTF-8 counts as none", "Ana", std::optional(Bytes{0xff, 0xfe}), std::nullopt,
       std::nullopt, false, false, "Ana", name_bytes("Ana"), "Ana", "Ana"},
      {"the profile cannot be renamed: both settings stay", "Ana", std::optional(name_bytes("Bea")), "Ana", "Ana", true,
       false, "Ana", name_bytes("Bea"), "Ana", "Ana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServiceFixture fixture;
    auto& service = *fixture.service;
    fixture.env->display_name = c.local;
    if (c.rename_fails) fixture.env->rename_failure = "disco lleno";
    // Set only when the row has a value: with both settings absent the run counts as the first
    // one.
    if (c.base) service.config_set("acct:name_base", *c.base);
    if (c.seen) service.config_set("acct:name_seen", *c.seen);
    if (c.account) {
      // The record goes in as state read from the account, not as a write of this device. An empty
      // inner optional makes it a deletion.
      core::AcctMap read;
      read.records["profile/name"] = core::AcctRecord{*c.account, 50, 7, 0};
      ASSERT_TRUE(service.account_replica().save_read_state(read, std::nullopt));
    }

    EXPECT_EQ(sync_profile_name(service), c.adopted);
    EXPECT_EQ(fixture.env->display_name, c.local_after);
    EXPECT_EQ(service.account_replica().value("profile/name"), c.account_after);
    EXPECT_EQ(service.config_get("acct:name_base"), c.base_after);
    EXPECT_EQ(service.config_get("acct:name_seen"), c.seen_after);
    // What a run settled, a second run leaves alone.
    const auto record = service.account_replica().record("profile/name");
    // In the row with the failing rename the failure is still in place, so this run must report
    // false as well; its settings stayed at "Ana", which leaves "Bea" as a change still to be
    // adopted.
    EXPECT_FALSE(sync_profile_name(service));
    EXPECT_EQ(service.account_replica().record("profile/name"), record);
  }
}

}  // namespace
}  // namespace corvetail::app::pchat::testing
