// In which groups a media object was posted, over a real account and local HTTP servers standing
// in for Nerve nodes: the store's groups first, then the first Nerve node that answers, and never
// a word about an object a private chat carries.
#include "app/commands/media/media_group_lookup.hpp"

#include <fstream>

#include "app/downloads/download_parts.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "app/state/open_account.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"
#include "tests/app/local_https_server.hpp"

namespace corvetail::app {
namespace {

using testing::LocalHttpsServer;

const std::string kLookupCid(64, 'c');
const std::string kLookupPath = "/lookup-media?cid=" + kLookupCid;

class MediaGroupLookupTest : public testing::MediaCommandTest {
 protected:
  void SetUp() override {
    MediaCommandTest::SetUp();
    env.state.alive_nerves = alive;
  }
  void joined(const std::string& id, const std::string& name) {
    core::Group group;
    group.id = id;
    group.name = name;
    ASSERT_TRUE(core::upsert_group(*store, group));
  }
  void private_chat(const std::string& id) {
    joined(id, "Chat");
    core::DirectChatRow chat;
    chat.chat_id = id;
    chat.peer = p2p::PeerId::random().to_bytes();
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }
  void carried_by(const std::string& group) { store_message(media_message("m-" + group, group, kLookupCid)); }
  void nerve_file(const std::vector<std::string>& lines) {
    std::ofstream out(account_folder / kNerveNodesFile);
    for (const auto& line : lines) out << line << "\n";
  }
  void discovered(const std::string& url) {
    std::lock_guard lock(alive->mutex);
    alive->urls.insert(url);
  }
  nlohmann::json lookup() { return answer_json(get_media_groups, {{"cid", kLookupCid}}); }

  std::shared_ptr<AliveNerveUrls> alive = std::make_shared<AliveNerveUrls>();
};

nlohmann::json entry(const std::string& id, const std::string& name, bool joined) {
  return {{"group_id", id}, {"group_name", name}, {"is_joined", joined}};
}

TEST(MediaLookupAddresses, SchemesTrailingSlashesAndTheEncodedId) {
  EXPECT_EQ(media_lookup_url("n.example:8080/", "a b/é~"), "http://n.example:8080//lookup-media?cid=a%20b%2F%C3%A9~")
      << "without a scheme the trailing '/' stays behind the added one";
  EXPECT_EQ(media_lookup_url("https://n.example//", "x"), "https://n.example/lookup-media?cid=x");
  corvetail::testing::TempFolder folder;
  std::ofstream(folder / kNerveNodesFile) << " http://a:1 \r\n\nb:2/\n";
  EXPECT_EQ(media_lookup_addresses(folder.path(), {"http://c:3//", "http://a:1/", "/", "b:2/"}),
            (std::vector<std::string>{"http://a:1", "b:2/", "http://c:3", "b:2"}));
}

TEST_F(MediaGroupLookupTest, APrivateChatCarryingTheObjectKeepsItFromEveryNerve) {
  LocalHttpsServer nerve({{kLookupPath, R"({"groups":[{"group_id":"g9","group_name":"Nueve"}]})"}},
                         LocalHttpsServer::Scheme::Http);
  nerve_file({nerve.url("")});
  joined("g1", "Uno");
  private_chat("chat");
  carried_by("g1");
  carried_by("chat");
  EXPECT_EQ(lookup(), nlohmann::json::array({entry("g1", "Uno", true)}));
  EXPECT_TRUE(nerve.asked().empty()) << "the id of a private chat's media never leaves the node";
}

TEST_F(MediaGroupLookupTest, LocalGroupsFirstThenTheFirstNerveThatAnswers) {
  const std::string answer = R"({"groups":[{"group_id":"g1","group_name":"Otro nombre"},{"group_id":5},)"
                             R"({"group_name":"sin id"},{"group_id":""},{"group_id":"chat","group_name":"Chat"},)"
                             R"({"group_id":"g9"},{"group_id":"g1"},{"group_id":"g3","group_name":"Tres"}]})";
  LocalHttpsServer missing({}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer answering({{kLookupPath, answer}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer last({{kLookupPath, R"({"groups":[{"group_id":"g8"}]})"}}, LocalHttpsServer::Scheme::Http);
  nerve_file({missing.host_port() + "/", answering.url("/")});
  discovered(last.url("/"));
  joined("g1", "Uno");
  joined("g3", "Tres propio");
  private_chat("chat");
  carried_by("g1");
  carried_by("g2");  // a group the user left: named by its id, not joined
  const auto groups = lookup();
  ASSERT_EQ(groups.size(), 4u) << groups;
  std::vector<nlohmann::json> local{groups[0], groups[1]};
  std::sort(local.begin(), local.end(), [](const auto& x, const auto& y) { return x["group_id"] < y["group_id"]; });
  EXPECT_EQ(local, (std::vector<nlohmann::json>{entry("g1", "Uno", true), entry("g2", "g2", false)}));
  EXPECT_EQ(groups[2], entry("g9", "", false)) << "a text id without a name is taken with an empty name";
  EXPECT_EQ(groups[3], entry("g3", "Tres", true)) << "the Nerve's name, joined by the own groups";
  EXPECT_EQ(missing.asked(), std::vector<std::string>{"/" + kLookupPath}) << "the address kept its '/'";
  EXPECT_EQ(answering.asked(), std::vector<std::string>{kLookupPath});
  EXPECT_TRUE(last.asked().empty()) << "the first answer ends the lookup";
}

TEST_F(MediaGroupLookupTest, NoIdOrNoAccountIsRefused) {
  EXPECT_FALSE(call(get_media_groups));
  EXPECT_FALSE(call(get_media_groups, {{"cid", 7}}));
  CommandEnv starting{AppState(swarm_tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  EXPECT_EQ(testing::drive(get_media_groups(starting, CommandArgs("test", std::make_shared<const nlohmann::json>(
                                                                           nlohmann::json{{"cid", kLookupCid}})))),
            command_failure(kAccountNotReady));
}

}  // namespace
}  // namespace corvetail::app
