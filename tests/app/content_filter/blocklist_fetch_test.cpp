// The blocklist update against local HTTP servers standing in for Nerve nodes: which
// addresses are trusted and asked (the user's, and https ones whose certificate checks out),
// refused documents that leave a source's list as it was, each source's list replaced whole by
// its next answer, the lists of sources no longer trusted dropped, the scan of stored media and
// the in-memory filter filled again at the end of the pass.
#include "app/content_filter/blocklist_fetch.hpp"
#include "app/runtime/http_get.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/content_filter/named_nerves.hpp"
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

TEST(BlocklistSourcesTest, TrustsTheConfiguredAddressTheUsersNervesAndHttpsOnesEachOnce) {
  EXPECT_EQ(blocklist_sources(std::nullopt, {}, {}, {}), BlocklistSources{});
  const auto sources = blocklist_sources(std::string("http://x/list"),
                                         {"http://n:1//", "", "https://s:2", "HTTPS://u"},
                                         {"n:1", "h:2/", "http://h:2///", "abc", "https://t", "http://mine/"},
                                         {"n:1", "http://mine/", "never listed"});
  EXPECT_EQ(sources.trusted,
            (std::vector<std::string>{"http://x/list", "http://n:1/blocklist.json", "https://s:2/blocklist.json",
                                      "HTTPS://u/blocklist.json", "https://t/blocklist.json",
                                      "http://mine/blocklist.json"}))
      << "the configured address as written; an announced address the user also named is trusted";
  EXPECT_EQ(sources.passed_over, (std::vector<std::string>{"http://h:2//blocklist.json", "http://h:2/blocklist.json",
                                                           "http://abc/blocklist.json"}))
      << "a line without scheme keeps its trailing '/'";
  EXPECT_EQ(blocklist_sources(std::string(""), {"https://a"}, {"https://a/"}, {}).trusted,
            (std::vector<std::string>{"https://a/blocklist.json"}));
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
  /// The file's lines; those in `named` as the user added them in Ajustes.
  void nerve_file(const std::vector<std::string>& lines, const std::vector<std::string>& named = {}) {
    std::ofstream out(folder.path() / "nerve_nodes.txt");
    for (const auto& line : lines) out << line << "\n";
    for (const auto& line : named) ASSERT_TRUE(name_nerve(*store, line));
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
  std::vector<std::string> stored() {
    std::vector<std::string> rows;
    const auto entries = core::list_blocked_hashes(*store);
    EXPECT_TRUE(entries);
    for (const auto& entry : entries.value_or(std::vector<core::BlocklistEntry>{})) rows.push_back(entry.hash);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  corvetail::testing::TempFolder folder;
  core::SqliteStorePtr store;
  ContentFilterPtr filter = std::make_shared<ContentFilter>();
  std::vector<std::string> discovered;
  BlocklistFetchParts parts;
};

TEST_F(BlocklistFetchTest, NoAddressWritesNothing) {
  EXPECT_EQ(pass(), (BlocklistPass{0, 0, 0, 0}));
  EXPECT_FALSE(core::get_config(*store, "content_filter:last_update").value());
}

TEST_F(BlocklistFetchTest, OnlyTheUsersNervesAndNervesAnsweringOverCheckedTlsAreAsked) {
  const auto list = [](const std::string& hash) { return R"([[")" + hash + R"(","sha256",""]])"; };
  LocalHttpsServer announced({{"/blocklist.json", list("01")}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer listed({{"/blocklist.json", list("02")}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer mine({{"/blocklist.json", list("03")}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer secure({{"/blocklist.json", list("04")}});
  LocalHttpsServer impostor({{"/blocklist.json", list("05")}});
  // Only `secure`'s certificate is trusted, as a public authority's would be.
  parts.get = [certificate = secure.certificate()](std::string url) {
    HttpGetOptions options;
    options.ca_file = certificate;
    return http_get(std::move(url), std::move(options));
  };
  discovered = {announced.url(""), secure.url("/"), impostor.url("")};
  nerve_file({listed.host_port(), mine.host_port()}, {mine.host_port()});

  EXPECT_EQ(pass(), (BlocklistPass{3, 2, 2, 0}));
  EXPECT_TRUE(announced.asked().empty()) << "announced over plain http: not asked";
  EXPECT_TRUE(listed.asked().empty()) << "in the file, but not named by the user";
  EXPECT_EQ(mine.asked(), std::vector<std::string>{"/blocklist.json"});
  EXPECT_EQ(secure.asked(), std::vector<std::string>{"/blocklist.json"});
  EXPECT_EQ(stored(), (std::vector<std::string>{"03", "04"})) << "the impostor's certificate does not check out";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE hash = '04' AND source = '" +
                   secure.url("/blocklist.json") + "'"),
            1)
      << "each entry under its source";
}

TEST_F(BlocklistFetchTest, RefusedDocumentsLeaveNothingAndGoodOnesAreStoredScannedAndCountedAtOnce) {
  const std::string good = R"([{"hash":")" + kListed + R"(","type":"sha256","category":"abuse"},["0123456789abcdef","phash","x"]])";
  LocalHttpsServer nerve({{"/blocklist.json", good}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer broken({{"/blocklist.json", R"([{"hash":"bb","type":"sha256"}])"}}, LocalHttpsServer::Scheme::Http);
  LocalHttpsServer configured({{"/mine", "[]"}}, LocalHttpsServer::Scheme::Http);
  ASSERT_TRUE(core::set_config(*store, "content_filter:blocklist_url", configured.url("/mine")));
  discovered = {nerve.url("/")};
  const std::vector<std::string> lines{broken.host_port(), "127.0.0.1:1", nerve.url("//")};
  nerve_file(lines, lines);
  // Stored media the scan must find: flat in the media folder and in a group folder; a
  // ".part" and a name in upper case are not listed.
  touch(folder.path() / "media" / kListed);
  touch(folder.path() / "media" / "Fotos_g1" / kListed);
  touch(folder.path() / "media" / (kListed + ".part"));
  touch(folder.path() / "media" / std::string(64, 'A'));

  EXPECT_EQ(pass(), (BlocklistPass{4, 2, 2, 0})) << "the configured [] and the good document; two refused";
  EXPECT_EQ(configured.asked(), std::vector<std::string>{"/mine"}) << "fetched as written";
  EXPECT_EQ(nerve.asked(), std::vector<std::string>{"/blocklist.json"}) << "discovered and listed: asked once";
  EXPECT_EQ(broken.asked(), std::vector<std::string>{"/blocklist.json"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_hashes WHERE hash = 'bb'"), 0);
  EXPECT_EQ(stored(), (std::vector<std::string>{"0123456789abcdef", kListed}));
  EXPECT_TRUE(core::get_config(*store, "content_filter:last_update").value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_events WHERE source_context = 'scan_existing' AND cid = '" + kListed + "'"), 2)
      << "each folder once";
  EXPECT_TRUE(fs::exists(folder.path() / "media" / kListed)) << "flagged, not deleted";
  EXPECT_TRUE(filter->has_sha256(kListed)) << "counted at once, not from the next start";
  EXPECT_TRUE(filter->has_phash("0123456789abcdef"));
}

// A source's answers, set by the test pass by pass.
class SourceAnswersTest : public BlocklistFetchTest {
 protected:
  void SetUp() override {
    BlocklistFetchTest::SetUp();
    parts.get = [this](std::string url) {
      const auto found = answers.find(url);
      if (found == answers.end()) return p2p::ready_future<Result<HttpAnswer>>(fail("unreachable"));
      return p2p::ready_future<Result<HttpAnswer>>(HttpAnswer{200, found->second});
    };
  }
  static std::string list_of(const std::vector<std::string>& hashes) {
    std::string text = "[";
    for (const auto& hash : hashes) text += std::string(text.size() > 1 ? "," : "") + R"([")" + hash + R"(","sha256",""])";
    return text + "]";
  }
  std::map<std::string, std::string> answers;
};

TEST_F(SourceAnswersTest, ASourcesNextAnswerReplacesItsListAndSourcesNoLongerTrustedAreDropped) {
  const std::string mine = "http://10.0.0.5:8080/blocklist.json", other = "https://nerve.test/blocklist.json";
  ASSERT_TRUE(core::replace_source_blocklist(*store, "remote_blocklist", {{"ee", "sha256", ""}}));
  filter->load_from_store(*store);
  ASSERT_TRUE(core::set_config(*store, "content_filter:blocklist_url", mine));
  discovered = {"https://nerve.test"};
  answers = {{mine, list_of({"aa", "bb"})}, {other, list_of({"aa"})}};
  EXPECT_EQ(pass(), (BlocklistPass{2, 2, 3, 1})) << "the entry stored before sources were kept apart goes";
  EXPECT_FALSE(filter->has_sha256("ee"));
  EXPECT_TRUE(filter->has_sha256("bb"));

  answers = {{mine, list_of({"cc"})}, {other, list_of({"aa"})}};
  EXPECT_EQ(pass(), (BlocklistPass{2, 2, 2, 0}));
  EXPECT_EQ(stored(), (std::vector<std::string>{"aa", "cc"})) << "bb is no longer listed";
  EXPECT_FALSE(filter->has_sha256("bb")) << "and no longer refused";
  EXPECT_TRUE(filter->has_sha256("cc"));

  answers.erase(other);
  EXPECT_EQ(pass(), (BlocklistPass{2, 1, 1, 0})) << "a source that does not answer keeps its list";
  EXPECT_TRUE(filter->has_sha256("aa"));

  std::vector<std::string> too_many(kBlocklistMaxEntries + 1, "dd");
  answers[mine] = list_of(too_many);
  EXPECT_EQ(pass(), (BlocklistPass{2, 0, 0, 0}));
  EXPECT_TRUE(filter->has_sha256("cc")) << "a list over the cap is refused whole; the source's list stays";
  EXPECT_EQ(stored(), (std::vector<std::string>{"aa", "cc"}));

  ASSERT_TRUE(core::set_config(*store, "content_filter:blocklist_url", ""));
  discovered = {};
  EXPECT_EQ(pass(), (BlocklistPass{0, 0, 0, 2})) << "neither source is known any more";
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(filter->has_sha256("aa"));
  EXPECT_FALSE(filter->has_sha256("cc"));
}

TEST_F(BlocklistFetchTest, AnEmptyListCountsAsLoadedButScansNothing) {
  LocalHttpsServer nerve({{"/blocklist.json", "[]"}}, LocalHttpsServer::Scheme::Http);
  nerve_file({nerve.url("")}, {nerve.url("")});
  touch(folder.path() / "media" / kListed);
  ASSERT_TRUE(core::replace_source_blocklist(*store, nerve.url("/blocklist.json"), {{kListed, "sha256", ""}}));
  EXPECT_EQ(pass(), (BlocklistPass{1, 1, 0, 0}));
  EXPECT_TRUE(core::get_config(*store, "content_filter:last_update").value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM blocked_events"), 0);
  EXPECT_TRUE(stored().empty()) << "the source lists nothing now";
}

}  // namespace
}  // namespace corvetail::app
