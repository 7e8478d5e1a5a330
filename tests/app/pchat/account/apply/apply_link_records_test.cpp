// A chat link spent on another device of the account, applied here over a real store: the
// requests still pending through it go, here and on their nodes, with their reply inboxes, the
// page hears of it, and a kept link text that no longer describes the row goes too.
#include "app/pchat/account/apply/apply_link_records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/pchat/links/chat_links.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/records/node_item.hpp"
#include "core/records/pchat_records.hpp"
#include "core/store/account_apply.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "p2p/identity/peer_id.hpp"
#include "tests/app/pchat/account/two_devices_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat::testing {
namespace {

constexpr std::uint32_t kLinkNumber = 7;
constexpr std::string_view kDiscarded =
    "[ACCT] 2 solicitud(es) que llegaron con un enlace gastado o revocado en otro dispositivo se descartan";

const std::string kFirst = "11111111111111111111111111111111";
const std::string kSecond = "22222222222222222222222222222222";
const std::string kOther = "33333333333333333333333333333333";

Bytes some_peer() { return p2p::PeerId::from_public_key(p2p::Keypair::generate_ed25519().public_key()).to_bytes(); }

class LinkSpentElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override { env().events.clear(); }

  TestEnv& env() { return *device.env; }
  core::SqliteStore& store() { return *device.store; }

  /// The link of number 7, made here as the user would, with its text kept.
  core::ChatLinkRow make_link(std::uint32_t kind) {
    auto made = create_my_link(*device.service, kind, "Ana", [] { return kLinkNumber; });
    EXPECT_TRUE(made) << made.error();
    env().events.clear();
    return core::get_chat_link(store(), token).value().value();
  }
  /// A pending request that came with `via_token` (none: through a group), its copy on a node
  /// and the reply inbox kept for it.
  void add_request(const std::string& chat_id, std::optional<LinkToken> via_token) {
    core::ChatRequestRow request;
    request.chat_id = chat_id;
    request.requester_peer = some_peer();
    request.requester_name = "Pide";
    request.chat_key = Bytes(32, 1);
    request.via = via_token ? core::kChatViaLink : 1;
    if (via_token) request.via_token = Bytes(via_token->begin(), via_token->end());
    request.received_at = env().now;
    request.node_items = core::encode_node_item_list({item_of(chat_id)});
    ASSERT_TRUE(core::upsert_chat_request(store(), request));
    ASSERT_TRUE(device.service->config_set("pchat:reply:" + chat_id, R"({"addr":"x"})"));
  }
  static core::NodeItem item_of(const std::string& chat_id) { return {"http://n", "", chat_id}; }

  /// The account's record of the link arrives with the next sync pass and is applied.
  void receive(const core::ChatLinkRow& row, bool used, bool revoked, std::int64_t expires_at) {
    const core::ChatLinkV1 link{.n = row.n,
                                .kind = static_cast<std::uint32_t>(row.kind),
                                .created_at = row.created_at,
                                .expires_at = expires_at,
                                .used = used,
                                .revoked = revoked};
    core::AcctMap read;
    read.records[core::link_key(token)] = core::AcctRecord{core::encode_link(link).value(), ++lamport, 9, 0};
    ASSERT_TRUE(device.service->account_replica().save_read_state(read, std::nullopt));
    EXPECT_EQ(device.apply_pending().not_applied, 0u);
  }

  bool pending(const std::string& chat_id) { return core::get_chat_request(store(), chat_id).value().has_value(); }
  bool told(std::string_view name, std::string_view payload) {
    return std::any_of(env().events.begin(), env().events.end(),
                       [&](const auto& event) { return event.first == name && event.second == payload; });
  }

  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  ApplyingDevice device{identity};
  LinkToken token = link_token_for_number(core::pchat_identity_secret(identity), kLinkNumber);
  std::uint64_t lamport = 100;
  p2p::testing::LogCapture log;
};

TEST_F(LinkSpentElsewhereTest, ASingleUseLinkUsedOnAnotherDeviceTakesItsPendingRequestsAlong) {
  const auto row = make_link(core::link_kind::single);
  add_request(kFirst, token);
  add_request(kSecond, token);
  add_request(kOther, std::nullopt);
  receive(row, /*used=*/true, /*revoked=*/false, row.expires_at + 60);

  const struct {
    const char* step;
    std::function<bool()> holds;
  } steps[] = {
      {"the row is used", [&] { return core::get_chat_link(store(), token).value()->used; }},
      {"its pending requests are dropped", [&] { return !pending(kFirst) && !pending(kSecond) && pending(kOther); }},
      {"their items are queued for deletion on the nodes",
       [&] { return read_todel_list(*device.service) == std::vector<core::NodeItem>{item_of(kFirst), item_of(kSecond)}; }},
      {"their reply inboxes are forgotten",
       [&] {
         return !device.setting("pchat:reply:" + kFirst) && !device.setting("pchat:reply:" + kSecond) &&
                device.setting("pchat:reply:" + kOther);
       }},
      {"the page hears the requests changed", [&] { return told("pchat-changed", R"("requests")"); }},
      {"the page hears the settings changed", [&] { return told("pchat-changed", R"("settings")"); }},
      {"the kept text of another expiry is dropped", [&] { return !device.setting(link_url_key(token)); }},
      {"the discard is logged with its number", [&] { return log.lines_with(std::string(kDiscarded)).size() == 1; }},
  };
  for (const auto& step : steps) EXPECT_TRUE(step.holds()) << step.step;

  // The same record once more: nothing left to change, nothing told or logged.
  env().events.clear();
  const std::string again[] = {core::link_key(token)};
  ASSERT_TRUE(core::mark_acct_apply_pending(store(), again));
  EXPECT_EQ(device.apply_pending().not_applied, 0u);
  EXPECT_FALSE(told("pchat-changed", R"("requests")"));
  EXPECT_EQ(log.lines_with("solicitud(es) que llegaron con un enlace gastado").size(), 1u);
  EXPECT_EQ(read_todel_list(*device.service).size(), 2u);
}

