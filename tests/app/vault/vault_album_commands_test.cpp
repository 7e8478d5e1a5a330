// The album commands over a real store: creation, the listing's totals and covers, the tree's
// refusals, the guards of followed albums, the manifest a shared album is stored as (checked
// against jq's canonical form), where an album was shared among own and others' cards, and
// the deletion that hands sub-albums to the top level.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/vault/vault_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/vault/cards/album_messages.hpp"
#include "app/vault/cards/own_album_messages.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/vault/asked_vault_neighbours.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;
using core::testing::run_command;

class VaultAlbumCommandsTest : public CommandTest {
 protected:
  // This replaces the base set-up instead of extending it, because the tests need the receiving
  // end of the swarm channel. The new environment must be in place before the account starts in
  // it, and the neighbours are set last, on the started account's state. Only announced() empties
  // the channel, so its capacity has to hold what the commands queue in between.
  void SetUp() override {
    auto [tx, rx] = p2p::channel<SwarmCommand>(4096);
    swarm_rx.emplace(std::move(rx));
    env = CommandEnv{AppState(std::move(tx), std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
    start_account();
    env.state.vault->neighbours = live;
  }

  // Creates the album through the command but sets its parent and live state straight in the
  // store. That skips the refusals of set_album_parent, so a test can build trees the command
  // would not allow, such as a child under a followed album. A live album starts at version 3,
  // which the tombstone check at the end of the deletion test relies on.
  std::string album(const std::string& name, const std::string& parent = "", const std::string& live_kind = "") {
    const auto id = answer_json(&create_shared_album, {{"name", name}})["id"].get<std::string>();
    if (!parent.empty()) {
      EXPECT_TRUE(core::update_album_parent(*store, id, parent));
    }
    if (!live_kind.empty()) {
      EXPECT_TRUE(core::set_album_live_state(*store, id, live_kind, "pk", id, 3, "", 0));
    }
    return id;
  }
  // Adds only the row and the memberships; no object is written to disk, so these ids need not be
  // real hashes.
  void file(const std::string& cid, const std::string& mime, const std::vector<std::string>& albums) {
    EXPECT_TRUE(core::add_own_shared_file(*store, cid, cid + ".bin", mime, 10));
    for (const auto& a : albums) EXPECT_TRUE(core::add_file_to_album(*store, cid, a));
  }
  // A call that unexpectedly succeeds is reported here and gives an empty string, which matches
  // none of the expected sentences.
  std::string failure(CommandBody body, const nlohmann::json& args) {
    auto answer = call(body, args);
    EXPECT_FALSE(answer) << *answer;
    return answer ? std::string() : answer.error();
  }
  nlohmann::json album_info(const std::string& id) {
    for (const auto& info : answer_json(&get_shared_albums)) {
      if (info["id"] == id) return info;
    }
    // An album that is not listed gives a null value. Comparing one of its fields then fails as an
    // ordinary expectation, but a check that a key is absent would pass, so such a check needs
    // another one proving that the album is listed.
    return nullptr;
  }
  // Empties the queue, keeps the order of the announcements and drops the other commands, so a
  // second call sees only what was queued after the first.
  std::vector<std::string> announced() {
    std::vector<std::string> cids;
    while (auto queued = swarm_rx->try_recv()) {
      if (auto* provide = std::get_if<command::StartProviding>(&queued->value)) cids.push_back(provide->cid);
    }
    return cids;
  }
  // A card of an album in a group, as the store keeps it.
  core::ChatMessage card(const std::string& group, const std::string& id, const Bytes& sender, const std::string& name,
                         const std::vector<std::string>& cids, std::int64_t timestamp) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& cid : cids) files.push_back({{"cid", cid}, {"filename", cid + ".bin"}, {"mime", "image/png"}, {"size", 10}});
    core::ChatMessage m;
    m.group_id = group;
    m.id = id;
    m.sender_peer_id = sender;
    m.timestamp = timestamp;
    m.media_type = std::string(kAlbumCardType);
    m.media_filename = name;
    m.text = nlohmann::json{{"files", files}, {"name", name}}.dump();
    EXPECT_TRUE(core::insert_message(*store, m));
    return m;
  }
  void group(const std::string& id) {
    core::Group g;
    g.id = id;
    g.name = id;
    EXPECT_TRUE(core::upsert_group(*store, g));
  }

  std::optional<p2p::Receiver<SwarmCommand>> swarm_rx;
  std::shared_ptr<AskedVaultNeighbours> live = std::make_shared<AskedVaultNeighbours>();
};

