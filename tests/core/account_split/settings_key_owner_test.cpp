/*
 * Checks the two steps that decide which accounts receive a settings key, and the matching rule
 * for account state keys. settings_key_class looks at the key's text alone and returns a kind plus
 * the ids cut out of it. config_key_mask then looks those ids up in the maps of a
 * SplitClassification and gives an account mask, and state_key_mask does the same for state keys
 * from foreign marks and live keys. The classifications are built by hand, so no database is
 * involved.
 */
#include "core/account_split/settings_key_owner.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

using Kind = SettingsKeyClass::Kind;

// Specific shapes win over general ones: pchat:epoch is a state setting, while pchat:other falls
// back to the first account. Names without a colon match exactly and by case, so network_version2
// is unclaimed. For the firewall prefix the colon is required but text after it is not. An empty
// id is accepted in read_ts: but not in album-source::A or vault-resealed:X:.
TEST(SettingsKeyClassTest, EachKeyShapeFindsItsOwnerKind) {
  const struct {
    const char* key;
    // Kind, then the id cut from the key, then a second id that only live-manifest-key fills. Link
    // ids come out in lower case, ABcd as abcd; other ids keep their case.
    SettingsKeyClass expected;
  } cases[] = {
      {"acct:account", {Kind::FirstAccount, "", ""}},
      {"net-uploads:pending", {Kind::FirstAccount, "", ""}},
      {"pchat:other", {Kind::FirstAccount, "", ""}},
      {"restore:account", {Kind::RestoreAccount, "", ""}},
      {"identity:x", {Kind::InUseAccount, "", ""}},
      {"pchat:epoch", {Kind::StateSetting, "set/inbox_epoch", ""}},
      {"moderation:filter_enabled", {Kind::StateSetting, "mod/filter", ""}},
      {"read_ts:g1", {Kind::Conversation, "g1", ""}},
      {"read_ts:", {Kind::Conversation, "", ""}},
      {"pchat:reply:c", {Kind::ChatRequest, "c", ""}},
      {"pchat:link_url:ABcd", {Kind::ChatLink, "abcd", ""}},
      {"hist:gap:G:5", {Kind::Conversation, "G", ""}},
      {"hist:preview:G", {Kind::Conversation, "G", ""}},
      {"hist:x", {Kind::Unclaimed, "", ""}},
      {"rep:first_seen:G:p", {Kind::Conversation, "G", ""}},
      {"album-source:G:A", {Kind::Conversation, "G", ""}},
      {"album-source::A", {Kind::Unclaimed, "", ""}},
      {"album-proposal:discarded:7", {Kind::DiscardedProposal, "7", ""}},
      {"vault-resealed:X:C", {Kind::VaultFile, "C", ""}},
      {"vault-resealed:X", {Kind::Unclaimed, "", ""}},
      {"vault-resealed:X:", {Kind::Unclaimed, "", ""}},
      {"thumbmig:fail:C", {Kind::VaultFile, "C", ""}},
      {"live-reseal-pending:A", {Kind::VaultAlbum, "A", ""}},
      {"live-manifest-key:P:D", {Kind::LiveAlbumKey, "P", "D"}},
      {"live-manifest-key:P", {Kind::Unclaimed, "", ""}},
      {"content_filter:last_update", {Kind::Device, "", ""}},
      {"firewall:uac_declined_at", {Kind::Device, "", ""}},
      {"network_version", {Kind::Device, "", ""}},
      {"firewall:", {Kind::Device, "", ""}},
      {"firewall", {Kind::Unclaimed, "", ""}},
      {"network_version2", {Kind::Unclaimed, "", ""}},
      {"network_versio", {Kind::Unclaimed, "", ""}},
      {"Network_version", {Kind::Unclaimed, "", ""}},
      {"media:prefetch_enabled", {Kind::Device, "", ""}},
      {"content_filter", {Kind::Unclaimed, "", ""}},
      {"something_else", {Kind::Unclaimed, "", ""}},
  };
  for (const auto& test : cases) EXPECT_EQ(settings_key_class(test.key), test.expected) << test.key;
}

TEST(ConfigKeyMaskTest, MasksFollowTheClassificationMaps) {
  SplitClassification split;
  // Bits follow this order: aa is 0b001, bb 0b010 and cc 0b100. The default differs from the
  // restore and in-use accounts so that a mix-up between them shows.
  split.accounts = {"aa", "bb", "cc"};
  split.default_account = 2;
  split.restore_account = 1;
  split.in_use_account = 1;
  // g2 has one known owner and one unknown. For conversations the unknown part becomes the default
  // account, so read_ts:g2 gives 0b001 | 0b100 = 0b101, and a conversation not in the map gives
  // 0b100.
  split.conversations = {{"g1", 0b010}, {"g2", kUnknownOwner | 0b001}};
  split.foreign_keys = {{"set/inbox_epoch", "bb"}, {"mod/disc/9", ""}};
  // Resolved in two hops: P and D lead to an album, and the album to its mask 0b001. With Q the
  // first hop fails and the result stays kUnknownOwner.
  split.live_album_keys = {{{"P", "D"}, "album"}};
  split.vault_albums = {{"album", 0b001}};
  // The map is keyed by decoded bytes, so ABCD in the key finds this entry. The text xyz cannot be
  // decoded and yields kUnknownOwner.
  split.chat_links = {{*hex_decode("abcd"), 0b010}};
  const struct {
    const char* key;
    AccountMask mask;
  } cases[] = {
      {"acct:account", 0b001},
      {"restore:account", 0b010},
      {"identity:x", 0b010},
      {"pchat:epoch", 0b011},
      {"pchat:allow_from_groups", 0b001},
      {"read_ts:g1", 0b010},
      {"read_ts:g2", 0b101},
      {"read_ts:unknown", 0b100},
      {"live-manifest-key:P:D", 0b001},
      {"live-manifest-key:Q:D", kUnknownOwner},
      {"pchat:link_url:ABCD", 0b010},
      {"pchat:link_url:xyz", kUnknownOwner},
      {"album-proposal:discarded:9", kUnknownOwner},
      {"network_version", 0b111},
      {"loose", kUnknownOwner},
  };
  // pchat:epoch goes to the first account as well as to bb, the account its state key is marked
  // for, giving 0b011. Device keys go to every account, here 0b111.
  for (const auto& test : cases) EXPECT_EQ(config_key_mask(split, test.key), test.mask) << test.key;
}

TEST(StateKeyMaskTest, ForeignOwnerLiveKeysAndUnknownAccounts) {
  SplitClassification split;
  split.accounts = {"aa", "bb"};
  // A mark moves a key from the first account to the marked one; a key that is also live stays
  // with the first account too, giving 0b11. An account outside the split, like zz, or an empty
  // one gives kUnknownOwner instead of falling back to the first account.
  split.foreign_keys = {{"grp/b", "bb"}, {"grp/gone", "zz"}, {"grp/empty", ""}, {"grp/both", "bb"}};
  split.live_state_keys = {"grp/both"};
  EXPECT_EQ(state_key_mask(split, "grp/mine"), 0b01u);
  EXPECT_EQ(state_key_mask(split, "grp/b"), 0b10u);
  EXPECT_EQ(state_key_mask(split, "grp/both"), 0b11u);
  EXPECT_EQ(state_key_mask(split, "grp/gone"), kUnknownOwner);
  EXPECT_EQ(state_key_mask(split, "grp/empty"), kUnknownOwner);
}

}  // namespace
}  // namespace corvetail::core
