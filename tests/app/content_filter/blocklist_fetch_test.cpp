// The blocklist update against local HTTP servers standing in for Nerve nodes: the addresses
// asked and in what form, refused documents that leave nothing, entries replaced, the scan of
// stored media and the in-memory filter filled again at the end of the pass.
#include "app/content_filter/blocklist_fetch.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/store/blocklist.hpp"
#include "core/store/settings.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/local_https_server.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;
using testing::LocalHttpsServer;

const std::string kListed(64, 'a');

TEST(BlocklistAddressesTest, ConfiguredFirstThenDiscoveredThenTheFileEachOnce) {
  EXPECT_EQ(blocklist_addresses(std::nullopt, {}, {}), std::vector<std::string>{});
  EXPECT_EQ(blocklist_addresses(std::string("http://x/list"), {"http://n:1//", "", "http://n:1"},
                                {"n:1", "h:2/", "http://h:2///", "abc", "https://s"}),
            (std::vector<std::string>{"http://x/list", "http://n:1/blocklist.json", "http://h:2//blocklist.json",
                                      "http://h:2/blocklist.json", "http://abc/blocklist.json",
                                      "https://s/blocklist.json"}))
      << "the configured address as written; a line without scheme keeps its trailing '/'";
  EXPECT_EQ(blocklist_addresses(std::string(""), {"http://a"}, {"http://a/"}),
            (std::vector<std::string>{"http://a/blocklist.json"}));
}

class BlocklistFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = swarm_task::testing::open_test_store(folder, Bytes(38, 1));
    parts.store = store;
    parts.account_folder = folder.path();
    parts.filter = filter;
    parts.discovered_nerves = [this] { return discovered; };
    parts.get = blocklist_http_get();
  }
  void nerve_file(const std::vector<std::string>& lines) {
    std::ofstream out(folder.path() / "nerve_nodes.txt");
    for (const auto& line : lines) out << line << "\n";
  }
  void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
  }
  BlocklistPass pass() { return testing::drive(p2p::boxed(run_blocklist_pass(parts))); }
  std::int64_t scalar(const std::string& sql) {
    auto reader = store->acquire_read_connection();
    auto statement = reader->prepare(sql);
    EXPECT_TRUE(statement && statement->step());
    return *statement->column_int(0);
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  ContentFilterPtr filter = std::make_shared<ContentFilter>();
  std::vector<std::string> discovered;
  BlocklistFetchParts parts;
};

TEST_F(BlocklistFetchTest, NoAddressWritesNothing) {
  EXPECT_EQ(pass(), (BlocklistPass{0, 0, 0}));
  EXPECT_FALSE(core::get_config(*store, "content_filter:last_update").value());
}

TEST_F(BlocklistFetchTest, RefusedDocumentsLeaveNothingAndGoodOnesAreStoredScannedAndCountedAtOnce) {
  const std::string good = R"([{"hash":")" + kListed + R"(","type":"sha256","category":"abuse"},["0123456789abcdef","phash","x"]])";
  LocalHttpsServer nerve({{"/blocklist.json", good}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer broken({{"/blocklist.json", R"([{"hash":"bb","type":"sha256"}])"}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer configured({{"/mine", "[]"}}, LocalHttpsServer::Scheme::Http);
  ASSERT_TRUE(core::set_config(*store, "content_filter:blocklist_url", configured.url("/mine")));
  discovered = {nerve.url("/")};
  nerve_file({broken.host_port(), "127.0.0.1:1", nerve.url("//")});
  // Stored media the scan must find: flat in the media folder and in a group folder; a
  // ".part" and a name in upper case are not listed.
  touch(folder.path() / "media" / kListed);
  touch(folder.path() / "media" / "Fotos_g1" / kListed);
  touch(folder.path() / "media" / (kListed + ".part"));
  touch(folder.path() / "media" / std::string(64, 'A'));

  EXPECT_EQ(pass(), (BlocklistPass{4, 2, 2})) << "the configured [] and the good document; two refused";
  EXPECT_EQ(configured.asked(), std::vector<std::string>{"/mine"}) << "fetched as written";
  EXPECT_EQ(nerve.asked(), std::vector<std::string>{"/blocklist.json"}) << "discovered and listed: asked once";
  EXPECT_EQ(broken.asked(), std::vector<std::string>{"/blocklist.json"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE hash = 'bb'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE source = 'remote_blocklist'"), 2);
  EXPECT_TRUE(core::get_config(*store, "content_filter:last_update").value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_events WHERE source_context = 'scan_existing' AND cid = '" + kListed + "'"), 2)
      << "each folder once";
  EXPECT_TRUE(filter->has_sha256(kListed)) << "counted at once, not from the next start";
  EXPECT_TRUE(filter->has_phash("0123456789abcdef"));

  LocalHttpsServer again({{"/blocklist.json", R"([[")" + kListed + R"(","sha256","other"]])"}},
                         LocalHttpsServer::Scheme::Http);
  discovered = {again.url("")};
  nerve_file({});
  ASSERT_TRUE(core::set_config(*store, "content_filter:blocklist_url", ""));
  EXPECT_EQ(pass(), (BlocklistPass{1, 1, 1}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes"), 2) << "replaced, not duplicated; the other entry stays";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE category = 'other'"), 1);
}

TEST_F(BlocklistFetchTest, AnEmptyListCountsAsLoadedButScansNothing) {
  LocalHttpsServer nerve({{"/blocklist.json", "[]"}}, LocalHttpsServer::Scheme::Http);
  nerve_file({nerve.url("")});
  touch(folder.path() / "media" / kListed);
  ASSERT_TRUE(core::replace_remote_blocklist(*store, {{kListed, "sha256", ""}}));
  EXPECT_EQ(pass(), (BlocklistPass{1, 1, 0}));
  EXPECT_TRUE(core::get_config(*store, "content_filter:last_update").value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_events"), 0);
}

}  // namespace
}  // namespace corvetail::app
