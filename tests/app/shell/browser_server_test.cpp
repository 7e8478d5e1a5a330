/*
 * Runs a real BrowserServer on a loopback port and speaks HTTP to it over sockets: page files, the
 * claim of a start, command calls, uploads and the event stream. The fixture starts the server and
 * at once claims the start with a credential of its own, so its tests begin with a token that
 * opens calls. The proofs and tokens the server should give are worked out again here with
 * PageProofs, from the port, the start's id and a secret. The server's timers are manual, so its
 * idle limit passes when a test advances them, while the waits on sockets take real time.
 */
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
#include "app/shell/browser/followed_pages.hpp"
#include "app/shell/browser/page_proofs.hpp"
#include "app/shell/http/http_request.hpp"
#include "app/shell/launch_key.hpp"
#include "app/shell/program_heartbeat.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/app/shell/claimed_start.hpp"
#include "tests/app/shell/loopback_http_client.hpp"
#include "tests/app/shell/packed_asset.hpp"
#include "core/platform/data_protection.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

using testing::http_request;

using testing::brotli;

const std::string kPage = "<!doctype html><title>Corvetail</title><div id=app></div>";
// The constants build on one another: kPackedPage is made from kPage and kAssets from both.
// Objects of one file are initialised in the order they are declared, so this order must stay.
const std::string kPackedPage = brotli(kPage);
const ui::EmbeddedAsset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", kPackedPage, "\"page-1\"", kPage.size()},
};
constexpr const char* kPolicy = "default-src 'self'; object-src 'none'";

// The events a stream carries, from its head on: "event: <name>\ndata: <text>\n\n" frames.
std::string first_beat_of(const std::string& stream) {
  // Gives the data line of the first heartbeat without its line break, or an empty string when the
  // stream has none: "event: program-alive\ndata: {}\n\n" gives "{}". With no line break after the
  // mark, the text runs to the end of what was read.
  const std::string mark = "event: program-alive\ndata: ";
  const auto at = stream.find(mark);
  if (at == std::string::npos) return {};
  const auto from = at + mark.size();
  return stream.substr(from, stream.find('\n', from) - from);
}

// What the first heartbeat of a stream opened with `nonce` says to the page that took the start
// with `credential`.
std::string stream_beat(std::uint16_t port, const std::string& credential, const std::string& nonce) {
  // The tests compare this as text, not as parsed JSON. nlohmann's default object sorts its keys,
  // so "proof" comes out before "start" whatever order they are written in here.
  return nlohmann::json{{"start", program_start_id()},
                        {"proof", PageProofs(port, program_start_id()).stream(*secret_from_hex(credential), nonce)}}
      .dump();
}

// Each test gets its own folder, runtime, key, server and claimed start. The order of the members
// matters: staging is built from folder and grants, and the server, declared after the runtime,
// timers and tables it was started with, is destroyed before them.
class BrowserServerTest : public ::testing::Test {
 protected:
  BrowserServerTest() {
    staging->reset();
    auto dispatcher = std::make_shared<CommandDispatcher>(testing::test_env(), runtime.io(), tables);
    auto shell = std::make_shared<HeadlessShell>();
    // Two routes serve the calls: one into the dispatcher, which knows the system commands alone,
    // and one into the plugin calls of a headless shell. The lambdas hold both objects by shared
    // pointer, so these outlive the constructor for as long as the server keeps the handler.
    auto calls = route_interface_calls([dispatcher](Invocation& call) { return dispatcher->dispatch_command(call); },
                                       [shell](Invocation& call) { return serve_common_plugin(call, *shell); });
    auto started = BrowserServer::start(runtime.io(), {0, key, kAssets, kPolicy, timers, staging}, calls);
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
    // The server was started on port 0, which lets the system choose a free one, so the real
    // number is read back before the origin and the claim, which both need it.
    port = server->port();
    origin = "http://127.0.0.1:" + std::to_string(port);
    // Takes the start for `credential` by means of the launch key and keeps the token that opens
    // calls, uploads and the stream. The tests that claim again rely on the start already
    // belonging to this credential.
    token = testing::claim_start(port, key, credential);
  }

