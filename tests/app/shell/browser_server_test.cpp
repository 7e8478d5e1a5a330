#include "app/shell/browser/browser_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/commands/system/system_commands.hpp"
#include "app/media_send/media_send_request.hpp"
#include "app/program/build_id.hpp"
#include "app/shell/browser/page_proofs.hpp"
#include "app/shell/http/http_request.hpp"
#include "app/shell/launch_key.hpp"
#include "app/shell/program_heartbeat.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/app/shell/loopback_http_client.hpp"
#include "tests/app/shell/packed_asset.hpp"
#include "core/platform/data_protection.hpp"
#include "tests/core/platform/temp_folder.hpp"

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
    staging->reset();
    auto dispatcher = std::make_shared<CommandDispatcher>(testing::test_env(), runtime.io(), tables);
    auto shell = std::make_shared<HeadlessShell>();
    auto calls = route_interface_calls([dispatcher](Invocation& call) { return dispatcher->dispatch_command(call); },
                                       [shell](Invocation& call) { return serve_common_plugin(call, *shell); });
    auto started = BrowserServer::start(runtime.io(), {0, key, kAssets, kPolicy, timers, staging}, calls);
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

  corvetail::testing::TempFolder folder;
  std::shared_ptr<GrantedPaths> grants = std::make_shared<GrantedPaths>();
  std::shared_ptr<UploadStaging> staging = std::make_shared<UploadStaging>(folder.path() / "staging", grants);
  Runtime runtime{2};
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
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

