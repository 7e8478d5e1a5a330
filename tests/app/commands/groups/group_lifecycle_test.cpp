// Creating, exporting, joining, leaving and deleting groups through the command bodies, and the
// whole road of one invitation between two nodes at the command level.
#include <gtest/gtest.h>

#include "app/runtime/single_wake.hpp"
#include "p2p/core/counting_waker.hpp"

#include <fstream>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/group_membership.hpp"
#include "app/commands/groups/invitation_export.hpp"
#include "app/swarm_task/messages/group_deletion_intake.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/groups/group_meta_merge.hpp"
#include "core/invitation/invitation_json.hpp"
#include "core/invitation/join_link.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_key_proofs.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/groups_directory.hpp"
#include "core/store/member_leaves.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/nerve_outbox.hpp"
#include "p2p/identity/peer_id_keys.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"
#include "tests/core/crypto/crypto_test_support.hpp"
#include "tests/core/groups/proven_group.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/device_net/account_devices.hpp"

namespace corvetail::app {
namespace {

using testing::answer_json;
using testing::failure_of;
using testing::GroupNode;
using nlohmann::json;

json create(GroupNode& node, const std::string& name) {
  return answer_json(node.call(create_new_group, "create_new_group",
                               {{"name", name}, {"description", "desc"}, {"tags", {"fotos"}}}));
}

core::ChatMessage media_message(const std::string& group, const std::string& id, const std::string& cid,
                                const std::string& type) {
  core::ChatMessage m;
  m.group_id = group;
  m.id = id;
  m.sender_peer_id = Bytes(38, 7);
  m.sender_name = "Eva";
  m.timestamp = 1700000000;
  m.media_cid = cid;
  m.media_type = type;
  return m;
}

TEST(GroupLifecycle, CreateStoresKeysAnnouncesAndOpensTheGroup) {
  GroupNode node("Ana");
  const json summary = create(node, "Amigos");
  const std::string id = summary["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(summary["is_current"], true);
  EXPECT_EQ(summary["is_creator"], true);
  EXPECT_EQ(summary["member_count"], 1);
  EXPECT_EQ(summary["creator_name"], "Ana");
  EXPECT_EQ(summary["tags"], json({"fotos"}));
  EXPECT_EQ(summary["unread_count"], 0);
  EXPECT_EQ(node.subscribed, std::vector<std::string>{"crvt3/group/" + id});
  EXPECT_EQ(node.providing, std::vector<std::string>{id});
  EXPECT_EQ(core::get_group_key(node.store(), id).value()->key_version, 1u);
  ASSERT_EQ(node.published.size(), 1u) << "the key event for the node's other devices";
  EXPECT_EQ(node.env.state.groups->current_group(), id);
}

TEST(GroupLifecycle, CreateFailsWithTheSubscriptionsTextAndStoresNothing) {
  GroupNode node;
  node.subscribe_failure = "Network task dropped";
  EXPECT_EQ(failure_of(node.call(create_new_group, "create_new_group",
                                 {{"name", "x"}, {"description", ""}, {"tags", json::array()}})),
            "Network task dropped");
  EXPECT_TRUE(core::load_groups(node.store()).value().empty());
}

TEST(GroupLifecycle, ExportToTheClipboardAndToFiles) {
  GroupNode node;
  const std::string a = create(node, "Los amigos del barrio de siempre")["id"];
  const std::string b = create(node, "Fútbol")["id"];
  ASSERT_TRUE(core::insert_message(node.store(), media_message(a, "m1", "cidphoto", "image/jpeg")));

  json single = answer_json(node.call(export_invitation, "export_invitation",
                                      {{"groupIds", {a}}, {"copyToClipboard", true}, {"destPath", "/nowhere/x"}}));
  EXPECT_EQ(single["path"], "");
  EXPECT_EQ(single["exported_count"], 1);
  EXPECT_TRUE(single["skipped"].empty());
  const std::string link = single["content"];
  EXPECT_EQ(link.rfind("corvetail://join/", 0), 0u);
  EXPECT_FALSE(link.find('?') != std::string::npos) << "compact form";
  EXPECT_FALSE(std::filesystem::exists("/nowhere/x"));

  const std::string missing = "ffffffffffffffffffffffffffffffff";
  json pack = answer_json(node.call(export_invitation, "export_invitation",
                                    {{"groupIds", {a, missing, b}}, {"copyToClipboard", true}}));
  EXPECT_EQ(pack["exported_count"], 2);
  ASSERT_EQ(pack["skipped"].size(), 1u);
  EXPECT_EQ(pack["skipped"][0]["name"], "ffffffff");
  EXPECT_EQ(pack["skipped"][0]["reason"].get<std::string>().rfind("No eres miembro de ffffffff", 0), 0u);
  auto invitation = core::read_invitation_json(pack["content"].get<std::string>());
  ASSERT_TRUE(invitation);
  EXPECT_EQ(invitation->groups[0].timestamp, invitation->exported_at);
  EXPECT_EQ(invitation->groups[0].photos, 1u);
  EXPECT_FALSE(invitation->groups[0].videos);
  EXPECT_EQ(invitation_file_name(*invitation), "pack-2grupos-" + std::to_string(invitation->exported_at) + ".corve");

  const std::string dest = (node.folder() / "mine.corve").string();
  json written = answer_json(node.call(export_invitation, "export_invitation", {{"groupIds", {a}}, {"destPath", dest}}));
  EXPECT_EQ(written["path"], dest);
  EXPECT_FALSE(written.contains("content"));
  std::ifstream in(dest);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(core::read_invitation_json(text));
  // For a browser: the file's own text (not the join link) comes back and nothing is written.
  json downloaded = answer_json(node.call(export_invitation, "export_invitation",
                                          {{"groupIds", {a}}, {"download", true}, {"destPath", "/nowhere/y"}}));
  EXPECT_EQ(downloaded["path"], "");
  ASSERT_TRUE(downloaded["content"].is_string());
  EXPECT_TRUE(core::read_invitation_json(downloaded["content"].get<std::string>()));
  EXPECT_FALSE(std::filesystem::exists("/nowhere/y"));
  const std::string nowhere = (node.folder() / "no-such-folder" / "x.corve").string();
  EXPECT_EQ(failure_of(node.call(export_invitation, "export_invitation", {{"groupIds", {a}}, {"destPath", nowhere}}))
                .rfind("Escribiendo " + nowhere + ": ", 0),
            0u);
  EXPECT_EQ(failure_of(node.call(export_invitation, "export_invitation", {{"groupIds", {missing, missing}}})),
            "Ningún grupo pudo exportarse — ffffffff: No eres miembro de ffffffff — solo se exporta la invitación de "
            "grupos donde tienes la clave; ffffffff: No eres miembro de ffffffff — solo se exporta la invitación de "
            "grupos donde tienes la clave");
}

// A private chat keeps a group row and its key under the chat's id: when the store cannot tell
// a chat from a group, nothing is exported, so a chat's key never leaves in an invitation.
TEST(GroupLifecycle, ExportRefusesWhenTheStoreCannotTellAPrivateChat) {
  GroupNode node;
  const std::string id = create(node, "Charla")["id"];
  ASSERT_TRUE(node.store().lock_writer()->exec("DROP TABLE direct_chats"));
  const auto exported = export_invitations(node.store(), node.keypair, node.peer_id, {id}, false, 1'718'000'000);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "No se pudo comprobar si es un chat privado.");
}

TEST(GroupLifecycle, ExportRefusesToForkAGroupWhoseKeyOthersHold) {
  GroupNode node;
  core::Group group;
  group.id = "3fa9c2d41b7e8f60a5d2c9e1b4f70a3c";
  group.name = "Ajeno";
  ASSERT_TRUE(core::upsert_group(node.store(), group));
  core::ChatMessage sealed = media_message(group.id, "s1", "", "");
  sealed.enc_body = Bytes{1, 2, 3};
  sealed.sender_name.clear();
  ASSERT_TRUE(core::insert_message(node.store(), sealed));
  EXPECT_EQ(failure_of(node.call(export_invitation, "export_invitation", {{"groupIds", {group.id}}})),
            "'Ajeno' tiene mensajes cifrados de otros y no tienes su clave: exportar ahora acuñaría una segunda llave "
            "y bifurcaría el grupo");
  EXPECT_FALSE(core::get_group_key(node.store(), group.id).value());
}

TEST(GroupLifecycle, InvitationFileNames) {
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"Fútbol del Sábado", "invitacion-f-tbol-del-s-bado-3fa9c2d1.corve"},
      {"  Amigos  ", "invitacion-amigos-3fa9c2d1.corve"},
      {"Los amigos del barrio de siempre", "invitacion-los-amigos-del-barrio-de-3fa9c2d1.corve"},
      {"¡¡!!", "invitacion-grupo-3fa9c2d1.corve"},
      {"abcdefghijklmnopqrstuvw xyz", "invitacion-abcdefghijklmnopqrstuvw--3fa9c2d1.corve"},
  };
  for (const Case& c : cases) {
    core::CorveInvitation invitation;
    core::InvitationGroupFile entry;
    entry.group_id = "3fa9c2d1aaaaaaaaaaaaaaaaaaaaaaaa";
    entry.name = c.name;
    invitation.groups.push_back(entry);
    EXPECT_EQ(invitation_file_name(invitation), c.file) << c.name;
  }
}

// Members who proved the group's key to this node, as each does with its requests.
void proven_members(GroupNode& node, const std::string& id, const std::set<p2p::PeerId>& peers) {
  const auto key = core::get_group_key(node.store(), id).value().value();
  std::vector<core::KeyProof> proofs;
  for (const auto& peer : peers) proofs.push_back({peer.to_base58(), core::store_now_seconds()});
  ASSERT_TRUE(core::record_group_key_proofs(node.store(), id, proofs, static_cast<std::uint32_t>(key.key_version)));
}

TEST(GroupLifecycle, DeleteIsForTheCreatorOfASmallGroup) {
  GroupNode node;
  EXPECT_EQ(failure_of(node.call(delete_group, "delete_group", {{"groupId", "00112233445566778899aabbccddeeff"}})),
            "Solo el creador puede eliminar el grupo");
  const std::string id = create(node, "Amigos")["id"];
  std::set<p2p::PeerId> members;
  for (int i = 0; i < 3; ++i) members.insert(p2p::PeerId::random());
  proven_members(node, id, members);
  node.members = members;
  node.members.insert(node.peer_id);
  EXPECT_EQ(failure_of(node.call(delete_group, "delete_group", {{"groupId", id}})),
            "No se puede eliminar: el grupo tiene 4 miembros (maximo 3)");
  node.members.clear();
  EXPECT_EQ(failure_of(node.call(delete_group, "delete_group", {{"groupId", id}})),
            "No se puede eliminar: el grupo tiene 4 miembros (maximo 3)")
      << "a lookup that found nobody does not make the group small";
  EXPECT_TRUE(core::get_group(node.store(), id).value());
}

// The members counted are read from the store; while it cannot give them, no other figure stands
// in: not the peers the lookup found (here only this node, which would make a group of five one of
// one), so "Borrar" is refused with words, and the figure shown is refused too rather than
// replaced, the row's and the page's staying the last ones.
TEST(GroupLifecycle, MembersTheStoreCannotCountRefuseTheDeletionAndLeaveTheFigureShown) {
  GroupNode node;
  const std::string id = create(node, "Amigos")["id"];
  std::set<p2p::PeerId> members;
  for (int i = 0; i < 4; ++i) members.insert(p2p::PeerId::random());
  proven_members(node, id, members);
  node.members = members;
  node.members.insert(node.peer_id);
  const auto count = [&] { return node.call(get_group_members_count, "get_group_members_count", {{"groupId", id}}); };
  EXPECT_EQ(answer_json(count()), 5);
  auto* timers = dynamic_cast<p2p::ManualTimerSource*>(node.env.state.timers.get());
  ASSERT_NE(timers, nullptr);
  timers->advance(std::chrono::seconds(120));  // the figure kept is stale: the next question counts again
  node.members = {node.peer_id};

  ASSERT_TRUE(node.store().lock_writer()->exec("ALTER TABLE group_members RENAME TO group_members_away"));
  EXPECT_EQ(failure_of(node.call(delete_group, "delete_group", {{"groupId", id}})),
            "No se puede eliminar: ahora no se pueden contar los miembros del grupo (maximo 3). Inténtalo de nuevo en "
            "unos segundos.");
  EXPECT_EQ(failure_of(count()), "No se pudieron contar los miembros del grupo ahora. Inténtalo de nuevo en unos segundos.");
  EXPECT_EQ(node.env.state.member_count_cache->fresh(id, timers->now()), std::nullopt) << "no figure kept";
  ASSERT_TRUE(node.store().lock_writer()->exec("ALTER TABLE group_members_away RENAME TO group_members"));
  EXPECT_EQ(core::get_group(node.store(), id).value().value().member_count, 5u) << "the row keeps the last figure";

  EXPECT_EQ(answer_json(count()), 5) << "read again, the members are all there";
  EXPECT_EQ(failure_of(node.call(delete_group, "delete_group", {{"groupId", id}})),
            "No se puede eliminar: el grupo tiene 5 miembros (maximo 3)");
  EXPECT_TRUE(core::get_group(node.store(), id).value());
}

// The bound counts the people the group's proof counts: no figure the row holds is a floor, be
// it one a member's card carried (a member who left still holds the key) or one an earlier version
// kept from cards. The creator alone deletes.
TEST(GroupLifecycle, DeleteTakesNoFigureTheRowHoldsForAFloor) {
  for (const std::uint32_t figure : {50u, 124u}) {
    SCOPED_TRACE(figure);
    GroupNode node;
    const std::string id = create(node, "Amigos")["id"];
    ASSERT_TRUE(core::set_group_member_count(node.store(), id, figure));
    node.members = {node.peer_id};
    const auto answer = node.call(delete_group, "delete_group", {{"groupId", id}});
    ASSERT_TRUE(answer) << failure_of(answer);
    EXPECT_EQ(*answer, "null");
    EXPECT_FALSE(core::get_group(node.store(), id).value());
  }
}

TEST(GroupLifecycle, DeleteCountsPeopleNotTheirDevices) {
  GroupNode node;
  const std::string id = create(node, "Amigos")["id"];
  const testing::TestAccount ana, beto;
  auto& registry = *node.env.state.device_registry;
  const auto ana_laptop = ana.device_in(registry), beto_laptop = beto.device_in(registry);
  proven_members(node, id, {ana_laptop, beto_laptop});
  node.members = {node.peer_id, ana_laptop, ana.device_in(registry), beto_laptop, beto.device_in(registry)};
  ASSERT_EQ(*node.call(delete_group, "delete_group", {{"groupId", id}}), "null") << "three people on five devices";
  EXPECT_FALSE(core::get_group(node.store(), id).value());
}

// What leaving says on the group's topic: the leave signed by the account, kept here once the
// group's row is gone, for a member who was away.
void expect_signed_leave(GroupNode& node, const testing::Publication& said, const std::string& id) {
  EXPECT_EQ(said.topic, "crvt3/group/" + id);
  const auto envelope = core::decode_gossip_envelope(said.payload);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, core::envelope_type::member_left);
  EXPECT_EQ(envelope->sender_peer_id, node.peer_id.to_bytes());
  const auto leave = core::signed_leave_of(envelope->payload, id);
  ASSERT_TRUE(leave) << "signed by the account";
  EXPECT_EQ(leave->creator_peer_id, node.peer_id.to_bytes());
  EXPECT_EQ(core::list_member_leaves(node.store(), id).value(), std::vector{*leave});
}

TEST(GroupLifecycle, DeleteLeavesAsSalirDoesPublishesASignedDeletionThenRemovesWhatOnlyThisGroupHeld) {
  GroupNode node;
  const std::string id = create(node, "Amigos")["id"];
  const std::string other = create(node, "Otros")["id"];
  const auto made = core::get_group(node.store(), id).value().value();
  node.published.clear();
  node.members = {node.peer_id};
  for (int i = 0; i < 2; ++i) node.members.insert(p2p::PeerId::random());
  ASSERT_TRUE(core::insert_message(node.store(), media_message(id, "m1", "onlyhere", "image/png")));
  ASSERT_TRUE(core::insert_message(node.store(), media_message(id, "m2", "shared", "image/png")));
  ASSERT_TRUE(core::insert_message(node.store(), media_message(other, "m3", "shared", "image/png")));
  ASSERT_TRUE(core::insert_message(node.store(), media_message(id, "m4", "../escape", "image/png")));
  const auto media = node.folder() / "media";
  std::filesystem::create_directories(media);
  for (const char* file : {"onlyhere", "onlyhere.mime", "shared"}) std::ofstream(media / file) << "x";
  std::ofstream(node.folder() / "escape") << "x";
  node.events->taken();

  ASSERT_EQ(*node.call(delete_group, "delete_group", {{"groupId", id}}), "null");
  ASSERT_EQ(node.published.size(), 3u);
  expect_signed_leave(node, node.published[0], id);
  EXPECT_EQ(node.published[1].topic, "crvt3/group/" + id);
  EXPECT_EQ(node.published[2].topic, "crvt3/directory");
  auto envelope = core::decode_gossip_envelope(node.published[1].payload);
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->envelope_type, 13);
  auto signal = core::decode_delete_group_signal(envelope->payload);
  ASSERT_TRUE(signal);
  EXPECT_EQ(signal->group_id, id);
  EXPECT_TRUE(p2p::verify_peer_signature(node.peer_id.to_bytes(),
                                         as_bytes(core::delete_group_signing_text(*signal, node.peer_id.to_base58())),
                                         signal->signature));
  EXPECT_EQ(core::kept_group_deletion(node.store(), id, signal->timestamp).value(), *signal)
      << "kept, to tell a member who was away";
  EXPECT_EQ(core::kept_group_origin(node.store(), id, signal->timestamp).value(),
            (core::GroupOrigin{"Amigos", node.peer_id.to_bytes(), made.created_at_ns}))
      << "with what the id was made from, for one who joined by a link";
  EXPECT_FALSE(std::filesystem::exists(media / "onlyhere"));
  EXPECT_FALSE(std::filesystem::exists(media / "onlyhere.mime"));
  EXPECT_TRUE(std::filesystem::exists(media / "shared"));
  EXPECT_TRUE(std::filesystem::exists(node.folder() / "escape"));
  EXPECT_FALSE(core::get_group(node.store(), id).value());
  EXPECT_TRUE(core::get_group_key(node.store(), id).value()) << "the key stays";
  EXPECT_EQ(node.unsubscribed, std::vector<std::string>{"crvt3/group/" + id});
  node.serve_network();
  EXPECT_EQ(node.live_forgotten, std::vector<std::string>{"crvt3/group/" + id});
  EXPECT_EQ(node.env.state.groups->current_group(), other) << "another group stays open";
  EXPECT_EQ(node.events->taken(), (std::vector<std::pair<std::string, std::string>>{{"groups-changed", "null"}}));
}