  testing::HttpReply ipc(const std::string& name, const std::string& body,
                         std::map<std::string, std::string> headers = {}) {
    // emplace leaves a header that is already there, so a caller that passes its own
    // X-Corvetail-Token keeps it and the fixture's token is not used.
    headers.emplace("X-Corvetail-Token", token);
    return http_request(port, "POST", "/ipc/" + name, headers, body);
  }
  // The token travels in the query because a browser's EventSource cannot send headers of the
  // page's choosing.
  std::string events_target(const std::string& nonce) const { return "/events?token=" + token + "&nonce=" + nonce; }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<GrantedPaths> grants = std::make_shared<GrantedPaths>();
  std::shared_ptr<UploadStaging> staging = std::make_shared<UploadStaging>(folder.path() / "staging", grants);
  Runtime runtime{2};
  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  const std::span<const CommandEntry> tables[1] = {system_commands()};
  std::string key = new_launch_key();
  // The test's own page: it took the fixture's start with the key.
  std::string credential = support::new_secret_hex();
  std::unique_ptr<BrowserServer> server;
  std::uint16_t port = 0;
  std::string origin;
  std::string token;
};

TEST_F(BrowserServerTest, ThePageIsServedPackedOrUnpackedUnderThePolicy) {
  // A request that accepts br gets the stored bytes as they are, which is why the body equals
  // kPackedPage. The path "/" is answered with the asset stored as /index.html.
  auto packed = http_request(port, "GET", "/", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.headers["content-encoding"], "br");
  EXPECT_EQ(packed.body, kPackedPage);
  EXPECT_EQ(packed.headers["content-security-policy"], kPolicy);
  EXPECT_EQ(packed.headers["content-type"], "text/html; charset=utf-8");

  // In HTTP q=0 means "not acceptable", so br is named here and yet refused. A plain search for
  // "br" in the header would send packed bytes to a client that cannot read them; the server has
  // to unpack the page instead.
  auto plain = http_request(port, "GET", "/index.html", {{"Accept-Encoding", "gzip, br;q=0"}});
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_EQ(plain.body, kPage);
  EXPECT_EQ(plain.headers["content-security-policy"], kPolicy);

  EXPECT_EQ(http_request(port, "GET", "/assets/missing.js").status, 404);
}

TEST_F(BrowserServerTest, CallsWithoutTheTokenOrFromAnotherOriginAreRefused) {
  // The rows change one thing at a time. The right token in the X-Corvetail-Key header is refused
  // like a wrong one, and the right token with a foreign Origin is refused too, so a call needs
  // both conditions. A missing Origin passes, since clients other than browsers commonly send
  // none.
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    int status;
  } cases[] = {
      {"no token", {}, 403},
      {"a wrong token", {{"X-Corvetail-Token", std::string(64, 'a')}}, 403},
      {"the token cut short", {{"X-Corvetail-Token", token.substr(1)}}, 403},
      {"the launch key for a token", {{"X-Corvetail-Token", key}}, 403},
      {"the launch key the old way", {{"X-Corvetail-Key", key}}, 403},
      {"the token the old way", {{"X-Corvetail-Key", token}}, 403},
      {"another origin", {{"X-Corvetail-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"another port", {{"X-Corvetail-Token", token}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"own origin", {{"X-Corvetail-Token", token}, {"Origin", origin}}, 200},
      {"no origin (not a browser)", {{"X-Corvetail-Token", token}}, 200},
  };
  for (const auto& c : cases) {
    auto reply = http_request(port, "POST", "/ipc/get_app_version", c.headers, "{}");
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "Acceso denegado") << c.what;
    }
  }
  // Both nonces are well formed, 64 hex digits, so the 403 comes from the token and not from the
  // nonce, which would be a 400. The second request shows that the launch key, under a parameter
  // of its own, does not open the stream either.
  EXPECT_EQ(http_request(port, "GET", "/events?token=" + std::string(64, 'b') + "&nonce=" + std::string(64, 'c')).status,
            403);
  EXPECT_EQ(http_request(port, "GET", "/events?key=" + key + "&nonce=" + std::string(64, 'c')).status, 403);
}