TEST_F(LinkSpentElsewhereTest, AKeptTextThatStillDescribesTheRowStays) {
  const auto row = make_link(core::link_kind::single);
  const auto text = device.setting(link_url_key(token));
  ASSERT_TRUE(text);
  receive(row, /*used=*/true, /*revoked=*/false, row.expires_at);
  EXPECT_TRUE(core::get_chat_link(store(), token).value()->used);
  EXPECT_EQ(device.setting(link_url_key(token)), text);
}

TEST_F(LinkSpentElsewhereTest, APermanentLinkKeepsItsRequestsWhenUsedAndLosesThemWhenRevoked) {
  const auto row = make_link(core::link_kind::permanent);
  add_request(kFirst, token);
  add_request(kSecond, token);
  receive(row, /*used=*/true, /*revoked=*/false, row.expires_at);
  EXPECT_TRUE(pending(kFirst) && pending(kSecond)) << "a permanent link stays usable after a use";
  EXPECT_TRUE(read_todel_list(*device.service).empty());
  EXPECT_FALSE(told("pchat-changed", R"("requests")"));

  receive(row, /*used=*/true, /*revoked=*/true, row.expires_at);
  EXPECT_FALSE(pending(kFirst) || pending(kSecond));
  EXPECT_EQ(read_todel_list(*device.service).size(), 2u);
  EXPECT_FALSE(device.setting("pchat:reply:" + kFirst));
  EXPECT_TRUE(told("pchat-changed", R"("requests")"));
  EXPECT_EQ(log.lines_with(std::string(kDiscarded)).size(), 1u);
}

// The mark that a link was given travels with the account and is never taken back: a record
// with the mark sets it here; a record without it (from a device that had not seen the mark, or
// of an earlier version) leaves the mark here and sends it back, so the next projection writes
// it again.
TEST(LinkGivenTest, TheMarkIsTakenFromTheAccountAndNeverLost) {
  const struct {
    const char* name;
    bool given_here;
    bool given_in_record;
    bool sent_back;
  } cases[] = {
      {"given nowhere", false, false, false},
      {"given on another device", false, true, false},
      {"given here, the record without it", true, false, true},
      {"given on both", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const p2p::Keypair identity = p2p::Keypair::generate_ed25519();
    ApplyingDevice device{identity};
    const LinkToken token = link_token_for_number(core::pchat_identity_secret(identity), kLinkNumber);
    const std::string key = core::link_key(token);
    auto made = create_my_link(*device.service, core::link_kind::single, "Ana", [] { return kLinkNumber; });
    ASSERT_TRUE(made) << made.error();
    if (c.given_here) {
      ASSERT_TRUE(mark_link_given(*device.service, made->url));
    }
    // What this device queued was published long ago: the queue is empty when the record comes.
    const auto flushed = core::take_acct_changes(*device.store, 10).value();
    ASSERT_TRUE(core::clear_acct_inflight(*device.store, flushed));

    const auto row = core::get_chat_link(*device.store, token).value().value();
    const core::ChatLinkV1 record{.n = row.n,
                                  .kind = static_cast<std::uint32_t>(row.kind),
                                  .created_at = row.created_at,
                                  .expires_at = row.expires_at,
                                  .given = c.given_in_record};
    core::AcctMap read;
    read.records[key] = core::AcctRecord{core::encode_link(record).value(), 100, 9, 0};
    ASSERT_TRUE(device.service->account_replica().save_read_state(read, std::nullopt));
    EXPECT_EQ(device.apply_pending().not_applied, 0u);

    const bool given_after = c.given_here || c.given_in_record;
    EXPECT_EQ(device.setting(link_given_key(token)).has_value(), given_after);
    EXPECT_EQ(list_my_links(*device.service, "Ana").value().at(0).given, given_after);
    // Sent back: the next projection writes the record again, with the mark.
    EXPECT_EQ(device.project().written, c.sent_back ? 1u : 0u);
    EXPECT_EQ(core::decode_link(device.service->account_replica().value(key).value())->given, given_after);
  }
}

}  // namespace
}  // namespace corvetail::app::pchat::testing