TEST_F(VaultAlbumCommandsTest, CreatedAlbumsAndTheirListing) {
  const auto created = answer_json(&create_shared_album, {{"name", ""}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : created.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at", "file_count", "id", "live_ts", "live_ver", "name"}));
  EXPECT_EQ(created["id"].get<std::string>().size(), 36u);
  // Creating by name never reuses an album, not even for an equal name; create_album_from_cids,
  // tested below, does.
  EXPECT_NE(answer_json(&create_shared_album, {{"name", ""}})["id"], created["id"]);

  const auto parent = album("Viaje");
  const auto child = album("Día 1", parent);
  file("a", "image/png", {parent});
  file("b", "video/mp4", {parent});
  file("c", "image/png", {child});
  file("d", "image/png", {child});
  file("e", "audio/ogg", {child});
  file("pdf", "application/pdf", {child});
  // The total covers the whole branch: two files of its own plus the child's four, the PDF
  // included.
  EXPECT_EQ(album_info(parent)["file_count"], 6);
  EXPECT_EQ(album_info(child)["file_count"], 4) << "the document counts as the Baúl shows it";
  EXPECT_EQ(album_info(child)["parent_id"], parent);
  EXPECT_TRUE(album_info(child).contains("cover_cid"));

  const auto docs = album("Papeles");
  file("only-pdf", "application/pdf", {docs});
  // Besides the count, this shows that the album is listed, without which the missing cover would
  // prove nothing.
  EXPECT_EQ(album_info(docs)["file_count"], 1);
  EXPECT_FALSE(album_info(docs).contains("cover_cid")) << "a cover is a picture";
}

TEST_F(VaultAlbumCommandsTest, SelectionsAndNamesThatExist) {
  EXPECT_EQ(failure(&create_album_from_cids, {{"albumName", "X"}, {"cids", nlohmann::json::array()}}), "Selección vacía");
  // The empty selection is refused before anything is stored, so no empty album named X is left
  // behind.
  EXPECT_EQ(answer_json(&get_shared_albums).size(), 0u);
  // Of these three ids only "a" is kept. The one with a slash and the one of 129 characters are
  // skipped without failing the call.
  const auto first = answer_json(&create_album_from_cids, {{"albumName", "X"}, {"cids", {"a", "b/c", std::string(129, 'z')}}});
  const auto again = answer_json(&create_album_from_cids, {{"albumName", "X"}, {"cids", {"b"}}});
  EXPECT_EQ(first, again);
  // An existing name adds to that album instead of making a second one: "a" from the first call
  // and "b" from the second make two files.
  EXPECT_EQ(core::list_album_files(*store, first.get<std::string>()).value().size(), 2u);
  EXPECT_EQ(answer_json(&create_album_from_group, {{"groupId", "g"}, {"albumName", "X"}}), first);
  // The group has no messages here, and the album is created all the same.
  const auto empty = answer_json(&create_album_from_group, {{"groupId", "g"}, {"albumName", "Y"}});
  EXPECT_NE(empty, first);
}

TEST_F(VaultAlbumCommandsTest, TreeRefusalsAndFollowedAlbums) {
  // Builds the chain A > B > C, so that moving A under C would close a loop, and two live albums
  // beside it: one followed, one own.
  const auto a = album("A");
  const auto b = album("B", a);
  const auto c = album("C", b);
  const auto followed = album("F", "", "foreign");
  const auto own = album("O", "", "own");
  struct Case {
    std::string album_id;
    std::string parent_id;
    std::string sentence;
  };
  // Each row is meant for one refusal. The own live album is refused even with the top level as
  // its destination, and the last row needs the walk up from C through B to find A.
  for (const Case& c_ : std::vector<Case>{
           {"nada", a, "El álbum no existe"},
           {own, "", "Un álbum vivo no se anida dentro de otro: su identidad es la de raíz (captúralo primero si "
                     "quieres una copia propia donde quieras)"},
           {a, "nada", "El álbum destino no existe"},
           {a, a, "Un álbum no puede estar dentro de sí mismo"},
           {a, followed, "Ese álbum sigue a su autor: su estructura la decide él (propónselo si quieres añadir)"},
           {a, c, "No puedes meter un álbum dentro de su propia rama"},
       }) {
    EXPECT_EQ(failure(&set_album_parent, {{"albumId", c_.album_id}, {"parentId", c_.parent_id}}), c_.sentence);
  }
  EXPECT_EQ(failure(&rename_shared_album, {{"albumId", followed}, {"name", "x"}}),
            "Este álbum sigue a su autor: el nombre lo decide él. Guarda una captura para renombrarla como tuya");
  EXPECT_TRUE(failure(&add_file_to_album, {{"cid", "f"}, {"albumId", followed}}).starts_with("Este álbum sigue a su autor"));
  EXPECT_EQ(failure(&remove_file_from_album, {{"cid", "f"}, {"albumId", followed}}),
            "Sólo el dueño puede quitar contenido de un álbum vivo que sigues");
  // None of the refused edits may reach the publisher; the count of five further down also depends
  // on starting from zero here.
  EXPECT_TRUE(live->asked.empty());

  // Edits that pass ask for the re-publication of the album (the destination's root for a move).
  EXPECT_TRUE(call(&rename_shared_album, {{"albumId", own}, {"name", "Nuevo"}}));
  EXPECT_TRUE(call(&add_file_to_album, {{"cid", "f"}, {"albumId", own}}));
  // Adding a file that is already in the album succeeds and asks for publication again, so the
  // five requests are the rename, the two additions, the removal and the move.
  EXPECT_TRUE(call(&add_file_to_album, {{"cid", "f"}, {"albumId", own}}));
  EXPECT_TRUE(call(&remove_file_from_album, {{"cid", "f"}, {"albumId", own}}));
  EXPECT_TRUE(call(&set_album_parent, {{"albumId", c}, {"parentId", own}}));
  EXPECT_EQ(live->asked.size(), 5u);
  // The moved album C is not live itself. The request names the own live album it was moved into,
  // by the first 8 characters of its id.
  EXPECT_EQ(live->asked.back(), "republish_own_live_album " + own.substr(0, 8));
  EXPECT_EQ(core::get_album_parent(*store, c).value(), own);
}

TEST_F(VaultAlbumCommandsTest, SharedAlbumIsItsCanonicalManifestWithoutKeys) {
  ASSERT_TRUE(core::testing::run_quietly("command -v jq")) << "jq is missing: install Debian's jq (scripts/install-deps)";
  const auto top = album("Vacaciones");
  const auto below = album("Playa", top);
  // Must come before the files are added: the refusal depends on the album still being empty.
  EXPECT_EQ(failure(&share_album, {{"albumId", below}}), "Album vacío");
  file("a1", "image/png", {top});
  file("b1", "image/png", {below});
  // The file has a key in the store, so its absence from the manifest below shows that sharing
  // leaves it out, not that there was none to include.
  EXPECT_TRUE(core::upsert_media_key(*store, "a1", std::string(88, 'a'), "", 1));

  const auto cid = answer_json(&share_album, {{"albumId", top}}).get<std::string>();
  const fs::path stored = account_folder / "media" / "_shared" / cid;
  std::ifstream in(stored, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string canonical = run_command("jq -S -c . '" + stored.string() + "'");
  // jq ends its output with a line break that the stored manifest does not have; without removing
  // it the byte comparison would fail.
  if (!canonical.empty() && canonical.back() == '\n') canonical.pop_back();
  EXPECT_EQ(bytes, canonical);
  // The manifest's id is the SHA-256 of the stored bytes in hex, so the file lies there unsealed,
  // and a change in key order or spacing would change the id.
  EXPECT_EQ(run_command("sha256sum '" + stored.string() + "' | cut -c1-64"), cid + "\n");
  const auto manifest = nlohmann::json::parse(bytes);
  EXPECT_EQ(manifest["fmt"], 2);
  EXPECT_EQ(manifest["name"], "Vacaciones");
  ASSERT_EQ(manifest["files"].size(), 1u);
  EXPECT_FALSE(manifest["files"][0].contains("key"));
  // The sub-album's file appears by its id in the tree, not in the top list of files, which holds
  // a single entry.
  EXPECT_EQ(manifest["tree"]["folders"][0]["files"], nlohmann::json::array({"b1"}));
  // The manifest is announced first and then the album's own file; b1, which belongs to the
  // sub-album, is not announced.
  EXPECT_EQ(announced(), (std::vector<std::string>{cid, "a1"}));
  auto row = core::get_shared_file(*store, cid).value();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->filename, "Vacaciones.json");
  EXPECT_EQ(row->mime_type, "application/json");
  // Sharing an unchanged album again yields the same manifest bytes and therefore the same id.
  EXPECT_EQ(answer_json(&share_album, {{"albumId", top}}).get<std::string>(), cid);
}

TEST_F(VaultAlbumCommandsTest, SharesAmongOwnAndOthersCards) {
  const Bytes own = own_peer.to_bytes();
  const Bytes other = p2p::PeerId::random().to_bytes();
  group("g1");
  group("g2");
  const auto top = album("Viaje");
  const auto inner = album("Dia", top);
  file("x", "image/png", {top});
  file("y", "image/png", {inner});
  // Own cards (proven by their legacy tags): one bound by its source record, one matching by
  // name and files; others' cards, an own card without proof and one of a group that is gone
  // are no shares.
  const auto bound = card("g1", "m1", own, "Viaje", {"x", "y"}, 100);
  // The source record ties this card to the album directly. The second card has no such record and
  // must be matched by its name and by the files of the whole branch, x from the top album and y
  // from the inner one.
  EXPECT_TRUE(set_album_source(*store, "g1", "m1", top));
  const auto legacy = card("g2", "m2", own, "Viaje", {"x", "y"}, 100);
  // Same name and files as the own cards, but another sender, so it must not count.
  card("g1", "m3", other, "Viaje", {"x", "y"}, 90);
  card("g1", "m4", own, "Viaje", {"x"}, 80);  // no proof: no legacy tag, no sealed copy
  card("gone", "m5", own, "Viaje", {"x", "y"}, 70);
  // The setting holds the tags separated by commas. Both cards have to exist before it is written,
  // since each tag is derived from its card.
  EXPECT_TRUE(core::set_config(*store, "album-own-legacy:v1",
                               legacy_album_tag_hex(bound) + "," + legacy_album_tag_hex(legacy)));

  const auto shares = answer_json(&get_album_shares, {{"albumId", top}});
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0]["group_id"], "g1");  // same second: by group id
  EXPECT_EQ(shares[0]["message_id"], "m1");
  EXPECT_EQ(shares[1]["message_id"], "m2");
  EXPECT_EQ(shares[0]["inside"], "");
  // The inner album was never shared by itself. It is found in the same two cards because they
  // carry its parent, whose name is given in "inside"; for an album shared directly that field is
  // empty.
  const auto inside = answer_json(&get_album_shares, {{"albumId", inner}});
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0]["inside"], "Viaje");

  // Deletion takes back the bound card and the one whose files match the settled vault.
  EXPECT_EQ(answer_json(&get_album_delete_shares, {{"albumId", top}}), 2);
  // Cards that merely contain the inner album belong to its parent, so deleting the inner one
  // takes none of them back.
  EXPECT_EQ(answer_json(&get_album_delete_shares, {{"albumId", inner}}), 0);
  // An unknown album gives an empty list, not an error.
  EXPECT_EQ(answer_json(&get_album_shares, {{"albumId", "nada"}}).size(), 0u);
}

