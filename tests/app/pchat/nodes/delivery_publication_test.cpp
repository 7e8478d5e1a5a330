// The own delivery record published on the nodes that offer an inbox, the four settings that
// remember it, and the rule that decides when it must go out again.
#include "app/pchat/nodes/delivery_publication.hpp"

#include <gtest/gtest.h>

#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// The health answer that makes a node count as one that offers an inbox.
constexpr std::string_view kInbox = R"({"inbox":true,"status":"ok"})";

class DeliveryPublicationTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  // Polls the publication once. The test nodes answer without waiting, so it must finish in that
  // poll; if it does not, the test fails and gets the error "waits" instead of hanging.
  PublishResult publish() {
    auto publishing = publish_delivery_record(service);
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = publishing.poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.is_ready() ? polled.take() : PublishResult{tl::unexpected(std::string("waits"))};
  }
  std::optional<std::string> setting(std::string_view key) { return core::get_config(*store, key).value(); }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(core::set_config(*store, key, value)); }
  // Leaves out the health questions, which go through the same list of calls, and keeps the order
  // in which the records were sent.
  std::vector<std::pair<std::string, NodeRequest>> puts() const {
    std::vector<std::pair<std::string, NodeRequest>> found;
    for (const auto& call : nodes.calls) {
      if (call.second.method == NodeMethod::Put) found.push_back(call);
    }
    return found;
  }
  p2p::testing::LogCapture log;
};