// A page of another site in the same browser may load the page's files, and nothing else.
TEST_F(BrowserServerTest, AnotherOriginGetsThePagesFilesAndNothingElse) {
  const std::string nonce(64, 'c');
  const std::string foreign = "http://127.0.0.1:" + std::to_string(port + 1);
  // The refused rows carry what would be accepted without the Origin header: a well-formed nonce,
  // a valid proof of the key, or the page's own token. The Origin alone therefore decides each
  // 403.
  struct Case {
    const char* what;
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
  } cases[] = {
      {"the page", "GET", "/", {}, "", 200},
      {"the page by name", "GET", "/index.html", {}, "", 200},
      {"/hello", "GET", "/hello?nonce=" + nonce, {}, "", 403},
      {"a claim", "POST", "/claim", {}, support::key_claim_body({port, key}, program_start_id(), credential, nonce), 403},
      {"a call", "POST", "/ipc/get_app_version", {{"X-Corvetail-Token", token}}, "{}", 403},
      {"an upload", "POST", "/upload/a.txt", {{"X-Corvetail-Token", token}}, "a", 403},
      {"the stream", "GET", events_target(nonce), {}, "", 403},
  };
  for (const auto& c : cases) {
    // The first name has the right address and the wrong port, which to a browser is another
    // origin. "null" is what browsers send for a page with an opaque origin, such as a sandboxed
    // frame, and it must not be read as "no Origin", which the server lets through.
    for (const auto& named : {foreign, std::string("http://evil.example"), std::string("null")}) {
      auto headers = c.headers;
      headers["Origin"] = named;
      EXPECT_EQ(http_request(port, c.method, c.target, headers, c.body).status, c.status) << c.what << " from " << named;
    }
  }
  // A claim with the key and the same credential can be repeated and answers the same token. Had
  // one of the refused claims above changed who holds the start, this one would fail or answer
  // another token.
  EXPECT_EQ(testing::claim_start(port, key, credential), token) << "the refused claim took nothing from the page";
}

// Anyone may ask for the proofs of a nonce; they prove the key and the page that took the start
// to whoever holds them, and open nothing: only that page's token opens calls, uploads and the
// stream, which proves itself to the page in its first heartbeat.
TEST_F(BrowserServerTest, HelloProvesTheKeyAndThePageAndOnlyThePagesTokenOpensAnything) {
  const auto launch_key = *secret_from_hex(key);
  const auto page = *secret_from_hex(credential);
  const std::string nonce(64, 'c');
  // Proofs are bound to a port and a start as well as to a secret, so the expected values have to
  // be made with the server's own two.
  const PageProofs proofs(port, program_start_id());
  auto hello = http_request(port, "GET", "/hello?nonce=" + nonce);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.headers["cache-control"], "no-store");
  // Compared as parsed JSON, so the order of the keys does not matter. "pages" holds one proof,
  // that of the page that took the start in the fixture's constructor.
  EXPECT_EQ(nlohmann::json::parse(hello.body),
            (nlohmann::json{{"start", program_start_id()},
                            {"key", proofs.key_hello(launch_key, nonce)},
                            {"pages", nlohmann::json::array({proofs.page_hello(page, nonce)})}}));
  // /hello answers without a token, so neither secret may appear in its body, only proofs derived
  // from them.
  EXPECT_EQ(hello.body.find(key), std::string::npos);
  EXPECT_EQ(hello.body.find(credential), std::string::npos);
  struct Refused {
    const char* what;
    std::string target;
    std::map<std::string, std::string> headers;
    int status;
  };
  // The nonce with a line break is 61 digits and the three characters of "%0A", 64 as written but
  // 62 once decoded: neither its length as sent nor a look at its visible digits is enough to
  // accept it. The two stream rows carry the right token, so their 400 is about the nonce.
  const Refused refused[] = {
      {"no nonce", "/hello", {}, 400},
      {"a short nonce", "/hello?nonce=" + nonce.substr(1), {}, 400},
      {"a nonce with a line break", "/hello?nonce=" + nonce.substr(3) + "%0A", {}, 400},
      {"another origin", "/hello?nonce=" + nonce, {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"a stream with a malformed nonce", "/events?token=" + token + "&nonce=xyz", {}, 400},
      {"a stream without a nonce", "/events?token=" + token, {}, 400},
  };
  for (const auto& c : refused) EXPECT_EQ(http_request(port, "GET", c.target, c.headers).status, c.status) << c.what;

  struct Offered {
    const char* what;
    std::string token;
    int status;
  };
  // Of these values one opens anything: the calls token of this page, for this port and this
  // start. The hello's and the stream's proofs come from the same secrets but serve another
  // purpose, so what the server sends out as proof cannot be given back as a token. The rows with
  // another start or port keep the right credential and still fail.
  const Offered offered[] = {
      {"the page's token", token, 200},
      {"the launch key", key, 403},
      {"a token made with the launch key", proofs.calls(launch_key), 403},
      {"the page's credential", credential, 403},
      {"the page's token of another start", PageProofs(port, std::string(64, 'd')).calls(page), 403},
      {"the page's token of another port", PageProofs(port + 1, program_start_id()).calls(page), 403},
      {"the hello's proof", proofs.key_hello(launch_key, nonce), 403},
      {"the stream's proof", proofs.stream(page, nonce), 403},
  };
  for (const auto& c : offered) {
    EXPECT_EQ(http_request(port, "POST", "/ipc/get_app_version", {{"X-Corvetail-Token", c.token}}, "{}").status, c.status)
        << c.what;
    EXPECT_EQ(http_request(port, "POST", "/upload/a.txt", {{"X-Corvetail-Token", c.token}}, "a").status, c.status)
        << c.what;
    // An accepted stream stays open, so it is read as far as the end of its first JSON frame;
    // waiting for a complete reply would not end. A refused one is an ordinary reply with a length
    // and is read whole.
    testing::LoopbackHttpClient stream(port);
    stream.send("GET /events?token=" + c.token + "&nonce=" + nonce + " HTTP/1.1\r\nHost: x\r\n\r\n");
    if (c.status == 200) {
      const auto opened = stream.read_until("}\n\n");
      EXPECT_NE(opened.find("200 OK"), std::string::npos) << opened;
      EXPECT_EQ(first_beat_of(opened), stream_beat(port, credential, nonce)) << opened;
    } else {
      EXPECT_EQ(stream.read_reply().status, c.status) << c.what;
    }
  }
}