// Anyone may ask for the proofs of a nonce; they show the key holder to whoever knows the key
// and open nothing: only this start's call token, or the key, opens the calls and the stream.
TEST_F(BrowserServerTest, HelloProvesTheKeyAndOnlyTheKeyOrThisStartsTokenOpensAnything) {
  const auto launch_key = *secret_from_hex(key);
  const std::string nonce(64, 'c');
  const PageProofs proofs(launch_key, port, program_start_id(), std::nullopt);
  auto hello = http_request(port, "GET", "/hello?nonce=" + nonce);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.headers["cache-control"], "no-store");
  EXPECT_EQ(nlohmann::json::parse(hello.body),
            (nlohmann::json{{"start", program_start_id()}, {"proof", proofs.hello_proof(nonce)}}));
  EXPECT_EQ(hello.body.find(key), std::string::npos);
  struct Refused {
    const char* what;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  const Refused refused[] = {
      {"no nonce", "/hello", {}, 400},
      {"a short nonce", "/hello?nonce=" + nonce.substr(1), {}, 400},
      {"a nonce with a line break", "/hello?nonce=" + nonce.substr(3) + "%0A", {}, 400},
      {"another origin", "/hello?nonce=" + nonce, {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"a stream with a malformed nonce", "/events?key=" + proofs.call_token() + "&nonce=xyz", {}, 400},
  };
  for (const auto& c : refused) EXPECT_EQ(http_request(port, "GET", c.target, c.headers).status, c.status) << c.what;

  struct Offered {
    const char* what;
    std::string credential;
    int status;
  };
  const Offered offered[] = {
      {"the launch key", key, 200},
      {"this start's token", proofs.call_token(), 200},
      {"the token of another start", PageProofs(launch_key, port, std::string(64, 'd'), std::nullopt).call_token(), 403},
      {"the token of another port", PageProofs(launch_key, port + 1, program_start_id(), std::nullopt).call_token(), 403},
      {"the hello's proof", proofs.hello_proof(nonce), 403},
      {"the stream's proof", proofs.stream_proof(nonce), 403},
  };
  for (const auto& c : offered) {
    EXPECT_EQ(http_request(port, "POST", "/ipc/get_app_version", {{"X-Corvetail-Key", c.credential}}, "{}").status, c.status)
        << c.what;
    EXPECT_EQ(http_request(port, "POST", "/upload/a.txt", {{"X-Corvetail-Key", c.credential}}, "a").status, c.status)
        << c.what;
  }
  // The stream opened with the token proves itself in its first heartbeat, for the page's nonce.
  testing::LoopbackHttpClient stream(port);
  stream.send("GET /events?key=" + proofs.call_token() + "&nonce=" + nonce + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto opened = stream.read_until("}\n\n");
  EXPECT_NE(opened.find("200 OK"), std::string::npos);
  EXPECT_NE(opened.find("event: program-alive\ndata: " + proofs.stream_heartbeat(nonce) + "\n\n"), std::string::npos)
      << opened;
  testing::LoopbackHttpClient stale(port);
  stale.send("GET /events?key=" + offered[2].credential + "&nonce=" + nonce + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(stale.read_reply().status, 403);
}

// With an account, the first claim takes the start: only its answer carries the port's page secret
// and the handover for the next start, and only the ticket it answered claims again. The stream
// and /hello carry no secret that outlives the start, and both prove the ticket for the page's
// nonce, so that a page holding it trusts neither from whoever else knows the key.
TEST_F(BrowserServerTest, AStartIsTakenByItsFirstClaimAndOnlyItsTicketClaimsAgain) {
  const auto protection = std::make_shared<core::DataProtection>(folder.path() / "keys");
  std::filesystem::create_directories(folder.path() / "data");
  SecretBytes secret{};
  secret.fill(7);
  auto started = BrowserServer::start(
      runtime.io(), {0, key, kAssets, kPolicy, timers, nullptr, PageAccount{secret, folder.path() / "data", protection}},
      [](Invocation&) { return false; });
  ASSERT_TRUE(started) << started.error();
  const auto taken_port = (*started)->port();
  const std::string nonce(64, 'e');
  const PageProofs keyed(*secret_from_hex(key), taken_port, program_start_id(), secret);
  const auto token = keyed.call_token();
  const auto port_secret = *keyed.port_secret();

  const auto hello = nlohmann::json::parse(http_request(taken_port, "GET", "/hello?nonce=" + nonce).body);
  EXPECT_TRUE(hello.contains("ticket_proof"));
  EXPECT_FALSE(hello.contains("account")) << "the first start on a port has nothing to hand over";
  testing::LoopbackHttpClient stream(taken_port);
  stream.send("GET /events?key=" + token + "&nonce=" + nonce + " HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto opened = stream.read_until("}\n\n");
  const std::string beat_mark = "event: program-alive\ndata: ";
  const auto beat_at = opened.find(beat_mark);
  ASSERT_NE(beat_at, std::string::npos) << opened;
  const auto beat_from = beat_at + beat_mark.size();
  const auto beat_text = opened.substr(beat_from, opened.find('\n', beat_from) - beat_from);
  ASSERT_TRUE(nlohmann::json::accept(beat_text)) << opened;

  const auto claim = [&](const std::string& credential, const nlohmann::json& body) {
    return http_request(taken_port, "POST", "/claim", {{"X-Corvetail-Key", credential}}, body.dump());
  };
  const auto first = claim(token, {{"nonce", nonce}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.headers.at("cache-control"), "no-store");
  const auto answer = nlohmann::json::parse(first.body);
  EXPECT_EQ(answer["secret"], port_secret);
  const auto ticket = *secret_from_hex(answer["ticket"].get<std::string>());
  const auto handed = *secret_from_hex(answer["handover"].get<std::string>());
  const PageProofs shown(*secret_from_hex(key), taken_port, program_start_id(), secret, StartHandover{ticket, std::nullopt});
  EXPECT_EQ(nlohmann::json::parse(first.body), nlohmann::json::parse(shown.claim_answer(nonce, handed, false)))
      << "answered under the key";
  EXPECT_EQ(hello["ticket_proof"], *shown.ticket_proof(nonce)) << "/hello proves the ticket the claim answers";
  EXPECT_EQ(nlohmann::json::parse(beat_text),
            (nlohmann::json{{"start", program_start_id()},
                            {"proof", keyed.stream_proof(nonce)},
                            {"ticket_proof", *shown.stream_ticket_proof(nonce)}}))
      << "so does the stream's first heartbeat, beside the key";

  struct Case {
    const char* what;
    std::string credential;
    nlohmann::json body;
    int status;
  } cases[] = {
      {"another claim without the ticket", token, {{"nonce", nonce}}, 409},
      {"the launch key itself, without the ticket", key, {{"nonce", nonce}}, 409},
      {"a made-up ticket", token, {{"nonce", nonce}, {"ticket", std::string(64, 'a')}}, 403},
      {"the ticket itself rather than its proof", token, {{"nonce", nonce}, {"ticket", hex_of(ticket)}}, 403},
      {"no key", "", {{"nonce", nonce}}, 403},
      {"no nonce", token, nlohmann::json::object(), 400},
      {"a body that is no JSON", token, "{", 400},
  };
  for (const auto& c : cases) {
    const auto body = c.body.is_string() ? c.body.get<std::string>() : c.body.dump();
    EXPECT_EQ(http_request(taken_port, "POST", "/claim", {{"X-Corvetail-Key", c.credential}}, body).status, c.status)
        << c.what;
  }
  EXPECT_EQ(http_request(taken_port, "GET", "/claim", {{"X-Corvetail-Key", token}}).status, 405);

  const auto again = claim(token, {{"nonce", nonce}, {"ticket", *shown.claim_proof()}});
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(nlohmann::json::parse(again.body), nlohmann::json::parse(shown.claim_answer(nonce, handed, true)))
      << "the same handover, answered under the ticket";

  // Without an account nobody takes the start.
  EXPECT_EQ(http_request(port, "POST", "/claim", {{"X-Corvetail-Key", key}}, nlohmann::json{{"nonce", nonce}}.dump()).status,
            409);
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
  // The head and the heartbeat leave in one write: the first read may hold both.
  const auto opened = head + stream;
  EXPECT_NE(opened.find(": connected\n\nevent: program-alive\ndata: " + program_alive_payload() + "\n\n"), std::string::npos)
      << "a stream opens with the heartbeat, so a page meets a new start at once: " << opened;
  EXPECT_NE(stream.find("event: peers-changed\ndata: 3\n\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("event: groups-changed\ndata: \"invitation\"\n\n"), std::string::npos) << stream;
}

TEST_F(BrowserServerTest, RequestsAreRefusedOnTheirHeadBeforeTheirBodyIsRead) {
  // None of these bodies is ever sent: an answer proves the server did not wait for it.
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"keyless 60 MB call", "POST /ipc/get_app_version HTTP/1.1\r\nContent-Length: 60000000\r\n", 403},
      {"60 MB call from another origin",
       "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Key: " + key +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 60000000\r\n",
       403},
      {"ordinary command over its cap",
       "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Key: " + key + "\r\nContent-Length: 2000000\r\n", 413},
      {"a call by GET", "GET /ipc/get_app_version HTTP/1.1\r\nContent-Length: 60000000\r\n", 405},
      {"a body on a page request", "GET / HTTP/1.1\r\nContent-Length: 1000\r\n", 413},
      {"chunked call", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Key: " + key +
                           "\r\nTransfer-Encoding: chunked\r\n", 413},
      {"two lengths", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Key: " + key +
                          "\r\nContent-Length: 2\r\nContent-Length: 40\r\n", 400},
      {"the same length twice", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Key: " + key +
                                    "\r\nContent-Length: 2\r\nContent-Length: 2\r\n", 400},
      {"length and chunked", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Key: " + key +
                                 "\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400},
  };
  for (const auto& c : cases) {
    testing::LoopbackHttpClient client(port);
    client.send(c.head + "Host: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(client.read_reply().status, c.status) << c.what;
    EXPECT_TRUE(client.closed_within(5000)) << c.what;
  }
  // A file above the largest send is the user's mistake, told in the send's own sentence.
  testing::LoopbackHttpClient client(port);
  client.send("POST /upload/pelicula.mp4 HTTP/1.1\r\nX-Corvetail-Key: " + key + "\r\nContent-Length: " +
              std::to_string(kSendSizeLimit + 1) + "\r\nHost: 127.0.0.1\r\n\r\n");
  const auto refused = client.read_reply();
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "El archivo supera el máximo de 4 GiB");
  // The commands that carry a file's bytes as data, or an invitation's text read from a file the
  // browser picked (a pack of many groups), take a large body: each passes the cap and reaches
  // the dispatcher, whose answer (this fixture does none of their work) is not the size refusal.
  const std::pair<const char*, std::string> large[] = {
      {"share_file_data", R"({"fileData":")" + std::string(2'000'000, 'A') + R"("})"},
      {"parse_invitation_content", R"({"content":")" + std::string(3'000'000, ' ') + R"("})"},
      {"accept_invitation_content", R"({"content":")" + std::string(3'000'000, ' ') + R"(","groupIds":[]})"},
  };
  for (const auto& [command, body] : large) {
    const auto answer = ipc(command, body);
    EXPECT_NE(answer.status, 413) << command;
    EXPECT_NE(answer.status, 403) << command;
  }
}

TEST_F(BrowserServerTest, AnUploadLargerThanAnyCallIsStagedWhole) {
  // A video of a few hundred MiB is an ordinary send: the upload is streamed to disk, so the cap
  // of the bodies read into memory does not hold it.
  const std::string video(kHttpBodyMax + 1, 'v');
  const auto answer = http_request(port, "POST", "/upload/travesia.mp4", {{"X-Corvetail-Key", key}}, video);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto path = nlohmann::json::parse(answer.body).at("path").get<std::string>();
  EXPECT_EQ(std::filesystem::file_size(path), video.size());
  EXPECT_TRUE(grants->is_granted(path));
}

namespace {

// A bare socket: the flood below must not spend descriptors on an event loop per connection.
int raw_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool raw_connect(int fd, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// What arrives within ten seconds, until the peer closes.
std::string raw_read_all(int fd) {
  std::string received;
  char chunk[4096];
  pollfd watched{fd, POLLIN, 0};
  while (::poll(&watched, 1, 10'000) == 1) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  return received;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Lowers this process's descriptor limit for one scope and puts it back after.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace

TEST_F(BrowserServerTest, HalfSentRequestsAtTheDescriptorLimitDoNotStarveARealOne) {
  // Client and server share this process: 250 half-sent requests would need 500 descriptors
  // if the server held them all, under a limit of 400 more than are open now.
  constexpr std::size_t kFlood = 250;
  DescriptorLimit limit(open_descriptors() + 400);
  ASSERT_TRUE(limit.ok()) << "the descriptor limit cannot be lowered";
  const int real = raw_socket();  // made before the flood; it connects after it
  ASSERT_GE(real, 0);
  const std::string half = "GET / HTTP/1.1\r\nHost: x\r\n";
  std::vector<int> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    const int fd = raw_socket();
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
    ASSERT_TRUE(raw_connect(fd, port)) << i;
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size())) << i;
  }
  ASSERT_TRUE(raw_connect(real, port));
  const std::string call = "POST /ipc/get_app_version HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Corvetail-Key: " +
                           key + "\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_EQ(::send(real, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
  const std::string reply = raw_read_all(real);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  ::close(real);
  for (int fd : flood) ::close(fd);
}

TEST_F(BrowserServerTest, ConnectionsIdleTooLongAreClosedButEventStreamsStay) {
  testing::LoopbackHttpClient stream(port);
  stream.send("GET /events?key=" + key + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(stream.read_until(": connected\n\n").find("200 OK"), std::string::npos);
  testing::LoopbackHttpClient half_sent(port);
  half_sent.send("GET / HTTP/1.1\r\nHost: x\r\n");
  testing::LoopbackHttpClient kept_alive(port);
  kept_alive.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept_alive.read_reply().status, 200);

  // Before the idle limit nothing closes.
  timers->advance(std::chrono::seconds(20));
  EXPECT_FALSE(half_sent.closed_within(200));
  // Time moves in steps, so a connection the server has not yet seen still ages past the limit.
  bool half_closed = false;
  bool idle_closed = false;
  for (int step = 0; step < 20 && !(half_closed && idle_closed); ++step) {
    timers->advance(std::chrono::seconds(10));
    half_closed = half_closed || half_sent.closed_within(100);
    idle_closed = idle_closed || kept_alive.closed_within(100);
  }
  EXPECT_TRUE(half_closed);
  EXPECT_TRUE(idle_closed);

  server->events()->emit("peers-changed", "7");
  EXPECT_NE(stream.read_until("data: 7\n\n").find("event: peers-changed\ndata: 7\n\n"), std::string::npos);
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