TEST_F(DeliveryPublicationTest, OneAcceptingNodeIsEnoughAndTheSettingsNameOnlyTheNodesThatTookIt) {
  set("pchat:epoch", "3");
  // Listed backwards, so that the sorted order in the stored setting cannot come from the order of
  // the relays.
  env->relays = {"http://e", "http://d", "http://c", "http://b", "http://a"};
  // A node's answers are used up in turn: this one feeds the inbox probe and the next one its PUT.
  // A node without a second answer is silent to the PUT.
  for (const auto& node : env->relays) nodes.answer(node, 200, std::string(kInbox));
  nodes.answer("http://e", 201, R"({"ok":true})");
  nodes.answer("http://d", 500);
  nodes.answer("http://c", 403);
  nodes.answer("http://a", 201);  // b stays silent
  ASSERT_EQ(publish(), PublishResult(2));

  const auto keys = service->current_inbox_keys();
  ASSERT_EQ(puts().size(), 5u);
  // The nodes that refused or stayed silent were sent the record too, each one sealed for the own
  // inbox and with the epoch from the settings.
  for (const auto& [node, request] : puts()) {
    EXPECT_EQ(request.path, "/inbox/" + keys->inbox.address + "/delivery");
    // The address stands in the path as base64url text, but opening the record takes its raw
    // bytes.
    const auto opened = core::open_delivery_record(request.body, base64url_decode(keys->inbox.address).value(),
                                                   core::kem_hash(keys->kem.public_key()));
    ASSERT_TRUE(opened) << node;
    EXPECT_EQ(opened->epoch, 3u);
    EXPECT_EQ(opened->ts, static_cast<std::uint64_t>(env->now));
    EXPECT_EQ(opened->peer, p2p::PeerId::from_public_key(env->identity.public_key()).to_bytes());
  }
  EXPECT_EQ(setting("pchat:delivery_published_at"), std::to_string(env->now));
  EXPECT_EQ(setting("pchat:delivery_published_epoch"), "3");
  EXPECT_EQ(setting("pchat:delivery_format"), "2");
  EXPECT_EQ(setting("pchat:delivery_nodes"), R"({"epoch":3,"nodes":["http://a","http://e"]})") << "sorted";
  EXPECT_EQ(log.lines_with("registro de entrega publicado en 2 de 5 nodos (época 3)").size(), 1u);
}

TEST_F(DeliveryPublicationTest, WithoutAnInboxNodeOrAnAcceptingOneNothingIsWritten) {
  // Having no node to ask and being refused by all of them give different sentences; here nothing
  // is sent at all.
  EXPECT_EQ(publish(), PublishResult(tl::unexpected(std::string(
                           "No hay nodos disponibles para publicar tu buzón. Inténtalo en unos minutos."))));
  EXPECT_TRUE(puts().empty());

  env->relays = {"http://a", "http://b"};
  for (const auto& node : env->relays) nodes.answer(node, 200, std::string(kInbox));
  nodes.answer("http://a", 409);
  nodes.answer("http://b", 500);
  EXPECT_EQ(publish(), PublishResult(tl::unexpected(std::string("No se pudo publicar tu buzón. Inténtalo en unos minutos."))));
  EXPECT_EQ(log.lines_with("ningún nodo aceptó el registro de entrega (2 probados)").size(), 1u);
  // A failed try must leave no trace in the settings, or the record would later pass for
  // published.
  for (const auto* key : {"pchat:delivery_published_at", "pchat:delivery_published_epoch", "pchat:delivery_format",
                          "pchat:delivery_nodes"}) {
    EXPECT_FALSE(setting(key)) << key;
  }
}

// Each case sets the four settings and the nodes that now offer an inbox, then asks only for the
// decision; nothing is published.
TEST_F(DeliveryPublicationTest, TheRecordGoesOutAgainWhenItsSettingsEpochAgeOrNodesSaySo) {
  struct Case {
    std::string what;
    std::string published_at;
    std::string format;
    std::string epoch;
    std::string stored_nodes;
    std::vector<std::string> fresh;
    bool again;
  };
  // Turns an age in seconds into the stored time: at(700) is 700 seconds ago, and a negative age
  // lies in the future.
  const auto at = [&](std::int64_t age) { return std::to_string(env->now - age); };
  const std::string a = R"({"epoch":0,"nodes":["http://a"]})";
  const std::string ab = R"({"epoch":0,"nodes":["http://a","http://b"]})";
  // The time may have blanks around it, but the format must be exactly "2". A missing time,
  // another format or another epoch decides at once, even at 100 seconds. Otherwise a node not yet
  // published to counts only past 600 seconds, and age alone only past 1,728,000 (20 days of
  // 86,400). Both limits are exclusive: 600 waits, 601 goes out. A node list stored for another
  // epoch counts as no list, and without a fresh node the record stays as it is.
  const std::vector<Case> cases = {
      {"never published", "", "2", "0", ab, {"http://a"}, true},
      {"a time in letters", "abc", "2", "0", ab, {"http://a"}, true},
      {"a time with blanks", " " + at(700) + " ", "2", "0", ab, {"http://a"}, false},
      {"format 1", at(700), "1", "0", ab, {"http://a"}, true},
      {"format with a blank", at(700), " 2", "0", ab, {"http://a"}, true},
      {"another epoch", at(100), "2", "1", ab, {"http://a"}, true},
      {"600 s, a new node", at(600), "2", "0", a, {"http://c"}, false},
      {"601 s, a new node", at(601), "2", "0", a, {"http://c"}, true},
      {"a clock set back", at(-5000), "2", "0", a, {"http://c"}, false},
      {"20 days, same nodes", at(1'728'000), "2", "0", a, {"http://a"}, false},
      {"20 days and a second", at(1'728'001), "2", "0", a, {"http://a"}, true},
      {"nodes of another epoch", at(700), "2", "0", R"({"epoch":4,"nodes":["http://a"]})", {"http://a"}, true},
      {"a published node gone", at(700), "2", "0", ab, {"http://a"}, false},
      {"a fresh node not published", at(700), "2", "0", a, {"http://a", "http://c"}, true},
      {"no fresh node at all", at(1'000'000), "2", "0", a, {}, false},
  };
  for (const auto& [what, published_at, format, epoch, stored_nodes, fresh, again] : cases) {
    // An empty time writes nothing, and settings last from case to case. So the case that was
    // never published has to stay first, before any time is stored.
    if (!published_at.empty()) set("pchat:delivery_published_at", published_at);
    set("pchat:delivery_format", format);
    set("pchat:delivery_published_epoch", epoch);
    set("pchat:delivery_nodes", stored_nodes);
    service->forget_down_nodes();
    env->relays = fresh;
    // Marked by hand at the present time, so the decision knows these nodes without a probe.
    for (const auto& node : fresh) service->mark_node_inbox(node, true);
    EXPECT_EQ(delivery_needs_republish(*service), again) << what;
  }
}

}  // namespace
}  // namespace corvetail::app::pchat