// The fixture's start has no account: its claim answers no page secret and follows nobody, and
// it stays the first page's.
TEST_F(BrowserServerTest, AStartIsTakenByItsFirstClaimAndRefusedToAnyOther) {
  const std::string nonce(64, 'e');
  const auto page = *secret_from_hex(credential);
  const PageProofs proofs(port, program_start_id());
  const auto claim = [&](const std::string& body) {
    return http_request(port, "POST", "/claim", {{"Content-Type", "application/json"}}, body);
  };
  // The page that holds the start proves its credential and needs no launch key. The answer's
  // proof covers the nonce, the secret and the follows flag; without an account these are the
  // nonce sent here, an empty text and false, and a change in any of them would give another
  // proof.
  const auto again = claim(nlohmann::json{{"nonce", nonce}, {"page", proofs.page_claim(page)}}.dump());
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.headers.at("cache-control"), "no-store");
  EXPECT_EQ(nlohmann::json::parse(again.body),
            (nlohmann::json{{"follows", false}, {"proof", proofs.claimed(page, nonce, "", false)}}));

  const auto other = support::new_secret_hex();
  // The order of the checks shows in the statuses. A valid proof of the key with a new credential
  // gets 409, as the start is taken. The same new credential behind a false proof gets 403, so a
  // caller without the key does not learn from the claim that the start has an owner. Bodies that
  // cannot be read as a claim get 400.
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"another page with the key", support::key_claim_body({port, key}, program_start_id(), other, nonce), 409},
      {"a made-up key proof", nlohmann::json{{"nonce", nonce}, {"key", std::string(64, 'a')}, {"credential", other}}.dump(), 403},
      {"the key itself", nlohmann::json{{"nonce", nonce}, {"key", key}, {"credential", other}}.dump(), 403},
      {"a page nobody knows", nlohmann::json{{"nonce", nonce}, {"page", proofs.page_claim(*secret_from_hex(other))}}.dump(),
       403},
      {"no nonce", nlohmann::json{{"page", proofs.page_claim(page)}}.dump(), 400},
      {"a body that is no JSON", "{", 400},
  };
  for (const auto& c : cases) {
    const auto answer = claim(c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 409) {
      EXPECT_EQ(answer.body, "Otra página tomó ya este arranque del programa");
    }
  }
  EXPECT_EQ(http_request(port, "GET", "/claim").status, 405);
  EXPECT_EQ(http_request(port, "POST", "/ipc/get_app_version", {{"X-Corvetail-Token", testing::claim_start(port, key, credential)}}, "{}")
                .status,
            200)
      << "the first page claims again with the key, and calls";
}