TEST(GroupLifecycle, JoinByIdAndLeave) {
  GroupNode node;
  const std::string id = "0123456789abcdef0123456789abcdef";
  json joined = answer_json(node.call(join_group, "join_group", {{"groupId", id}}));
  EXPECT_EQ(joined["name"], "grupo_01234567");
  EXPECT_EQ(joined["is_current"], true);
  EXPECT_EQ(joined["is_creator"], false);
  EXPECT_EQ(joined["member_count"], 0);
  EXPECT_EQ(node.providing, std::vector<std::string>{id});
  node.published.clear();
  ASSERT_EQ(*node.call(leave_group, "leave_group", {{"groupId", id}}), "null");
  ASSERT_EQ(node.published.size(), 1u);
  expect_signed_leave(node, node.published[0], id);
  EXPECT_FALSE(core::get_group(node.store(), id).value());
  EXPECT_FALSE(node.env.state.groups->current_group());
  EXPECT_EQ(node.unsubscribed, std::vector<std::string>{"crvt3/group/" + id});
  node.serve_network();
  EXPECT_EQ(node.live_forgotten, std::vector<std::string>{"crvt3/group/" + id}) << "what waited for it never goes";
  EXPECT_EQ(*node.call(leave_group, "leave_group", {{"groupId", id}}), "null") << "leaving again is no error";
}