TEST_F(VaultAlbumCommandsTest, DeletingAPlainAlbumLiftsItsChildren) {
  const auto top = album("Arriba");
  const auto one = album("Uno", top);
  const auto two = album("Dos", top);
  const auto deeper = album("Tres", one);
  file("k", "image/png", {top});
  EXPECT_TRUE(call(&delete_shared_album, {{"albumId", top}}));
  EXPECT_FALSE(core::get_album(*store, top).value());
  EXPECT_EQ(core::get_album_parent(*store, one).value(), "");
  EXPECT_EQ(core::get_album_parent(*store, two).value(), "");
  // Only direct children move to the top level; a grandchild keeps its parent, so the branches
  // below the deleted album stay whole.
  EXPECT_EQ(core::get_album_parent(*store, deeper).value(), one);
  // Deleting an album removes the grouping, not the files: the row of its file stays in the vault.
  EXPECT_TRUE(core::get_shared_file(*store, "k").value());
  // Deleting an album that does not exist succeeds, so the command can be repeated.
  EXPECT_TRUE(call(&delete_shared_album, {{"albumId", "nada"}}));

  const auto followed = album("Seguido", "", "foreign");
  // The parent is set in the store by the helper, since the move command refuses a followed album
  // as destination.
  const auto its_child = album("Hijo", followed);
  EXPECT_TRUE(call(&delete_shared_album, {{"albumId", followed}}));
  // Unlike a plain album, a followed one takes its sub-albums with it instead of lifting them.
  EXPECT_FALSE(core::get_album(*store, its_child).value());

  const auto own = album("Vivo", "", "own");
  EXPECT_TRUE(call(&delete_shared_album, {{"albumId", own}}));
  ASSERT_FALSE(live->asked.empty());
  // Finding the text at position 0 makes this a prefix check; what follows the shortened id is
  // left open except for the version checked next.
  EXPECT_EQ(live->asked.back().rfind("publish_album_tombstone " + own.substr(0, 8), 0), 0u);
  // The tombstone carries the version after the stored one: the helper set 3, so 4 is announced.
  EXPECT_NE(live->asked.back().find(" v4"), std::string::npos);
}

}  // namespace
}  // namespace corvetail::app::testing