namespace {

// A port free at this moment: bound and let go, never listened on.
std::uint16_t free_port() {
  // Binding to port 0 makes the system choose. The number has to be known before the server
  // starts, because the followed page is stored under it first, so starting the server itself on
  // port 0 would not do here. The socket closes on return, which lets the server bind the same
  // port.
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  probe.open(asio::ip::tcp::v4());
  probe.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

}  // namespace

// With an account a claim answers the port's page secret, and a start follows the page its port
// followed from the last start: that page claims it with its credential alone. Another page's
// claim is refused and the page that took the start hears on its stream that it is followed no
// further; a stand-in port follows nobody.
TEST_F(BrowserServerTest, WithAnAccountTheFollowedPageMeetsTheStartAndHearsWhenContested) {
  const auto protection = std::make_shared<core::DataProtection>(folder.path() / "keys");
  const auto data = folder.path() / "data";
  std::filesystem::create_directories(data);
  // A fixed account secret lets the test derive the port secrets it expects in the answers to the
  // claims.
  SecretBytes secret{};
  secret.fill(7);
  const auto followed = support::new_secret_hex();
  const auto account_server = [&](std::uint16_t at, bool stand_in) {
    FollowedPages::open(data, protection).keep(at, secret_from_hex(followed));
    auto started =
        BrowserServer::start(runtime.io(),
                             {at, new_launch_key(), kAssets, kPolicy, timers, nullptr,
                              PageAccount{secret, data, protection}, stand_in},
                             [](Invocation&) { return false; });
    // A failed start is reported here and gives null, which the callers check with ASSERT_TRUE
    // before they use the server.
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  };
  const std::string nonce(64, 'e');
  // Sends the proof made with the credential and neither the credential nor a proof of the launch
  // key, so it succeeds just for a page the server already knows.
  const auto page_claim = [&](std::uint16_t at, const std::string& credential_hex) {
    return http_request(at, "POST", "/claim", {},
                        nlohmann::json{{"nonce", nonce},
                                       {"page", PageProofs(at, program_start_id()).page_claim(*secret_from_hex(credential_hex))}}
                            .dump());
  };

  const auto at = free_port();
  auto followed_server = account_server(at, false);
  ASSERT_TRUE(followed_server);
  const PageProofs proofs(at, program_start_id());
  const auto page = *secret_from_hex(followed);
  // Nobody has claimed this start yet, and the hello already lists a proof for the followed page:
  // it comes from what was stored, not from a claim.
  const auto hello = nlohmann::json::parse(http_request(at, "GET", "/hello?nonce=" + nonce).body);
  EXPECT_EQ(hello["pages"], nlohmann::json::array({proofs.page_hello(page, nonce)}));
  const auto met = page_claim(at, followed);
  ASSERT_EQ(met.status, 200) << met.body;
  const auto port_secret = hex_of(proofs.port_secret(secret));
  // With an account the answer also carries the secret of this port, derived from the account's
  // secret, and the proof covers that secret together with follows being true.
  EXPECT_EQ(nlohmann::json::parse(met.body),
            (nlohmann::json{{"secret", port_secret}, {"follows", true}, {"proof", proofs.claimed(page, nonce, port_secret, true)}}));
  const auto followed_token = proofs.calls(page);
  EXPECT_EQ(http_request(at, "POST", "/ipc/get_app_version", {{"X-Corvetail-Token", followed_token}}, "{}").status, 404)
      << "calls reach the handler (which knows no command here)";

  // The stream is opened, and its first heartbeat read, before the contested claim is made: the
  // page is told over a stream that is already open, so a later one could miss the event.
  testing::LoopbackHttpClient stream(at);
  stream.send("GET /events?token=" + followed_token + "&nonce=" + nonce + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(first_beat_of(stream.read_until("}\n\n")), stream_beat(at, followed, nonce));
  // This claim proves the launch key but brings a new credential. It is refused with 409, and yet
  // it has an effect, which the checks after it look at.
  const auto contested = support::claim_with_key({at, followed_server->key()}, support::new_secret_hex(),
                                                 testing::page_requests(at));
  ASSERT_FALSE(contested);
  EXPECT_EQ(contested.error(), "/claim answered 409: Otra página tomó ya este arranque del programa");
  EXPECT_NE(stream.read_until("event: page-unfollowed\ndata: {}\n\n").find("event: page-unfollowed\ndata: {}\n\n"),
            std::string::npos);
  // The followed page keeps the start, as its claim is still answered, but follows has gone from
  // true to false. The stored credential of the port is gone as well, read here through a
  // FollowedPages opened anew on the same folder.
  EXPECT_EQ(nlohmann::json::parse(page_claim(at, followed).body)["follows"], false);
  EXPECT_FALSE(FollowedPages::open(data, protection).credential(at)) << "the next start follows nobody";
  followed_server->stop();

  auto stand_in = account_server(free_port(), true);
  ASSERT_TRUE(stand_in);
  EXPECT_EQ(nlohmann::json::parse(http_request(stand_in->port(), "GET", "/hello?nonce=" + nonce).body)["pages"],
            nlohmann::json::array());
  EXPECT_EQ(page_claim(stand_in->port(), followed).status, 403);
  const auto taken = support::claim_with_key({stand_in->port(), stand_in->key()}, followed, testing::page_requests(stand_in->port()));
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->answer["follows"], false);
  EXPECT_EQ(taken->answer["secret"], hex_of(PageProofs(stand_in->port(), program_start_id()).port_secret(secret)));
}

TEST_F(BrowserServerTest, CommandsAnswerJsonFailuresAsTextAndUnknownNamesAsNotFound) {
  // An empty body counts as a call without arguments. That differs from a malformed one: further
  // down the same command with "{not json" gets 400, although it needs no arguments.
  auto version = ipc("get_app_version", "");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.headers["content-type"], "application/json");
  EXPECT_EQ(version.body, "\"" + std::string(build_id()) + "\"");

