#include "app/shell/browser/browser_server.hpp"

#include <gtest/gtest.h>

#include "app/startup/build_id.hpp"
#include "app/commands/system/system_commands.hpp"
#include "app/shell/launch_key.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/app/shell/packed_asset.hpp"
#include "tests/app/shell/loopback_http_client.hpp"

namespace corvetail::app {
namespace {

using testing::http_request;

using testing::brotli;

const std::string kPage = "<!doctype html><title>Corvetail</title><div id=app></div>";
const std::string kPackedPage = brotli(kPage);
const ui::EmbeddedAsset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", kPackedPage, "\"page-1\"", kPage.size()},
};
constexpr const char* kPolicy = "default-src 'self'; object-src 'none'";

class BrowserServerTest : public ::testing::Test {
 protected:
  BrowserServerTest() {
    auto dispatcher = std::make_shared<CommandDispatcher>(testing::test_env(), runtime.io(), tables);
    auto shell = std::make_shared<HeadlessShell>();
    auto calls = route_interface_calls([dispatcher](Invocation& call) { return dispatcher->dispatch_command(call); },
                                       [shell](Invocation& call) { return serve_common_plugin(call, *shell); });
    auto started = BrowserServer::start(runtime.io(), {0, key, kAssets, kPolicy}, calls);
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
    port = server->port();
    origin = "http://127.0.0.1:" + std::to_string(port);
  }

  testing::HttpReply ipc(const std::string& name, const std::string& body,
                         std::map<std::string, std::string> headers = {}) {
    headers.emplace("X-Corvetail-Key", key);
    return http_request(port, "POST", "/ipc/" + name, headers, body);
  }

  Runtime runtime{2};
  const std::span<const CommandEntry> tables[1] = {system_commands()};
  std::string key = new_launch_key();
  std::unique_ptr<BrowserServer> server;
  std::uint16_t port = 0;
  std::string origin;
};

TEST_F(BrowserServerTest, ThePageIsServedPackedOrUnpackedUnderThePolicy) {
  auto packed = http_request(port, "GET", "/", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.headers["content-encoding"], "br");
  EXPECT_EQ(packed.body, kPackedPage);
  EXPECT_EQ(packed.headers["content-security-policy"], kPolicy);
  EXPECT_EQ(packed.headers["content-type"], "text/html; charset=utf-8");

  auto plain = http_request(port, "GET", "/index.html", {{"Accept-Encoding", "gzip, br;q=0"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_EQ(plain.body, kPage);
  EXPECT_EQ(plain.headers["content-security-policy"], kPolicy);

  EXPECT_EQ(http_request(port, "GET", "/assets/missing.js").status, 404);
}

TEST_F(BrowserServerTest, CallsWithoutTheKeyOrFromAnotherOriginAreRefused) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"no key", {}, 403},
      {"wrong key", {{"X-Corvetail-Key", std::string(64, 'a')}}, 403},
      {"key of another length", {{"X-Corvetail-Key", key.substr(1)}}, 403},
      {"another origin", {{"X-Corvetail-Key", key}, {"Origin", "http://evil.example"}}, 403},
      {"another port", {{"X-Corvetail-Key", key}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", {{"X-Corvetail-Key", key}, {"Origin", origin}}, 200},
      {"no origin (not a browser)", {{"X-Corvetail-Key", key}}, 200},
  };
  for (const auto& c : cases) {
    auto reply = http_request(port, "POST", "/ipc/get_app_version", c.headers, "{}");
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "Acceso denegado") << c.what;
    }
  }
  EXPECT_EQ(http_request(port, "GET", "/events?key=" + std::string(64, 'b')).status, 403);
}

TEST_F(BrowserServerTest, CommandsAnswerJsonFailuresAsTextAndUnknownNamesAsNotFound) {
  auto version = ipc("get_app_version", "");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.headers["content-type"], "application/json");
  EXPECT_EQ(version.body, "\"" + std::string(build_id()) + "\"");

  auto missing = ipc("get_config_value", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "command get_config_value missing required key key");

  auto unknown = ipc("List_groups", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Command List_groups not found");

  EXPECT_EQ(ipc("get_app_version", "{not json").status, 400);
  EXPECT_EQ(ipc("plugin:opener:open_url", R"({"url":"file:///etc/passwd"})").status, 400);
  EXPECT_EQ(ipc("plugin:updater:check", "{}").body, "null");
  EXPECT_EQ(ipc("plugin:nothing:here", "{}").status, 404);
}

TEST_F(BrowserServerTest, OneConnectionCarriesSeveralCalls) {
  testing::LoopbackHttpClient client(port);
  const std::string call = "POST /ipc/get_mobile_app_state HTTP/1.1\r\nHost: x\r\nX-Corvetail-Key: " + key +
                           "\r\nContent-Length: 2\r\n\r\n{}";
  client.send(call + call);  // the second is sent before the first is answered
  for (int i = 0; i < 2; ++i) {
    auto reply = client.read_reply();
    EXPECT_EQ(reply.status, 200) << i;
    EXPECT_EQ(reply.body, R"({"foreground":true,"unmetered":true})") << i;
  }
}

TEST_F(BrowserServerTest, EventsReachAnOpenStream) {
  testing::LoopbackHttpClient client(port);
  client.send("GET /events?key=" + key + " HTTP/1.1\r\nHost: x\r\nOrigin: " + origin + "\r\n\r\n");
  auto head = client.read_until(": connected\n\n");
  ASSERT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  server->events()->emit("peers-changed", "3");
  server->events()->emit("groups-changed", R"("invitation")");
  auto stream = client.read_until("event: groups-changed\ndata: \"invitation\"\n\n");
  EXPECT_NE(stream.find("event: peers-changed\ndata: 3\n\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("event: groups-changed\ndata: \"invitation\"\n\n"), std::string::npos) << stream;
}

TEST(LaunchKey, IsSixtyFourLowerHexDigitsNewEachTime) {
  auto first = new_launch_key();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_launch_key());
  EXPECT_TRUE(launch_key_matches(first, first));
  EXPECT_FALSE(launch_key_matches(first, ""));
  EXPECT_FALSE(launch_key_matches("", ""));
}

}  // namespace
}  // namespace corvetail::app