// The account state of the user's devices hears of a group created here and of its leave.
TEST(GroupLifecycle, CreatingAndLeavingAreNotedInTheAccountState) {
  GroupNode node("Ana");
  auto pchat_env = std::make_shared<pchat::testing::TestEnv>(node.env.state.store_cell->get());
  pchat::testing::ScriptedNodes nodes;
  node.env.state.pchat_service = std::make_shared<pchat::PchatService>(
      pchat_env, nodes.transport(std::make_shared<p2p::ManualTimerSource>()),
      pchat::PchatServiceConfig{std::nullopt, 10, pchat::kServiceRetryPolicy});
  auto& replica = node.env.state.pchat_service->account_replica();

  const std::string id = create(node, "Amigos")["id"];
  const auto member = core::decode_group_v1(replica.value("grp/" + id).value());
  ASSERT_TRUE(member);
  EXPECT_EQ(member->state, core::kGroupMember);
  EXPECT_EQ(member->name, "Amigos");
  EXPECT_EQ(replica.value("gkey/" + id).value().size(), 36u);

  ASSERT_EQ(*node.call(leave_group, "leave_group", {{"groupId", id}}), "null");
  EXPECT_EQ(core::decode_group_v1(replica.value("grp/" + id).value())->state, core::kGroupLeft);
}