  // The body is valid JSON without the required argument, whose name is itself "key"; hence the
  // word twice in the message. Failures are plain text, while results are JSON.
  auto missing = ipc("get_config_value", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body, "command get_config_value missing required key key");

  auto unknown = ipc("List_groups", "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Command List_groups not found");

  EXPECT_EQ(ipc("get_app_version", "{not json").status, 400);
  // The opener refuses a file address with 400 in place of handing it to the system. The two
  // plugin calls below differ too: one that is served but has nothing to report answers null, and
  // one nobody serves answers 404 like an unknown command.
  EXPECT_EQ(ipc("plugin:opener:open_url", R"({"url":"file:///etc/passwd"})").status, 400);
  EXPECT_EQ(ipc("plugin:updater:check", "{}").body, "null");
  EXPECT_EQ(ipc("plugin:nothing:here", "{}").status, 404);
}

TEST_F(BrowserServerTest, OneConnectionCarriesSeveralCalls) {
  testing::LoopbackHttpClient client(port);
  // HTTP/1.1 keeps a connection open by default. The length of 2 covers exactly the "{}", so the
  // next byte starts the second request; a wrong length here would shift the boundary between the
  // two.
  const std::string call = "POST /ipc/get_mobile_app_state HTTP/1.1\r\nHost: x\r\nX-Corvetail-Token: " + token +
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
  const std::string nonce(64, 'f');
  client.send("GET " + events_target(nonce) + " HTTP/1.1\r\nHost: x\r\nOrigin: " + origin + "\r\n\r\n");
  // A line that begins with a colon is a comment in an event stream and pages ignore it. The test
  // waits for it before it emits, so that the stream is open when the events are sent.
  auto head = client.read_until(": connected\n\n");
  ASSERT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  server->events()->emit("peers-changed", "3");
  server->events()->emit("groups-changed", R"("invitation")");
  // Reading up to the second event also collects the first, which was emitted earlier and so
  // stands before it on the stream.
  auto stream = client.read_until("event: groups-changed\ndata: \"invitation\"\n\n");
  // The head and the heartbeat leave in one write: the first read may hold both.
  const auto opened = head + stream;
  EXPECT_NE(opened.find(": connected\n\nevent: program-alive\ndata: " + stream_beat(port, credential, nonce) + "\n\n"),
            std::string::npos)
      << "a stream opens with the heartbeat, so a page meets a new start at once: " << opened;
  EXPECT_NE(stream.find("event: peers-changed\ndata: 3\n\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("event: groups-changed\ndata: \"invitation\"\n\n"), std::string::npos) << stream;
}

TEST_F(BrowserServerTest, RequestsAreRefusedOnTheirHeadBeforeTheirBodyIsRead) {
  // None of these bodies is ever sent: an answer proves the server did not wait for it.
  struct Case {
    // The statuses show what is judged first. Without a valid token or with a foreign Origin a 60
    // MB call gets 403, not 413, and a call by GET gets 405 though it has no token. With the
    // token, the size counts: 413, also for a chunked body, which announces no length to judge. A
    // head that states the length twice, or both length and chunked, gets 400 even when the values
    // agree, since the end of such a body is ambiguous.
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"tokenless 60 MB call", "POST /ipc/get_app_version HTTP/1.1\r\nContent-Length: 60000000\r\n", 403},
      {"60 MB call with the launch key",
       "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + key + "\r\nContent-Length: 60000000\r\n", 403},
      {"a claim over its cap", "POST /claim HTTP/1.1\r\nContent-Length: 1025\r\n", 413},
      {"a claim by GET", "GET /claim HTTP/1.1\r\n", 405},
      {"60 MB call from another origin",
       "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + token +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 60000000\r\n",
       403},
      {"ordinary command over its cap",
       "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + token + "\r\nContent-Length: 2000000\r\n", 413},
      {"a call by GET", "GET /ipc/get_app_version HTTP/1.1\r\nContent-Length: 60000000\r\n", 405},
      {"a body on a page request", "GET / HTTP/1.1\r\nContent-Length: 1000\r\n", 413},
      {"chunked call", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + token +
                           "\r\nTransfer-Encoding: chunked\r\n", 413},
      {"two lengths", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + token +
                          "\r\nContent-Length: 2\r\nContent-Length: 40\r\n", 400},
      {"the same length twice", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + token +
                                    "\r\nContent-Length: 2\r\nContent-Length: 2\r\n", 400},
      {"length and chunked", "POST /ipc/get_app_version HTTP/1.1\r\nX-Corvetail-Token: " + token +
                                 "\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n", 400},
  };
  for (const auto& c : cases) {
    testing::LoopbackHttpClient client(port);
    // The rows leave out the Host line and the blank line that ends a head. Both are added here,
    // so the server gets a complete head and then nothing more.
    client.send(c.head + "Host: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(client.read_reply().status, c.status) << c.what;
    // After a refusal the connection has to close: bytes of an announced body that still arrived
    // would otherwise be read as the start of the next request.
    EXPECT_TRUE(client.closed_within(5000)) << c.what;
  }
  // A file above the largest send is the user's mistake, told in the send's own sentence.
  testing::LoopbackHttpClient client(port);
  // The head announces one byte more than the limit and no byte follows, so the refusal is tested
  // without making a file of that size.
  client.send("POST /upload/pelicula.mp4 HTTP/1.1\r\nX-Corvetail-Token: " + token + "\r\nContent-Length: " +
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
  // The first body holds 2,000,000 letters and its JSON around them, more than the length that
  // get_app_version was refused for above, so the cap depends on the command. The status is
  // otherwise left open: 403 is excluded so that a refused token cannot pass for an accepted size.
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
  const auto answer = http_request(port, "POST", "/upload/travesia.mp4", {{"X-Corvetail-Token", token}}, video);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The answer names the staged file. Its full size shows that nothing was cut at the cap, and the
  // grant shows up in the same GrantedPaths object that the fixture gave to the staging.
  const auto path = nlohmann::json::parse(answer.body).at("path").get<std::string>();
  EXPECT_EQ(std::filesystem::file_size(path), video.size());
  EXPECT_TRUE(grants->is_granted(path));
}

namespace {

// A bare socket: the flood below must not spend descriptors on an event loop per connection.
int raw_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The address and port go in network byte order. On loopback the connect finishes once the system
// has queued the connection at the listening socket, so the flood does not wait for the server to
// accept each one.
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
  // The ten seconds start afresh before each chunk. The loop also ends when the peer closes (recv
  // gives 0) or on an error, and what had arrived by then is returned, so a caller sees a partial
  // reply rather than nothing.
  while (::poll(&watched, 1, 10'000) == 1) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    received.append(chunk, static_cast<std::size_t>(got));
  }
  return received;
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  // The iterator holds a descriptor of its own on this folder while it counts, so 20 open
  // descriptors are counted as 21.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Lowers this process's descriptor limit for one scope and puts it back after.
class DescriptorLimit {
 public:
  // Lowers the soft limit and leaves the hard one as it was, which lets the destructor raise the
  // soft limit again without privileges. When the system refuses the change, ok() stays false and
  // the limit is as before.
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
  // Of the 400 further descriptors this test's own sockets take 251, which leaves the server about
  // 150 for its side of 251 connections. To answer the real request it has to let go of half-sent
  // ones. The limit is an object of this scope, so it is put back even when an assertion leaves
  // the test early.
  DescriptorLimit limit(open_descriptors() + 400);
  ASSERT_TRUE(limit.ok()) << "the descriptor limit cannot be lowered";
  const int real = raw_socket();  // made before the flood; it connects after it
  ASSERT_GE(real, 0);
  // The blank line that ends a head is missing, so each of these connections leaves the server
  // waiting for more.
  const std::string half = "GET / HTTP/1.1\r\nHost: x\r\n";
  std::vector<int> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    const int fd = raw_socket();
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
    ASSERT_TRUE(raw_connect(fd, port)) << i;
    // MSG_NOSIGNAL turns a send on a connection the server has already closed into an error that
    // the assertion reports; without it SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size())) << i;
  }
  ASSERT_TRUE(raw_connect(real, port));
  // "Connection: close" makes the server close after its reply, which ends raw_read_all at once;
  // on a connection kept open it would wait out its ten seconds.
  const std::string call = "POST /ipc/get_app_version HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Corvetail-Token: " +
                           token + "\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_EQ(::send(real, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
  const std::string reply = raw_read_all(real);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply;
  ::close(real);
  for (int fd : flood) ::close(fd);
}

TEST_F(BrowserServerTest, ConnectionsIdleTooLongAreClosedButEventStreamsStay) {
  // Three connections age together: an open event stream, a head that was never finished, and one
  // that was answered and then left idle. The last two must close and the stream must outlive
  // them.
  testing::LoopbackHttpClient stream(port);
  stream.send("GET " + events_target(std::string(64, 'a')) + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(stream.read_until(": connected\n\n").find("200 OK"), std::string::npos);
  testing::LoopbackHttpClient half_sent(port);
  half_sent.send("GET / HTTP/1.1\r\nHost: x\r\n");
  testing::LoopbackHttpClient kept_alive(port);
  kept_alive.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(kept_alive.read_reply().status, 200);

  // Before the idle limit nothing closes.
  timers->advance(std::chrono::seconds(20));
  // The 200 here are real milliseconds, while the idle limit runs on the manual timers, which
  // stand at 20 seconds. The wait gives the server time to close the connection if it were going
  // to.
  EXPECT_FALSE(half_sent.closed_within(200));
  // Time moves in steps, so a connection the server has not yet seen still ages past the limit.
  bool half_closed = false;
  bool idle_closed = false;
  // At most 20 steps of 10 seconds, so up to 200 seconds more on the manual timers. Each flag
  // keeps its value once set and spares further waits on that connection, and the loop ends as
  // soon as both are set.
  for (int step = 0; step < 20 && !(half_closed && idle_closed); ++step) {
    timers->advance(std::chrono::seconds(10));
    half_closed = half_closed || half_sent.closed_within(100);
    idle_closed = idle_closed || kept_alive.closed_within(100);
  }
  EXPECT_TRUE(half_closed);
  EXPECT_TRUE(idle_closed);

  // The stream has lived through the same steps as the two closed connections and still delivers
  // an event.
  server->events()->emit("peers-changed", "7");
  EXPECT_NE(stream.read_until("data: 7\n\n").find("event: peers-changed\ndata: 7\n\n"), std::string::npos);
}

TEST(LaunchKey, IsSixtyFourLowerHexDigitsNewEachTime) {
  auto first = new_launch_key();
  EXPECT_EQ(first.size(), 64u);
  // npos means that no character lies outside the set, so a capital A to F would fail here as
  // well.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_launch_key());
  EXPECT_TRUE(secret_from_hex(first)) << "the 32 bytes the proofs are keyed with";
}

}  // namespace
}  // namespace corvetail::app
