// Previewing, accepting and shelving invitations through the command bodies, over a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/commands/groups/group_command_bodies.hpp"
#include "app/commands/groups/invitation_accept.hpp"
#include "core/identity/group_id.hpp"
#include "core/invitation/invitation_json.hpp"
#include "core/invitation/invitation_signature.hpp"
#include "core/invitation/join_link.hpp"
#include "core/store/group_deletions.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/invitations.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/commands/groups/group_command_fixture.hpp"

namespace corvetail::app {
namespace {

using testing::answer_json;
using testing::failure_of;
using testing::GroupNode;
using nlohmann::json;

// Group ids are 32 hexadecimal digits. The second sorts before the first, which the shelf listing
// test relies on.
constexpr const char* kGroupA = "3fa9c2d41b7e8f60a5d2c9e1b4f70a3c";
constexpr const char* kGroupB = "00112233445566778899aabbccddeeff";

// An invitation signed by a node of its own, so the receiving node is a stranger to the signer.
class InvitationCommandsTest : public ::testing::Test {
 protected:
  GroupNode node;
  // Kept apart from the node's own key, and kept for the whole test so that every entry carries
  // the same signer.
  p2p::Keypair issuer = p2p::Keypair::generate_ed25519();

  // Gives an entry that verifies as it stands. A test that wants an invalid one changes key_hex or
  // key_version on the returned copy, which leaves the signature belonging to the old values.
  // Passing an odd key as an argument instead gives an entry with a strange key and a valid
  // signature.
  core::InvitationGroupFile entry(std::string group_id, std::string key_hex = std::string(64, 'a'),
                                  std::uint32_t key_version = 1) {
    core::InvitationGroupFile e;
    e.group_id = std::move(group_id);
    e.name = "Amigos";
    e.description = "del barrio";
    e.key_hex = std::move(key_hex);
    e.key_version = key_version;
    e.signed_by = p2p::PeerId::from_public_key(issuer.public_key()).to_base58();
    e.timestamp = 1718000000;
    // Signed last, when the fields above are filled in; a signed field set after this line would
    // no longer match.
    e.signature = core::sign_invitation_entry(e, issuer).value();
    return e;
  }
  // Needs at least one group, because front() on an empty vector is undefined. The signer is read
  // before the vector is moved into the invitation.
  std::string text_of(std::vector<core::InvitationGroupFile> groups) {
    core::CorveInvitation invitation;
    invitation.format = std::string(core::kInvitationFormat);
    invitation.exported_by = groups.front().signed_by;
    invitation.exported_at = 1718000000;
    invitation.groups = std::move(groups);
    return core::write_invitation_json(invitation);
  }
  // Returns the raw answer, so a test can read either the JSON of a success or the sentence of a
  // failure from it.
  CommandAnswer accept_content(const std::string& content, std::vector<std::string> ids) {
    return node.call(accept_invitation_content, "accept_invitation_content", {{"content", content}, {"groupIds", ids}});
  }
  // A group row alone makes the node a member. No key is stored, so tests that need one add it
  // themselves.
  void store_group(const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = "Guardado";
    ASSERT_TRUE(core::upsert_group(node.store(), group));
  }
};

// A text that holds no invitation is refused, by the preview and the accept alike, with one
// Spanish sentence that says what is wrong with it, never the reader's own English.
TEST_F(InvitationCommandsTest, RefusalsSayInSpanishWhatIsWrong) {
  struct Case {
    const char* what;
    std::string content;
    std::string failure;
  };
  const std::string good = text_of({entry(kGroupA)});
  std::string no_key = good;
  // Removes everything from "key_hex" up to "key_version", comma included, so the text remains
  // well-formed JSON and is refused for missing data, not for damage. It relies on the writer
  // putting the two members next to each other.
  no_key.erase(no_key.find("\"key_hex\""), no_key.find("\"key_version\"") - no_key.find("\"key_hex\""));
  const std::string none = "No es una invitación válida: no contiene ninguna invitación de Corvetail";
  // Positions count from 1. In the broken JSON the second line has two spaces, "groups" in quotes,
  // a colon, a space and a bracket, 13 characters, so the stray brace is column 14. In the text
  // after the invitation, the added line break and the count from 1 explain the + 2. The last two
  // cases show the order of the checks: a foreign tag is named even when the other fields do not
  // fit, while the right tag with fields missing is reported as incomplete.
  const Case cases[] = {
      {"plain text", "Hola, quedamos el sábado a las 8.\n", none},
      {"nothing but white space", " \n\t", "No es una invitación válida: el texto está vacío"},
      {"JSON that is no invitation", R"({"nombre": "Ana", "edad": 30})", none},
      {"a JSON list", "[1, 2, 3]", none},
      {"a copy cut short", good.substr(0, good.size() / 2),
       "No es una invitación válida: está cortada: el texto se acaba antes que la invitación"},
      {"broken JSON", "{\"format\": \"corve-invitation/1\",\n  \"groups\": [}\n",
       "No es una invitación válida: el texto está dañado en la línea 2, columna 14"},
      {"text after the invitation", good + "\nx", "No es una invitación válida: el texto está dañado en la línea " +
                                                       std::to_string(std::count(good.begin(), good.end(), '\n') + 2) +
                                                       ", columna 1"},
      {"a missing record field", R"({"format": "corve-invitation/1"})",
       "No es una invitación válida: le faltan datos o alguno está mal escrito"},
      {"a group without its key", no_key, "No es una invitación válida: le faltan datos o alguno está mal escrito"},
      {"another format with other fields", R"({"format": "corve-invitation/2", "grupos": []})",
       "Formato no reconocido (corve-invitation/2) — se esperaba corve-invitation/1"},
  };
  for (const Case& c : cases) {
    auto preview = node.call(parse_invitation_content, "parse_invitation_content", {{"content", c.content}});
    EXPECT_EQ(failure_of(preview), c.failure) << c.what << " (preview)";
    // The id is one a good invitation would contain, and the expected sentence is the preview's:
    // the text is judged before the selection.
    EXPECT_EQ(failure_of(accept_content(c.content, {kGroupA})), c.failure) << c.what << " (accept)";
  }
}

// An invitation the reader takes can still be refused: its format tag, or no group in it.
TEST_F(InvitationCommandsTest, PreviewRefusesAWrongTagOrNoGroup) {
  const std::string good = text_of({entry(kGroupA)});
  std::string upper = good;
  // 18 is the length of the tag, and the replacement is just as long. Only the case differs, which
  // shows that the tag is compared exactly.
  upper.replace(upper.find("corve-invitation/1"), 18, "CORVE-INVITATION/1");
  // Cuts the text where the groups begin and closes it with an empty list. This gives valid JSON
  // because the writer puts the groups last.
  std::string empty = good.substr(0, good.find("\"groups\"")) + "\"groups\": []}";
  const std::pair<std::string, std::string> cases[] = {
      {upper, "Formato no reconocido (CORVE-INVITATION/1) — se esperaba corve-invitation/1"},
      {empty, "La invitación no lleva ningún grupo"},
  };
  for (const auto& [content, failure] : cases) {
    auto answer = node.call(parse_invitation_content, "parse_invitation_content", {{"content", content}});
    EXPECT_EQ(failure_of(answer), failure);
  }
  EXPECT_EQ(failure_of(node.call(parse_invitation_content, "parse_invitation_content", json::object())),
            "command parse_invitation_content missing required key content");
}

TEST_F(InvitationCommandsTest, PreviewShowsWhatTheNodeHoldsAndTheSignature) {
  // Only the first group gets a row, so already_member must differ between the two entries.
  store_group(kGroupA);
  auto tampered = entry(kGroupB);
  // The version was 1 when the entry was signed. The preview still lists such a group and marks
  // its signature invalid, instead of refusing the whole invitation.
  tampered.key_version = 7;  // no longer what was signed
  const auto answer = node.call(parse_invitation_content, "parse_invitation_content",
                                {{"content", text_of({entry(kGroupA), tampered})}});
  const json preview = answer_json(answer);
  // Two groups make a pack; the preview of a link, which carries one, says false.
  EXPECT_EQ(preview["is_pack"], true);
  EXPECT_EQ(preview["exported_at"], 1718000000);
  ASSERT_EQ(preview["groups"].size(), 2u);
  EXPECT_EQ(preview["groups"][0]["already_member"], true);
  EXPECT_EQ(preview["groups"][0]["signature_valid"], true);
  EXPECT_EQ(preview["groups"][1]["already_member"], false);
  EXPECT_EQ(preview["groups"][1]["signature_valid"], false);
  const auto* keys = R"(["group_id","name","description","key_version","signature_valid","signed_by","already_member","already_has_key","already_saved","group_deleted"])";
  // The plain json type sorts the members of an object by name and would hide their order, so the
  // answer is parsed again with the type that keeps them as written.
  const auto in_order = nlohmann::ordered_json::parse(*answer);
  std::vector<std::string> names;
  for (const auto& member : in_order["groups"][0].items()) names.push_back(member.key());
  EXPECT_EQ(json(names).dump(), json::parse(keys).dump()) << "members in record order";
}

TEST_F(InvitationCommandsTest, PreviewOfAFileKeepsToTheSizeLimit) {
  const std::string text = text_of({entry(kGroupA)});
  // Pads a valid invitation with trailing spaces, which JSON allows, so that size is the only
  // difference between the two files. The size must not be below the text's length, since the
  // subtraction is unsigned. The stream closes when the lambda returns, so the file is complete
  // before a command reads it.
  auto file_of_size = [&](const char* name, std::size_t size) {
    const auto path = node.folder() / name;
    std::ofstream out(path, std::ios::binary);
    out << text << std::string(size - text.size(), ' ');
    return path.string();
  };
  // The limit itself is allowed: 16 * 1024 * 1024 = 16777216 bytes pass, and one byte more is
  // refused.
  const std::string at_limit = file_of_size("limit.corve", 16 * 1024 * 1024);
  const std::string over = file_of_size("over.corve", 16 * 1024 * 1024 + 1);
  EXPECT_TRUE(node.call(parse_invitation_file, "parse_invitation_file", {{"path", at_limit}}));
  EXPECT_EQ(failure_of(node.call(parse_invitation_file, "parse_invitation_file", {{"path", over}})),
            "Este archivo es demasiado grande para ser una invitación de Corvetail");
  // Accepting from a file reads it anew, so it has to keep to the same limit as the preview.
  EXPECT_EQ(failure_of(node.call(accept_invitation, "accept_invitation", {{"path", over}, {"groupIds", {kGroupA}}})),
            "Este archivo es demasiado grande para ser una invitación de Corvetail");
  const std::string missing = (node.folder() / "nothing.corve").string();
  // rfind with position 0 finds the prefix only at the very start. The reason after it is not
  // compared.
  EXPECT_EQ(failure_of(node.call(parse_invitation_file, "parse_invitation_file", {{"path", missing}})).rfind(
                "Leyendo la invitación: ", 0),
            0u);
}

TEST_F(InvitationCommandsTest, DeepLinkPreviewAndRefusal) {
  // The entry goes through the link format and back, so a valid signature below also shows that
  // the signed fields survive the trip.
  const auto link = core::format_join_link(core::join_link_invitation(entry(kGroupA))).value();
  const json preview =
      answer_json(node.call(parse_deep_link_invitation, "parse_deep_link_invitation", {{"url", link}}));
  EXPECT_EQ(preview["is_pack"], false);
  EXPECT_EQ(preview["groups"][0]["signature_valid"], true);
  // The scheme is the program's own but the link is of another kind, so it must be refused and not
  // read as an empty invitation.
  EXPECT_EQ(failure_of(node.call(parse_deep_link_invitation, "parse_deep_link_invitation",
                                 {{"url", "corvetail://chat/abc"}})),
            "El enlace no transporta una invitación válida");
}

TEST_F(InvitationCommandsTest, AcceptNothingSelectedFailsAndEmitsNothing) {
  const std::string text = text_of({entry(kGroupA)});
  // Selecting nothing and selecting only an id the invitation does not contain are the same
  // failure.
  for (const std::vector<std::string>& ids : {std::vector<std::string>{}, std::vector<std::string>{kGroupB}}) {
    EXPECT_EQ(failure_of(accept_content(text, ids)), "La invitación no contiene ninguno de los grupos seleccionados");
  }
  EXPECT_TRUE(node.events->taken().empty());
  std::string other_format = text;
  // Here the other fields are complete, so the text can be read and the accept refuses the tag
  // with its own shorter sentence. When the fields do not fit either, the accept gives the
  // preview's longer one.
  other_format.replace(other_format.find("corve-invitation/1"), 18, "corve-invitation/2");
  EXPECT_EQ(failure_of(accept_content(other_format, {kGroupA})), "Formato no reconocido: corve-invitation/2");
}

TEST_F(InvitationCommandsTest, AcceptShelvesUnknownGroupsAndKeepsTheirKey) {
  const std::string text = text_of({entry(kGroupA)});
  // The node has no row for this group, so accepting puts the invitation on the shelf and stores
  // its key but does not join.
  json first = answer_json(accept_content(text, {kGroupA, kGroupA}));
  ASSERT_EQ(first.size(), 1u) << "an id selected twice counts once";
  EXPECT_EQ(first[0]["shelved"], true);
  EXPECT_EQ(first[0]["key_saved"], true);
  EXPECT_EQ(first[0]["joined"], false);
  EXPECT_EQ(first[0]["error"], "");
  // One event covers both the shelf and the key. The payload is JSON text, which is why the quotes
  // belong to the expected string.
  EXPECT_EQ(node.events->taken(), (std::vector<std::pair<std::string, std::string>>{{"groups-changed", "\"invitation\""}}));
  // Accepting again is no error: the entry is shelved once more, and key_saved is false because
  // the same key is already held.
  json second = answer_json(accept_content(text, {kGroupA}));
  EXPECT_EQ(second[0]["shelved"], true);
  EXPECT_EQ(second[0]["key_saved"], false);
  EXPECT_EQ(core::get_group_key(node.store(), kGroupA).value()->key_hex, std::string(64, 'a'));
}

// Every selected entry gets its own result, and a refused one does not stop those after it. The
// text and the selection list the groups in the same order, so the indexes below fit either.
TEST_F(InvitationCommandsTest, AcceptPerEntryOutcomes) {
  store_group(kGroupA);  // a member, holding another key
  // The stored key is version 4 and the invitation brings another at version 1. The held key must
  // stay, and key_saved says false.
  ASSERT_TRUE(core::upsert_group_key(node.store(), kGroupA, std::string(64, 'b'), 4));
  const std::string private_chat = "99999999999999999999999999999999";
  core::DirectChatRow chat;
  chat.chat_id = private_chat;
  ASSERT_TRUE(core::insert_direct_chat(node.store(), chat));
  auto forged = entry(kGroupB);
  // Replaced after signing, so the signature no longer fits; the entry must leave neither a shelf
  // row nor a success.
  forged.key_hex = std::string(64, 'c');
  const std::string short_key_group = "0123456789abcdef0123456789abcdef";
  const std::string text =
      text_of({entry(kGroupA), forged, entry(private_chat), entry(short_key_group, "abcd")});
  json results = answer_json(accept_content(text, {kGroupA, kGroupB, private_chat, short_key_group}));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["shelved"], false);
  EXPECT_EQ(results[0]["key_saved"], false);
  EXPECT_EQ(results[0]["opened_messages"], 0);
  EXPECT_EQ(core::get_group_key(node.store(), kGroupA).value()->key_hex, std::string(64, 'b'));
  EXPECT_EQ(results[1]["error"], "Firma no válida — la invitación pudo ser alterada");
  EXPECT_FALSE(core::get_saved_invitation(node.store(), kGroupB).value());
  EXPECT_EQ(results[2]["error"], "Esto no está disponible en un chat privado.");
  EXPECT_EQ(results[3]["shelved"], true);
  EXPECT_EQ(results[3]["key_saved"], false);
  EXPECT_FALSE(core::get_group_key(node.store(), short_key_group).value());
}

// The key of an invitation is the last step of every join, from the shelf or a file: when the
// store cannot tell whether the id is a private chat, no key is stored under it.
TEST_F(InvitationCommandsTest, NoKeyIsStoredWhenTheStoreCannotTellAPrivateChat) {
  // Dropping the table makes the lookup of private chats fail, which is different from finding
  // none. The doubt has to count as a refusal, otherwise a key could end up under a private chat's
  // id.
  ASSERT_TRUE(node.store().lock_writer()->exec("DROP TABLE direct_chats"));
  const auto [key, saved] = apply_invitation_key(entry(kGroupB), node.store());
  EXPECT_FALSE(key);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(core::get_group_key(node.store(), kGroupB).value());
}

TEST_F(InvitationCommandsTest, AcceptForAMemberWithoutKeyStoresAndPublishesAKeyEvent) {
  // The group row is there and its key is not, the one combination in this file where the
  // invitation completes a membership instead of going to the shelf.
  store_group(kGroupA);
  json results = answer_json(accept_content(text_of({entry(kGroupA)}), {kGroupA}));
  EXPECT_EQ(results[0]["key_saved"], true);
  EXPECT_EQ(results[0]["shelved"], false);
  // Saving the key also sends one message to the other members, on the topic made of the fixed
  // prefix and the group id.
  ASSERT_EQ(node.published.size(), 1u);
  EXPECT_EQ(node.published[0].topic, std::string("crvt3/group/") + kGroupA);
}

TEST_F(InvitationCommandsTest, TheShelfListsJoinsAndForgets) {
  auto renamed = entry(kGroupB);
  // Both entries are valid at this point, so both reach the shelf through the normal path.
  ASSERT_TRUE(answer_json(accept_content(text_of({entry(kGroupA), renamed}), {kGroupA, kGroupB})).is_array());
  // A name changed after signing still verifies; a changed key does not.
  ASSERT_TRUE(node.call(remove_saved_invitation, "remove_saved_invitation", {{"groupId", "nothing"}}));
  // Written straight to the store because the accept would refuse it. It replaces the valid entry
  // of the same group, so the shelf still holds two, and the old signature now stands beside a
  // different key and version.
  core::SavedInvitationInput tampered;
  tampered.group_id = kGroupB;
  tampered.name = "Otro nombre";
  tampered.key_hex = std::string(64, 'd');
  tampered.key_version = 2;
  tampered.signed_by = renamed.signed_by;
  tampered.timestamp = renamed.timestamp;
  tampered.signature = renamed.signature;
  ASSERT_TRUE(core::upsert_saved_invitation(node.store(), tampered));
  json listed = answer_json(node.call(list_saved_invitations, "list_saved_invitations", json::object()));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["group_id"], kGroupB) << "same second: ascending ids";
  EXPECT_EQ(listed[0]["signature_valid"], false);
  EXPECT_EQ(listed[1]["signature_valid"], true);
  // The listing says whether the signature holds but does not hand out the key, the signature or
  // the creator.
  EXPECT_FALSE(listed[1].contains("key_hex") || listed[1].contains("signature") || listed[1].contains("creator"));
  // The signature is checked again at the join, so an entry changed after it was shelved does not
  // get in.
  EXPECT_EQ(failure_of(node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", kGroupB}})),
            "La invitación guardada ya no pasa la verificación de firma");

  // Taking the events empties the list, so the comparison after the join sees only what the join
  // emitted.
  node.events->taken();
  json joined = answer_json(node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", kGroupA}}));
  EXPECT_EQ(joined["joined"], true);
  EXPECT_EQ(joined["name"], "Amigos") << "the placeholder gives way to the invitation's name";
  EXPECT_EQ(core::get_group(node.store(), kGroupA).value()->name, "Amigos");
  EXPECT_EQ(node.events->taken(), (std::vector<std::pair<std::string, std::string>>{{"groups-changed", "\"join-saved\""}}));
  // A successful join removes the entry from the shelf, so a second attempt finds nothing to join.
  EXPECT_EQ(failure_of(node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", kGroupA}})),
            "Ese grupo ya no está en la repisa");
}

TEST_F(InvitationCommandsTest, AFailedJoinKeepsTheShelfEntry) {
  ASSERT_TRUE(accept_content(text_of({entry(kGroupA)}), {kGroupA}));
  node.events->taken();
  // Makes the fixture's subscription fail with this text, which the join then repeats after its
  // own Spanish opening.
  node.subscribe_failure = "Network task dropped";
  json result = answer_json(node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", kGroupA}}));
  // The command itself succeeds and reports the failure inside its result, unlike a missing entry
  // or a bad signature, which fail the command.
  EXPECT_EQ(result["joined"], false);
  EXPECT_EQ(result["error"], "No se pudo entrar al grupo: Network task dropped");
  // The entry has to survive so that the join can be tried again, and no event is emitted because
  // the groups did not change.
  EXPECT_TRUE(core::get_saved_invitation(node.store(), kGroupA).value());
  EXPECT_TRUE(node.events->taken().empty());
}

// Its creator deleted Amigos and this program took the deletion; the invitation saved before
// still verifies. Its preview, by text or link, and the shelf's listing say the group is gone;
// the accept, the join from the shelf and the join by id each refuse it, and none stores its
// key, a group row or a shelf entry.
TEST_F(InvitationCommandsTest, AGroupWhoseDeletionIsKeptIsRefusedAtEveryJoin) {
  const std::string text = text_of({entry(kGroupA)});
  const auto link = core::format_join_link(core::join_link_invitation(entry(kGroupA))).value();
  // The order matters: once the deletion is kept, the accept refuses the invitation and nothing
  // would reach the shelf.
  ASSERT_TRUE(accept_content(text, {kGroupA}));  // on the shelf before the deletion
  // Held without its key, as a role's copy is: no join stores it again.
  ASSERT_TRUE(node.store().lock_writer()->exec("DELETE FROM group_keys"));
  ASSERT_TRUE(core::keep_group_deletion(node.store(), core::DeleteGroupSignal{kGroupA, Bytes(38, 1), 50, Bytes(64, 1)}, 60));
  node.events->taken();

  const json by_text = answer_json(node.call(parse_invitation_content, "parse_invitation_content", {{"content", text}}));
  const json by_link = answer_json(node.call(parse_deep_link_invitation, "parse_deep_link_invitation", {{"url", link}}));
  const json shelf = answer_json(node.call(list_saved_invitations, "list_saved_invitations", json::object()));
  // The signature stays valid in all three views, so a good signature is not enough to offer a
  // group; the kept deletion is looked up separately.
  for (const json& said : {by_text["groups"][0], by_link["groups"][0], shelf[0]}) {
    EXPECT_EQ(said["group_deleted"], true) << said.dump();
    EXPECT_EQ(said["signature_valid"], true) << said.dump();
  }

  // The accept reports the refusal in the entry's result, while both joins below fail as commands.
  // The join from the shelf can name the group because the saved invitation holds its name.
  const json accepted = answer_json(accept_content(text, {kGroupA}));
  EXPECT_EQ(accepted[0]["error"], "Este grupo ya no existe: quien lo creó lo borró");
  EXPECT_EQ(accepted[0]["shelved"], false);
  EXPECT_EQ(failure_of(node.call(join_saved_invitation, "join_saved_invitation", {{"groupId", kGroupA}})),
            "«Amigos» ya no existe: quien lo creó lo borró");
  EXPECT_EQ(failure_of(node.call(join_group, "join_group", {{"groupId", kGroupA}})),
            "Este grupo ya no existe: quien lo creó lo borró");
  // The key was removed from the store above, so finding none shows that none of the three
  // attempts put it back.
  EXPECT_FALSE(core::get_group_key(node.store(), kGroupA).value());
  EXPECT_FALSE(core::get_group(node.store(), kGroupA).value());
  EXPECT_TRUE(core::get_saved_invitation(node.store(), kGroupA).value()) << "the shelf entry stays for Quitar";
  EXPECT_TRUE(node.subscribed.empty()) << "no topic joined";
}

TEST_F(InvitationCommandsTest, StartupItemsAreHandedOverOnce) {
  const std::string args[] = {"--browser", "/tmp/a.corve"};
  const core::DataProtection protection(node.folder() / "keys");
  // The items must be started before they can be taken. Of the two arguments only the path is an
  // invitation; the option is passed over.
  node.env.state.startup_items->start(launch_items(args, "/home/ana"), node.folder() / kStartupItemsFile, protection, true);
  // Answers are JSON text, hence the quotes around the path. Taking it clears it, so the second
  // call answers null, and the link is null from the start because no argument was one.
  EXPECT_EQ(*node.call(take_startup_invitation, "take_startup_invitation", json::object()), "\"/tmp/a.corve\"");
  EXPECT_EQ(*node.call(take_startup_invitation, "take_startup_invitation", json::object()), "null");
  EXPECT_EQ(*node.call(take_startup_deep_link, "take_startup_deep_link", json::object()), "null");
}

}  // namespace
}  // namespace corvetail::app