/// The lanes on which the node published the group's card: its topic, the hash table, the
/// Nerve outbox.
std::vector<std::string> card_lanes(GroupNode& node, const std::string& id) {
  std::vector<std::string> lanes;
  for (const auto& offered : node.offered) {
    auto envelope = core::decode_gossip_envelope(offered.payload);
    if (envelope && envelope->envelope_type == core::envelope_type::sealed_group_card) lanes.push_back(offered.topic);
  }
  for (const auto& [key, value] : node.put_records) lanes.emplace_back(key.begin(), key.end());
  const auto outbox = core::list_nerve_outbox(node.store(), 100);
  EXPECT_TRUE(outbox);
  for (const auto& row : outbox.value_or(std::vector<core::NerveOutboxRow>{})) {
    if (row.key.starts_with("card:" + id + ":")) lanes.push_back("nerve");
  }
  return lanes;
}

// The directory is read first; a group it lacks is asked of the hash table, whose card names
// it. A card of another group, or none, leaves the placeholder. A creator enters only with the
// proof its record carries (an entry or a card merely naming one brings none); a directory entry
// that proves no creator is completed from the card when the node holds the key that opens it
// (an invitation brought it). With the key, the node publishes the group's card, but only once
// the record names the group and its creator: a stand-in card would replace the creator's in the
// hash table. Only a proper name is listed in the directory.
TEST(GroupLifecycle, JoinByIdFindsTheRecordInTheDirectoryElseInTheHashTable) {
  const Bytes creator = core::testing::peer_id_of(core::testing::keypair_from_seed(0x11));
  core::Group card = core::testing::proven_group("Senderismo", creator);
  const std::string id = card.id;
  const std::string placeholder = core::placeholder_group_name(id);
  card.member_count = 7;
  card.creator_name = "Ana";
  core::Group foreign = card;
  foreign.id = "fedcba9876543210fedcba9876543210";
  core::Group nameless = card;
  nameless.creator_peer_id.clear();
  nameless.creator_name.clear();
  core::Group claimed = card;  // a member's card naming itself, as the directory kept it
  claimed.creator_peer_id = core::testing::peer_id_of(core::testing::keypair_from_seed(0x22));
  claimed.creator_name = "Mallory";
  core::Group unnamed = card;
  unnamed.name = placeholder;  // the name a stand-in row is given
  struct Case {
    const char* what;
    std::optional<core::Group> in_directory;
    bool key_held;
    std::optional<core::Group> in_hash_table;
    std::string name;
    Bytes creator;
    int lookups;
    bool card_out;
    bool listed;
  };
  const Case cases[] = {
      {"directory", card, false, std::nullopt, "Senderismo", creator, 0, false, true},
      {"hash table", std::nullopt, false, card, "Senderismo", creator, 1, false, true},
      {"another group's card", std::nullopt, false, foreign, placeholder, {}, 1, false, false},
      {"nothing", std::nullopt, false, std::nullopt, placeholder, {}, 1, false, false},
      {"directory without creator, key held", nameless, true, card, "Senderismo", creator, 1, true, true},
      {"directory without creator, no card", nameless, true, std::nullopt, "Senderismo", {}, 1, false, true},
      {"directory without creator, no key", nameless, false, card, "Senderismo", {}, 0, false, true},
      {"directory naming a creator it does not prove, no key", claimed, false, card, "Senderismo", {}, 0, false,
       true},
      {"directory naming a creator it does not prove, key held", claimed, true, card, "Senderismo", creator, 1, true,
       true},
      {"hash table naming a creator it does not prove", std::nullopt, true, claimed, "Senderismo", {}, 1, false, true},
      {"hash table, key held", std::nullopt, true, card, "Senderismo", creator, 1, true, true},
      {"nothing, key held", std::nullopt, true, std::nullopt, placeholder, {}, 1, false, false},
      {"another group's card, key held", std::nullopt, true, foreign, placeholder, {}, 1, false, false},
      {"a card with a placeholder name, key held", std::nullopt, true, unnamed, placeholder, creator, 1, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GroupNode node;
    if (c.in_directory) {
      ASSERT_TRUE(core::upsert_directory_group(node.store(), *c.in_directory));
    }
    if (c.key_held) {
      ASSERT_TRUE(core::upsert_group_key(node.store(), id, std::string(64, 'a'), 1));
    }
    if (c.in_hash_table) node.cards[id] = *c.in_hash_table;
    json joined = answer_json(node.call(join_group, "join_group", {{"groupId", id}}));
    node.serve_network();
    EXPECT_EQ(joined["name"], c.name);
    EXPECT_EQ(node.card_lookups, c.lookups);
    const auto row = core::get_group(node.store(), id).value();
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->creator_peer_id, c.creator);
    const auto all_lanes = std::vector<std::string>{"crvt3/group/" + id, "grp:" + id, "nerve"};
    EXPECT_EQ(card_lanes(node, id), c.card_out ? all_lanes : std::vector<std::string>{});
    EXPECT_EQ(core::get_directory_group(node.store(), id).value().has_value(), c.listed);
  }
}

// Every way the user's groups change wakes the private chat's contact slots, which follow them
// (a slot is published for each group with a key): creating, joining by id, accepting an
// invitation by link, text or file (a group already held may take its key there) and joining it
// from the shelf, leaving and deleting. A refused command wakes nothing.
TEST(GroupLifecycle, EveryChangeOfTheGroupsWakesTheContactSlots) {
  GroupNode a("Ana");
  GroupNode node("Beto");
  SingleWake wake;
  node.env.state.groups->set_membership_listener([&] { wake.notify(); });
  const auto woken = [&] {
    p2p::CountingWaker waker;
    auto cx = waker.context();
    return wake.wait()->poll(cx).is_ready();
  };
  // A's invitation for one group: its join link, or the text of its file and the file's path.
  const auto link_of = [&](const std::string& group) -> std::string {
    return answer_json(a.call(export_invitation, "export_invitation", {{"groupIds", {group}}, {"copyToClipboard", true}}))["content"];
  };
  const auto file_of = [&](const std::string& group) -> std::string {
    const std::string path = (a.folder() / (group + ".corve")).string();
    (void)answer_json(a.call(export_invitation, "export_invitation", {{"groupIds", {group}}, {"destPath", path}}));
    return path;
  };
  const auto text_of = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const std::string by_link = create(a, "Por enlace")["id"];
  const std::string by_text = create(a, "Por texto")["id"];
  const std::string by_file = create(a, "Por fichero")["id"];
  const std::string by_id = "0123456789abcdef0123456789abcdef";
  const std::string link = link_of(by_link);
  const std::string text = text_of(file_of(by_text));
  const std::string file = file_of(by_file);

  EXPECT_FALSE(node.call(leave_group, "leave_group", {}));
  EXPECT_FALSE(woken()) << "refused";
  const std::string own = create(node, "Mío")["id"];
  EXPECT_TRUE(woken()) << "created";
  struct Way {
    const char* what;
    std::function<CommandAnswer()> run;
  };
  const std::vector<Way> ways = {
      {"joined by id", [&] { return node.call(join_group, "join_group", {{"groupId", by_id}}); }},
      {"left", [&] { return node.call(leave_group, "leave_group", {{"groupId", by_id}}); }},
      {"link accepted", [&] { return node.call(accept_deep_link_invitation, "accept_deep_link_invitation", {{"url", link}, {"groupIds", {by_link}}}); }},
      {"joined from the shelf", [&] { return node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", by_link}}); }},
      {"text accepted", [&] { return node.call(accept_invitation_content, "accept_invitation_content", {{"content", text}, {"groupIds", {by_text}}}); }},
      {"joined from the shelf after the text", [&] { return node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", by_text}}); }},
      // Joined by id first, without a key: the file's key makes its slot possible.
      {"joined by id before the file", [&] { return node.call(join_group, "join_group", {{"groupId", by_file}}); }},
      {"file accepted for a group held", [&] { return node.call(accept_invitation, "accept_invitation", {{"path", file}, {"groupIds", {by_file}}}); }},
  };
  for (const Way& way : ways) {
    auto answer = way.run();
    ASSERT_TRUE(answer) << way.what << ": " << answer.error();
    EXPECT_TRUE(woken()) << way.what;
  }
  EXPECT_TRUE(core::get_group_key(node.store(), by_file).value()) << "the file gave the held group its key";
  node.members = {node.peer_id};
  ASSERT_EQ(*node.call(delete_group, "delete_group", {{"groupId", own}}), "null");
  EXPECT_TRUE(woken()) << "deleted";
}

// A creates and exports, B previews and accepts, joins from the shelf, leaves; A deletes. The
// gossip between the two (messages, the deletion reaching B) needs the swarm task and is not
// carried here: what A publishes is checked as bytes instead.
TEST(GroupLifecycle, OneInvitationFromNodeToNode) {
  GroupNode a("Ana");
  GroupNode b("Beto");
  const std::string id = create(a, "Amigos")["id"];
  const std::string link =
      answer_json(a.call(export_invitation, "export_invitation", {{"groupIds", {id}}, {"copyToClipboard", true}}))["content"];

  json preview = answer_json(b.call(parse_deep_link_invitation, "parse_deep_link_invitation", {{"url", link}}));
  EXPECT_EQ(preview["groups"][0]["signature_valid"], true);
  EXPECT_EQ(preview["groups"][0]["already_member"], false);
  json accepted = answer_json(b.call(accept_deep_link_invitation, "accept_deep_link_invitation",
                                     {{"url", link}, {"groupIds", {id}}}));
  EXPECT_EQ(accepted[0]["shelved"], true);
  json joined = answer_json(b.call(join_saved_invitation, "join_saved_invitation", {{"groupId", id}}));
  EXPECT_EQ(joined["joined"], true);
  EXPECT_EQ(joined["name"], "Amigos");
  EXPECT_EQ(b.subscribed, std::vector<std::string>{"crvt3/group/" + id});
  EXPECT_EQ(core::get_group_key(b.store(), id).value(), core::get_group_key(a.store(), id).value())
      << "both hold the same key, so each reads the other's messages";
  ASSERT_EQ(*b.call(leave_group, "leave_group", {{"groupId", id}}), "null");
  a.members = {a.peer_id};
  ASSERT_EQ(*a.call(delete_group, "delete_group", {{"groupId", id}}), "null");
}

// A newcomer by invitation file learns who created the group from the file itself, which
// carries what the group's id was made from: his row names the creator at once, and the
// creator's deletion is one his node takes. A join link has no room for it, and an entry naming
// someone else with the same instant and name proves nothing: the newcomer names no creator
// then, and takes nobody's deletion until a card proves one.
TEST(GroupLifecycle, AnInvitationFileProvesTheCreatorToANewcomer) {
  GroupNode ana("Ana");
  const std::string id = create(ana, "Amigos")["id"];
  const std::string path = (ana.folder() / "amigos.corve").string();
  (void)answer_json(ana.call(export_invitation, "export_invitation", {{"groupIds", {id}}, {"destPath", path}}));
  const std::string file = [&] {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  const std::string link = answer_json(ana.call(export_invitation, "export_invitation",
                                                {{"groupIds", {id}}, {"copyToClipboard", true}}))["content"];
  const p2p::PeerId mallory = p2p::PeerId::random();
  std::string claimed = file;
  const std::string ana_text = ana.peer_id.to_base58();
  const auto creator_at = claimed.find("\"creator_peer_id\": \"" + ana_text);
  ASSERT_NE(creator_at, std::string::npos) << file;
  claimed.replace(claimed.find(ana_text, creator_at), ana_text.size(), mallory.to_base58());

  ana.members = {ana.peer_id};
  ana.published.clear();
  ASSERT_EQ(*ana.call(delete_group, "delete_group", {{"groupId", id}}), "null");
  const auto deletion = core::decode_gossip_envelope(ana.published.at(1).payload);
  ASSERT_TRUE(deletion);
  const auto signal = core::decode_delete_group_signal(deletion->payload);
  ASSERT_TRUE(signal);

  struct Case {
    const char* what;
    std::function<CommandAnswer(GroupNode&)> accept;
    Bytes creator;
    std::string creator_name;
    swarm_task::GroupDeletionVerdict deletion;
  };
  const auto by_content = [](const std::string& content, const std::string& group) {
    return [content, group](GroupNode& node) {
      return node.call(accept_invitation_content, "accept_invitation_content",
                       {{"content", content}, {"groupIds", {group}}});
    };
  };
  const Case cases[] = {
      {"Ana's invitation file", by_content(file, id), ana.peer_id.to_bytes(), "Ana",
       swarm_task::GroupDeletionVerdict::Apply},
      {"Ana's join link",
       [&](GroupNode& node) {
         return node.call(accept_deep_link_invitation, "accept_deep_link_invitation",
                          {{"url", link}, {"groupIds", {id}}});
       },
       {}, "", swarm_task::GroupDeletionVerdict::NotCreator},
      {"her file with Mallory named creator", by_content(claimed, id), {}, "",
       swarm_task::GroupDeletionVerdict::NotCreator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GroupNode nico("Nico");
    ASSERT_EQ(answer_json(c.accept(nico))[0]["shelved"], true);
    const json joined = answer_json(nico.call(join_saved_invitation, "join_saved_invitation", {{"groupId", id}}));
    ASSERT_EQ(joined["joined"], true);
    const auto row = core::get_group(nico.store(), id).value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->creator_peer_id, c.creator);
    const json listed = answer_json(nico.call(list_groups, "list_groups", json::object()));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["creator_name"], c.creator_name);
    EXPECT_EQ(listed[0]["is_creator"], false);
    EXPECT_EQ(
        swarm_task::check_group_deletion(nico.store(), *signal, deletion->sender_peer_id, nico.peer_id.to_bytes()),
        c.deletion);
  }
}

}  // namespace
}  // namespace corvetail::app
