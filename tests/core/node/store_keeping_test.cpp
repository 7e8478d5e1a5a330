// The inbox node's keeping service, through both of its carriers: every request goes once as
// the store protocol carries it (encoded, decoded, answered, the answer encoded and read back
// as the client's transport reads it) and once as an HTTP request of the same form, each to a
// node of its own; both nodes must answer alike, and as the rules say.
#include "core/node/store_keeping.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "core/node/key_address.hpp"
#include "core/node/store_client.hpp"
#include "core/node/store_http.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "core/store/sqlite/statement.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/core/node/store_requests.hpp"
#include "tests/core/node/store_wire_vectors.hpp"
#include "tests/core/platform/small_disk.hpp"

namespace corvetail::core {
namespace {

using namespace store_wire;
using testing::signed_op;

// The fixed time that requests are signed at and hand-set node clocks start from. Some expected
// bodies spell it out as digits, 1700000000 and 1700000001, so changing this value means changing
// those strings too.
constexpr std::uint64_t kNow = 1'700'000'000;
constexpr std::uint64_t kDay = 86'400;
const std::string kPeerId = "12D3KooWInboxNodeUnderTest";

// The bytes of the text without a closing NUL, since the literal arrives as a string_view. Budgets
// below count on this: "junk" and "mine" are 4 bytes each, which is what `row_cost(4)` is asked
// for.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string body_text(const HttpShapedAnswer& answer) { return std::string(answer.body.begin(), answer.body.end()); }

/// The answer with every item id (checked to be 32 lower-case hex digits) written as "<id>",
/// since each node draws its own ids.
HttpShapedAnswer without_ids(HttpShapedAnswer answer) {
  // Many good answers have an empty body, such as the 200 to a write, and `json::parse` throws on
  // empty input.
  if (answer.body.empty()) return answer;
  auto json = nlohmann::json::parse(body_text(answer));
  const auto mask = [](nlohmann::json& holder) {
    if (!holder.contains("id")) return;
    const std::string id = holder["id"];
    // These have to be EXPECT: the fatal ASSERT forms return without a value and don't compile in
    // a lambda or function that is used for its result, or they would leave only the lambda.
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    holder["id"] = "<id>";
  };
  mask(json);
  if (json.contains("items")) {
    for (auto& item : json["items"]) mask(item);
  }
  // The comparison is made on this re-serialised text, in which the library sorts an object's keys
  // and writes no spaces. Expected bodies must therefore be in the same form: "error" before "ts",
  // "blob" before "id" before "ts". A node's own key order and spacing are not compared in steps
  // that go through here.
  const std::string text = json.dump();
  answer.body.assign(text.begin(), text.end());
  return answer;
}

/// A keeping node reached through one carrier.
class Carrier {
 public:
  // Takes over the records, so two carriers can't share a node: each test that compares them has
  // to open one set of records per carrier.
  Carrier(std::unique_ptr<KeptRecords> records, KeepingLimits limits) : keeper_(std::move(records), limits) {}
  virtual ~Carrier() = default;

  // Sends one operation and gives the answer in its HTTP shape, which is what makes the two
  // carriers comparable. An operation whose reply is no `Answer` comes back from the store
  // protocol's side with status 0.
  virtual HttpShapedAnswer ask(const StoreOp& op) = 0;
  virtual std::string name() const = 0;

  /// The item ids this node gave, in order.
  std::vector<std::string> ids;
  /// What the node changed or expired, one entry per served request.
  std::vector<std::optional<KeptChange>> changes;
  std::uint64_t expired = 0;
  // Two clocks that tests move by hand and independently. `unix_seconds` is held against signing
  // times and dates what is kept; `monotonic` refills the request buckets. Moving one leaves the
  // other standing, so a test can refill buckets without ageing records.
  ServeTime time{kNow, p2p::Instant{}};

 protected:
  // The one way to the keeper for both carriers. The requester's address is the same for each
  // call, so everything sent through one carrier draws on one requester's budget. An id is noted
  // just when the answer has one, which lets later steps name an item by its place in `ids`; ids
  // of items deleted since stay in the list.
  StoreReply serve(const StoreOp& op) {
    auto served = keeper_.serve(op, "203.0.113.7", time);
    changes.push_back(served.change);
    expired += served.expired;
    if (auto* answer = std::get_if<Answer>(&served.reply); answer && answer->id) ids.push_back(*answer->id);
    return served.reply;
  }

 private:
  StoreKeeper keeper_;
};

/// The store protocol: the request and the reply cross as bytes, and an `Answer` is read the
/// way the client's transport reads it.
class P2pCarrier final : public Carrier {
 public:
  using Carrier::Carrier;
  std::string name() const override { return "p2p"; }
  HttpShapedAnswer ask(const StoreOp& op) override {
    // The node is given the decoded request, not `op` itself, so a field that the encoding lost or
    // changed shows up in the node's answer.
    auto request = decode_store_request(*encode_store_request(op));
    EXPECT_TRUE(request) << request.error().message;
    auto reply = decode_store_response(*encode_store_response(serve(*request)));
    EXPECT_TRUE(reply) << reply.error().message;
    auto* answer = std::get_if<Answer>(&*reply);
    // Status 0 is no HTTP status, so this can't be equal to an expected answer, and a step that
    // gets the wrong kind of reply fails its comparison.
    if (answer == nullptr) return HttpShapedAnswer{0, {}, bytes("not an answer")};
    return store_answer_to_json(*answer, *request);
  }
  // Gives the reply as the variant it is, for replies that `ask` would turn into status 0. The
  // request goes to the node directly; just the reply crosses as bytes.
  StoreReply raw(const StoreOp& op) { return *decode_store_response(*encode_store_response(serve(op))); }
};

/// HTTP: the operation's request form with the headers a client adds beside it.
class HttpCarrier final : public Carrier {
 public:
  using Carrier::Carrier;
  std::string name() const override { return "http"; }
  // The form is dereferenced unchecked, so `op` must be one that has an HTTP request form. Tests
  // that want a route or a malformed request call `request` themselves.
  HttpShapedAnswer ask(const StoreOp& op) override {
    const auto form = *store_op_request_form(op);
    return request(form.method, form.path, form.headers, form.body);
  }
  // Goes through the two stages of an HTTP request: first the head, judged by method, target and
  // body length alone, then the operation read from headers and body. A refusal at either stage
  // returns before `serve`, so the keeper doesn't see the request and `ids` and `changes` gain no
  // entry. The headers come by value because more are added to them here.
  HttpShapedAnswer request(const std::string& method, const std::string& target, Headers headers, const Bytes& body) {
    auto head = store_http_head(method, target, body.size());
    if (auto* refused = std::get_if<HttpShapedAnswer>(&head)) return *refused;
    EXPECT_EQ(std::get<std::size_t>(head), body.size());
    // The client's ordinary headers go on both sides of the operation's own, so the credentials
    // have to be found by name among others and not by position.
    headers.insert(headers.begin(), {"Host", "192.0.2.1:8080"});
    headers.push_back({"Accept", "*/*"});
    headers.push_back({"Content-Length", std::to_string(body.size())});
    auto op = store_http_operation(method, target, headers, body);
    if (auto* refused = std::get_if<HttpShapedAnswer>(&op)) return *refused;
    const auto& operation = std::get<StoreOp>(op);
    return store_http_answer(serve(operation), operation, kPeerId);
  }
};

// Fresh keys for each test. The addresses are computed from the keys by default member
// initialisers, which run in declaration order, so the keypairs must stay declared above `inbox`
// and `others`. An inbox or index address is the hash of its owner's public key, which is how the
// node can tell the owner from another signer; a slot's name has no such tie to a key.
struct Keys {
  p2p::Keypair owner = p2p::Keypair::generate_ed25519();  // of the inbox and the index
  p2p::Keypair other = p2p::Keypair::generate_ed25519();
  p2p::Keypair slot_owner = p2p::Keypair::generate_ed25519();
  p2p::Keypair slot_other = p2p::Keypair::generate_ed25519();
  std::string inbox = sha256_base64_of_key(owner.public_key().ed25519_bytes());
  std::string others = sha256_base64_of_key(other.public_key().ed25519_bytes());
  std::string slot = "slot_slot_slot_slot_slot_slot_sl";
};

// One request and the whole answer it must get. The operation is a function and not a value
// because a deletion needs an id that exists only once earlier steps have run. `headers` is
// compared as well: left empty, it demands an answer without headers, so the throttled steps have
// to name their `retry-after`.
struct Step {
  const char* what;
  std::function<StoreOp(const Carrier&)> op;  // given the carrier, for the ids its node drew
  std::uint16_t status;
  std::string body;  // with item ids as "<id>"
  Headers headers = {};
};

HttpShapedAnswer expected(const Step& step) { return HttpShapedAnswer{step.status, step.headers, bytes(step.body)}; }

/// Runs the steps in order against a node reached peer to peer and one reached by HTTP.
void run_both(std::vector<Step> steps, std::unique_ptr<KeptRecords> p2p_records,
              std::unique_ptr<KeptRecords> http_records, KeepingLimits limits = {}) {
  P2pCarrier p2p(std::move(p2p_records), limits);
  HttpCarrier http(std::move(http_records), limits);
  // Steps build on what the earlier ones left in the nodes, so their order is part of the test.
  // The wall clock stays at kNow for the whole run; only the monotonic one moves. Items posted by
  // later steps would thus all carry the same time if the node did not space them.
  for (const auto& step : steps) {
    for (Carrier* carrier : {static_cast<Carrier*>(&p2p), static_cast<Carrier*>(&http)}) {
      // The operation is made anew for each carrier, so that a deletion picks the id which this
      // carrier's own node drew.
      const auto answer = without_ids(carrier->ask(step.op(*carrier)));
      EXPECT_EQ(answer, expected(step)) << step.what << " over " << carrier->name() << ": " << answer.status << " "
                                        << body_text(answer);
      // Every request is a second apart on the buckets' clock.
      carrier->time.monotonic += std::chrono::seconds(1);
    }
  }
}

// Opens a new, empty set of records with no folder behind it. `memory()->stored_bytes()` also
// serves below as the size an empty database counts for, the base to which budgets are added.
std::unique_ptr<KeptRecords> memory() { return *KeptRecords::open(std::nullopt); }

// Makes a step's operation out of one that doesn't depend on the node. It was signed before the
// run and is copied on each call, so both nodes get the very same signature and signing time.
template <class Op>
std::function<StoreOp(const Carrier&)> fixed(Op op) {
  return [op](const Carrier&) { return StoreOp(op); };
}

// One long script over a single pair of nodes: delivery records, items, a contact slot and index
// entries, with each refusal placed after the write that causes it. A step moved or removed can
// change the answers of those behind it.
TEST(StoreKeeping, TheRulesOfEveryOperationAnswerAlikeOverBothCarriers) {
  Keys k;
  const Bytes record = bytes("sealed delivery record");
  const auto put_delivery = [&](const p2p::Keypair& by, std::uint64_t at, std::string addr = {}) {
    return fixed(signed_op(DeliveryPut{addr.empty() ? k.inbox : addr, record, {}}, by, at));
  };
  const auto post = [&](std::string text) { return fixed(InboxPost{k.inbox, bytes(text)}); };
  // Listings are signed at kNow even after the owner's write at kNow + 1 was accepted. The rule
  // that a signing time must be later than the last holds for writes of delivery records and
  // slots, not for reads.
  const auto list = [&](std::uint64_t after, const p2p::Keypair& by) {
    return fixed(signed_op(InboxList{k.inbox, after, 10, {}}, by, kNow));
  };
  // An entry as it looks after `without_ids`. The time is the one the node must have assigned,
  // which is not always the time of the post.
  const auto item = [&](std::uint64_t ts, std::string text) {
    return nlohmann::json{{"blob", base64url_encode(bytes(text))}, {"id", "<id>"}, {"ts", ts}};
  };
  const auto items = [&](std::vector<nlohmann::json> entries) { return nlohmann::json{{"items", entries}}.dump(); };
  // `n` counts this node's posts from zero, so 2 is the third item. The id is looked up when the
  // step runs, and `at` throws if fewer ids were given. Since deleted ids stay listed, the same
  // `n` can be deleted twice to get the 404. `k` is held by reference and must outlive the run.
  const auto delete_item = [&](std::size_t n, std::uint64_t at) {
    return std::function<StoreOp(const Carrier&)>([&k, n, at](const Carrier& carrier) {
      return signed_op(InboxDelete{k.inbox, carrier.ids.at(n), {}}, k.owner, at);
    });
  };
  const auto put_slot = [&](const p2p::Keypair& by, std::uint64_t at, std::string text) {
    return fixed(signed_op(ContactPut{k.slot, bytes(text), {}}, by, at));
  };
  const auto delete_slot = [&](const p2p::Keypair& by, std::uint64_t at, std::string slot = {}) {
    return fixed(signed_op(ContactDelete{slot.empty() ? k.slot : slot, {}}, by, at));
  };
  // The entry's address is taken from the signer, so this writes to the signer's own entry. Each
  // version is signed at the same second, kNow, and still accepted: what orders index writes is
  // the version, not the signing time.
  const auto put_index = [&](const p2p::Keypair& by, std::uint64_t version, std::string text) {
    return fixed(signed_op(IndexPut{sha256_base64_of_key(by.public_key().ed25519_bytes()), version, bytes(text), {}},
                           by, kNow));
  };
  // Without `addr` the signer reads its own entry; giving another key's address makes it the
  // forbidden read. `at` is free so that the edges of the signing window can be tried, and a 404
  // there shows that the request got past the signature and time checks.
  const auto get_index = [&](const p2p::Keypair& by, std::uint64_t at, std::string addr = {}) {
    return fixed(signed_op(IndexGet{addr.empty() ? sha256_base64_of_key(by.public_key().ed25519_bytes()) : addr, {}},
                           by, at));
  };
  // Signed properly and then changed, so the signature no longer fits the record. It carries kNow
  // + 5, yet the owner's write at kNow in the next step is accepted: a request with a bad
  // signature must not move the key's last signing time, or strangers could lock an owner out with
  // it.
  auto forged = std::get<DeliveryPut>(signed_op(DeliveryPut{k.inbox, record, {}}, k.owner, kNow + 5));
  forged.record = bytes("another record");
  // The time in the refusal is the last accepted one, kNow + 1, not the refused one. The body is
  // therefore the same for the write at kNow + 1 and for the one at kNow - 10.
  const std::string kStale = R"({"error":"stale_ts","ts":1700000001})";

  // Item times, traced: "one", "two" and "three" are posted with the clock at 1,700,000,000 and
  // get ...000, ...001 and ...002. The third is deleted, and "four" gets ...003, not ...002 again.
  // A reader that had already seen ...002 lists what comes after it and would otherwise miss the
  // new item. The slot shows the same kind of memory: its owner's write, sent again, is refused by
  // the signing time kept for the key.
  run_both(
      {
          // The owner check: the signing time within 300 s either way, a signature that holds.
          {"a read signed 300 s early", get_index(k.owner, kNow - 300), 404, R"({"error":"not_found"})"},
          {"a read signed 301 s early", get_index(k.owner, kNow - 301), 401, R"({"error":"stale_timestamp"})"},
          {"a read signed 301 s late", get_index(k.owner, kNow + 301), 401, R"({"error":"stale_timestamp"})"},
          {"a record the signature is not over", fixed(StoreOp(forged)), 401, R"({"error":"bad_signature"})"},
          // Delivery records: the inbox's own key only, each write signed later than the last.
          {"the first delivery record", put_delivery(k.owner, kNow), 200, ""},
          {"a later one", put_delivery(k.owner, kNow + 1), 200, ""},
          {"one signed at the same second", put_delivery(k.owner, kNow + 1), 409, kStale},
          {"one signed earlier", put_delivery(k.owner, kNow - 10), 409, kStale},
          {"another key's record for the inbox", put_delivery(k.other, kNow + 2), 403, R"({"error":"forbidden"})"},
          {"the record read by anyone", fixed(Addressed{k.inbox}), 200,
           nlohmann::json{{"blob", base64url_encode(record)}}.dump()},
          {"an inbox without a record", fixed(Addressed{k.others}), 404, R"({"error":"not_found"})"},
          // Items: distinct times even within one second, listed after `after`, oldest first.
          {"an empty inbox", list(0, k.owner), 200, R"({"items":[]})"},
          {"a first item", post("one"), 201, R"({"id":"<id>"})"},
          {"a second item in the same second", post("two"), 201, R"({"id":"<id>"})"},
          {"a third", post("three"), 201, R"({"id":"<id>"})"},
          {"the whole inbox", list(0, k.owner), 200,
           items({item(kNow, "one"), item(kNow + 1, "two"), item(kNow + 2, "three")})},
          {"the items after the second", list(kNow + 1, k.owner), 200, items({item(kNow + 2, "three")})},
          {"another key's listing", list(0, k.other), 403, R"({"error":"forbidden"})"},
          {"the last item deleted", delete_item(2, kNow), 200, ""},
          {"deleted again", delete_item(2, kNow), 404, R"({"error":"not_found"})"},
          {"an item after the deletion", post("four"), 201, R"({"id":"<id>"})"},
          {"its time still follows the deleted one's", list(kNow + 1, k.owner), 200, items({item(kNow + 3, "four")})},
          // Contact slots: the first writer's until deleted.
          {"a slot written", put_slot(k.slot_owner, kNow, "slot one"), 200, ""},
          {"another key over it", put_slot(k.slot_other, kNow + 1, "slot two"), 403, R"({"error":"forbidden"})"},
          {"the slot read by anyone", fixed(Slot{k.slot}), 200,
           nlohmann::json{{"blob", base64url_encode(bytes("slot one"))}}.dump()},
          {"the owner's write replayed", put_slot(k.slot_owner, kNow, "slot one"), 409,
           R"({"error":"stale_ts","ts":1700000000})"},
          {"another key's deletion", delete_slot(k.slot_other, kNow + 2), 403, R"({"error":"forbidden"})"},
          {"the owner's deletion", delete_slot(k.slot_owner, kNow + 1), 200, ""},
          {"the slot gone", fixed(Slot{k.slot}), 404, R"({"error":"not_found"})"},
          {"a deletion of nothing", delete_slot(k.slot_owner, kNow + 2), 404, R"({"error":"not_found"})"},
          {"a new first writer", put_slot(k.slot_other, kNow + 3, "slot two"), 200, ""},
          // Index entries: versions only go up; the same version again only with the same bytes.
          {"version 5", put_index(k.owner, 5, "index five"), 200, ""},
          {"version 5 again", put_index(k.owner, 5, "index five"), 200, ""},
          {"version 5 with other bytes", put_index(k.owner, 5, "index five bis"), 409, R"({"version":5})"},
          {"version 4", put_index(k.owner, 4, "index four"), 409, R"({"version":5})"},
          {"version 6", put_index(k.owner, 6, "index six"), 200, ""},
          {"the entry read", get_index(k.owner, kNow), 200,
           nlohmann::json{{"blob", base64url_encode(bytes("index six"))}, {"version", 6}}.dump()},
          {"another key's read", get_index(k.other, kNow, sha256_base64_of_key(k.owner.public_key().ed25519_bytes())),
           403, R"({"error":"forbidden"})"},
      },
      memory(), memory());
}

TEST(StoreKeeping, HelloAndPushAreAnsweredWithoutAnAnswerRecord) {
  P2pCarrier p2p(memory(), {});
  // These two replies are no `Answer`, so they are read with `raw`; through `ask` both would come
  // back as status 0 and be indistinguishable. The text of the second is compared letter for
  // letter.
  EXPECT_EQ(p2p.raw(Hello{}), StoreReply(HelloReply{true, false}));
  EXPECT_EQ(p2p.raw(Push{bytes("envelope")}), StoreReply(Pushed{PushOutcome::NotArchived, "este nodo no archiva"}));

  HttpCarrier http(memory(), {});
  // Over HTTP the node's greeting is the `/health` route, which is asked for by its path. The peer
  // id in the body is the one this carrier hands to `store_http_answer`.
  const auto health = http.request("GET", "/health", {}, {});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(body_text(health), R"({"inbox":true,"peer_id":")" + kPeerId + R"(","status":"ok","store":1})");
}

TEST(StoreKeeping, FullInboxesAFullNodeAndEmptyBucketsAnswerAlike) {
  Keys k;
  KeepingLimits limits;
  limits.items_per_inbox = 2;
  // An empty database, three items and their ten bytes, and their two inboxes' last times.
  limits.max_bytes = memory()->stored_bytes() + 3 * kRowCost + 10 + 2 * kBookkeepingCost;
  const auto post = [&](std::string addr, std::string text) { return fixed(InboxPost{addr, bytes(text)}); };
  // Traced: the first two items take 2 rows, 9 bytes and one inbox's last time. What remains is 1
  // row, 1 byte and one last time. "1" for the same inbox would pass on bytes but is its third
  // item, over the count of 2. "12" for the other inbox is one byte too many, and "1" fits
  // exactly, which also shows that the refused posts were charged nothing.
  run_both(
      {
          {"a first item", post(k.inbox, "12345"), 201, R"({"id":"<id>"})"},
          {"a second", post(k.inbox, "1234"), 201, R"({"id":"<id>"})"},
          {"a third over the inbox's count", post(k.inbox, "1"), 507, R"({"error":"full"})"},
          {"an item over the node's bytes", post(k.others, "12"), 507, R"({"error":"full"})"},
          {"an item that still fits", post(k.others, "1"), 201, R"({"id":"<id>"})"},
      },
      memory(), memory(), limits);

  KeepingLimits tight;
  // The first number is the bucket's size, the second its refill per second, and `run_both` lets
  // one second pass between steps. The key's bucket goes 2, 1, 1.25, 0.25, 0.5: at its third
  // request half a token is missing, which takes 2 s. The requester's goes 3, 2, 2.25, 1.25, 1.5,
  // 0.5, 0.75: at the fourth a quarter is missing, 1 s, and a second later it has its whole token.
  tight.per_requester = {3, 0.25};
  tight.per_open_key = {2, 0.25};
  const std::string kThrottled = R"({"error":"rate_limited"})";
  run_both(
      {
          {"the key's first", fixed(Slot{k.slot}), 404, R"({"error":"not_found"})"},
          {"the key's second", fixed(Slot{k.slot}), 404, R"({"error":"not_found"})"},
          {"the key's third, its bucket empty", fixed(Slot{k.slot}), 429, kThrottled, {{"retry-after", "2"}}},
          // The key's refusal still spent the requester's token: three quarters of one are left.
          {"the requester's fourth", fixed(Slot{k.inbox}), 429, kThrottled, {{"retry-after", "1"}}},
          {"a second on, the requester has a token again", fixed(Slot{k.inbox}), 404, R"({"error":"not_found"})"},
      },
      memory(), memory(), tight);
}

TEST(StoreKeeping, PostsFromManySourcesLeaveTheOwnersRequestsTheirOwnBudget) {
  // Sixteen sources post into one inbox as fast as they can while its owner reads it twice a
  // second, ten items at a time, and deletes what it read; everything on the hand clock, 30 s
  // of it.
  Keys k;
  // Runs with the default limits, since it is their proportions that are tested here: the posts'
  // budget must be separate from what the owner spends.
  StoreKeeper keeper(memory(), {});
  ServeTime time{kNow, p2p::Instant{}};
  std::uint64_t posted = 0, posts_refused = 0, owner_refused = 0, owner_asked = 0;
  for (int tick = 0; tick < 300; ++tick) {  // 100 ms each
    for (int source = 0; source < 16; ++source) {
      const std::string from = "198.51.100." + std::to_string(source);
      // The sixteen sources post before the owner's turn in the same tick, so the owner asks at
      // the moment when the flood has already spent what it can.
      const auto served = keeper.serve(InboxPost{k.inbox, bytes("junk")}, from, time);
      const auto& answer = std::get<Answer>(served.reply);
      if (answer.status == 201) {
        ++posted;
      } else {
        // Being throttled is the one refusal accepted. A 507 would mean that the inbox or the node
        // had filled up, and the owner's requests would then be measured under other conditions.
        EXPECT_EQ(answer.status, 429);
        ++posts_refused;
      }
    }
    // Every fifth tick is half a second. A read gives up to ten items and each is deleted with a
    // request of its own, so the owner may make 11 requests at a time and 22 a second from one
    // address, all of which have to pass. `after` can stay 0 because what was read is gone by the
    // next time.
    if (tick % 5 == 0) {
      // The wall clock follows the ticks in whole seconds, and the owner signs with it, so its
      // requests stay within the signing window.
      time.unix_seconds = kNow + static_cast<std::uint64_t>(tick / 10);
      const auto read =
          keeper.serve(signed_op(InboxList{k.inbox, 0, 10, {}}, k.owner, time.unix_seconds), "203.0.113.7", time);
      ++owner_asked;
      const auto& answer = std::get<Answer>(read.reply);
      if (answer.status != 200) ++owner_refused;
      for (const auto& item : answer.items) {
        const auto gone = keeper.serve(signed_op(InboxDelete{k.inbox, item.id, {}}, k.owner, time.unix_seconds),
                                       "203.0.113.7", time);
        if (std::get<Answer>(gone.reply).status != 200) ++owner_refused;
        ++owner_asked;
      }
    }
    time.monotonic += std::chrono::milliseconds(100);
  }
  std::printf("owner requests refused during the flood: %llu of %llu; posts taken %llu, refused %llu\n",
              static_cast<unsigned long long>(owner_refused), static_cast<unsigned long long>(owner_asked),
              static_cast<unsigned long long>(posted), static_cast<unsigned long long>(posts_refused));
  EXPECT_EQ(owner_refused, 0u) << "of " << owner_asked;
  // Each source takes its 20 at once and one a second after, whatever the others do.
  EXPECT_LE(posted, 16u * (20u + 30u + 1u));
  // Another key signing for a slot it does not own spends a bucket of its own, not the owner's.
  KeepingLimits tight;
  // Two tokens and next to no refill; the clock also stands still from here on. The owner's first
  // write leaves it one. The other key spends its two on writes answered 403 and gets 429 for the
  // third, while the owner's second write is still served. Were the bucket kept by slot, or by
  // address, the owner would be the one refused.
  tight.per_owner = {2, 0.001};
  StoreKeeper slots(memory(), tight);
  const auto put = [&](const p2p::Keypair& by, std::uint64_t at) {
    return std::get<Answer>(slots.serve(signed_op(ContactPut{k.slot, bytes("s"), {}}, by, at), "192.0.2.9", time).reply)
        .status;
  };
  EXPECT_EQ(put(k.slot_owner, kNow), 200);
  EXPECT_EQ(put(k.slot_other, kNow + 1), 403);
  EXPECT_EQ(put(k.slot_other, kNow + 2), 403);
  EXPECT_EQ(put(k.slot_other, kNow + 3), 429) << "the other key's bucket is spent";
  EXPECT_EQ(put(k.slot_owner, kNow + 4), 200) << "the owner's second token is still there";
}

TEST(StoreKeeping, TheBudgetCountsWhatTheDatabaseHoldsAndIsSharedAmongTheSources) {
  KeepingLimits open;
  // Buckets this large don't run dry in the test, so a refusal below can only be about room.
  open.per_requester = open.per_open_key = open.posts_per_requester = {1e9, 1e9};
  ServeTime time{kNow, p2p::Instant{}};
  // Posts one byte to an inbox that is this source's and this `n`'s own, so each accepted post
  // costs a row and an inbox's last time. The address is padded to 32 characters; the number
  // stands first and the text is shorter than 32, so nothing that tells two addresses apart is cut
  // off.
  const auto post = [&](StoreKeeper& keeper, const std::string& from, std::size_t n) {
    std::string addr = std::to_string(n) + "_" + from;
    addr.resize(32, 'a');
    return std::get<Answer>(keeper.serve(InboxPost{addr, bytes("x")}, from, time).reply).status;
  };

  // 1-byte items, each to an inbox of its own: what the budget counts against the database.
  examples::NodeFolder folder;
  std::uint64_t counted_then = 0;
  {
    auto records = *KeptRecords::open(folder.path() / "db");
    // Taken before the records move into the keeper. The move hands over the pointer and leaves
    // the object where it is, so the reference holds for as long as the keeper lives.
    KeptRecords& counted = *records;
    StoreKeeper keeper(std::move(records), open);
    constexpr std::size_t kItems = 4'000;
    for (std::size_t n = 0; n < kItems; ++n) ASSERT_EQ(post(keeper, "198.51.100.1", n), 201);
    const auto file = std::filesystem::file_size(folder.path() / "db" / kKeptRecordsFile);
    // The log may not exist. With an error code `file_size` reports that instead of throwing, and
    // the log then counts as zero.
    std::error_code no_wal;
    const auto wal = std::filesystem::file_size(folder.path() / "db" / (std::string(kKeptRecordsFile) + "-wal"), no_wal);
    std::printf("%zu items of 1 byte: database %ju bytes, its log %ju, the budget counts %ju (%.2f of the database)\n",
                kItems, static_cast<std::uintmax_t>(file), static_cast<std::uintmax_t>(no_wal ? 0 : wal),
                static_cast<std::uintmax_t>(counted.stored_bytes()),
                static_cast<double>(counted.stored_bytes()) / static_cast<double>(file));
    // The count has to be on the high side of the real files, log included; otherwise a node could
    // outgrow its disk allowance while believing itself within budget. Many tiny items are the
    // hard case, as nearly all of their cost is overhead.
    EXPECT_GE(counted.stored_bytes(), file + (no_wal ? 0 : wal)) << "the database holds more than the budget counts";
    counted_then = counted.stored_bytes();
  }
  {
    // The scope above has closed the first keeper and its database by now, so this total is worked
    // out from the rows on disk and not carried over in memory.
    auto reopened = *KeptRecords::open(folder.path() / "db");
    EXPECT_EQ(reopened->stored_bytes(), counted_then) << "counted again alike on opening";
  }

  // Thirty-two sources fill a budget of 320 items; a newcomer still gets in, and so does the
  // owner's delivery record, at the cost of whoever holds the most; a flooder at its share
  // does not.
  KeepingLimits small = open;
  // Exactly 320 one-byte items, each in an inbox of its own, which is 10 for each of the 32
  // sources.
  small.max_bytes = memory()->stored_bytes() + 320 * (KeptRecords::row_cost(1) + kBookkeepingCost);
  StoreKeeper keeper(memory(), small);
  std::uint64_t taken = 0;
  std::size_t n = 0;
  // Each round lets the 32 sources post once, and the loop ends after a round in which no post was
  // taken. The limit of 1,000 rounds keeps a node that went on accepting from hanging the test.
  for (bool any = true; any && n < 1'000; ++n) {
    any = false;
    for (int source = 0; source < 32; ++source) {
      if (post(keeper, "198.51.100." + std::to_string(source), n) == 201) ++taken, any = true;
    }
  }
  std::printf("32 sources took %ju items of a budget of 320 before every post was refused\n",
              static_cast<std::uintmax_t>(taken));
  // `taken` counts acceptances, not what is held: a post may be accepted by displacing another
  // source's item, so a few more than 320 can be taken. One extra per source, 352 in all, is the
  // allowance.
  EXPECT_LE(taken, 320u + 32u);
  // The loop has stepped `n` past the last round, so `n + 1` names an inbox not used before. The
  // refusal is therefore due to the source's share and not to a full inbox.
  EXPECT_EQ(post(keeper, "198.51.100.7", n + 1), 507) << "a flooder at its share";
  EXPECT_EQ(post(keeper, "203.0.113.50", 0), 201) << "a newcomer to a full node";
  Keys k;
  const auto record = signed_op(DeliveryPut{k.inbox, bytes("sealed delivery record"), {}}, k.owner, kNow);
  EXPECT_EQ(std::get<Answer>(keeper.serve(record, "203.0.113.7", time).reply).status, 200) << "an owner's record";
}

/// Limits whose buckets never run dry, for tests of what is kept.
KeepingLimits unthrottled(std::uint64_t max_bytes) {
  KeepingLimits limits;
  // Counts such as `items_per_inbox` keep their defaults; a test that depends on one sets it on
  // the result.
  limits.per_requester = limits.per_owner = limits.per_open_key = limits.posts_per_requester = {1e9, 1e9};
  limits.max_bytes = max_bytes;
  return limits;
}

/// An inbox address of its own for each `n`.
std::string inbox_number(std::size_t n) {
  // The padding is a letter, so the number still ends visibly: 1 gives "inbox_1aaa..." and 10
  // gives "inbox_10aa...". Padding with a digit would let two numbers share an address.
  std::string addr = "inbox_" + std::to_string(n);
  addr.resize(32, 'a');
  return addr;
}

std::string inbox_of(const p2p::Keypair& key) { return sha256_base64_of_key(key.public_key().ed25519_bytes()); }

/// An unthrottled node in memory within `budget`, its requests served at `time`.
struct KeepingNode {
  // Members are initialised in declaration order, so `kept` binds to the records before `keeper`
  // takes them over. Declared the other way round, `*records` would dereference a pointer already
  // moved from.
  explicit KeepingNode(std::uint64_t budget, std::unique_ptr<KeptRecords> records = memory())
      : kept(*records), keeper(std::move(records), unthrottled(budget)) {}
  // For operations answered with an `Answer`; `std::get` throws for another kind of reply.
  // Requests are served at the node's current `time`, which the test advances, so the signing time
  // has to be chosen to match it.
  std::uint16_t status(const StoreOp& op, const std::string& from) {
    return std::get<Answer>(keeper.serve(op, from, time).reply).status;
  }
  const KeptRecords& kept;
  StoreKeeper keeper;
  ServeTime time{kNow, p2p::Instant{}};
};

TEST(StoreKeeping, AFullNodeKeepsEveryRecordItAcknowledgedAndMakesRoomFromItemsOnly) {
  // An owner and a flooder share one address (a household's router); the flooder fills the
  // node with records under fresh keys and with items, then another address writes.
  StoreKeeper keeper(memory(),
                     unthrottled(memory()->stored_bytes() + 120 * (KeptRecords::row_cost(4) + kBookkeepingCost)));
  ServeTime time{kNow, p2p::Instant{}};
  const auto status = [&](const StoreOp& op, const std::string& from) {
    return std::get<Answer>(keeper.serve(op, from, time).reply).status;
  };
  const std::string shared = "198.51.100.1", other = "203.0.113.9";
  Keys k;
  const Bytes record = bytes("sealed delivery record"), page(2'000, 0x70);
  ASSERT_EQ(status(signed_op(DeliveryPut{k.inbox, record, {}}, k.owner, kNow), shared), 200);
  ASSERT_EQ(status(signed_op(IndexPut{k.inbox, 1, page, {}}, k.owner, kNow), shared), 200);

  std::size_t records = 0, items = 0, others_items = 0;
  // Runs until the first refusal. The limit of 1,000 is what an unbounded share would reach, and
  // the check on `records` below fails if it does.
  for (; records < 1'000; ++records) {
    const auto fresh = p2p::Keypair::generate_ed25519();
    if (status(signed_op(DeliveryPut{inbox_of(fresh), record, {}}, fresh, kNow), shared) != 200) break;
  }
  // Only after its records are refused does the address go on to items, so the node is filled from
  // both kinds by one requester before another address writes.
  for (; items < 1'000; ++items) {
    if (status(InboxPost{inbox_number(items), bytes("junk")}, shared) != 201) break;
  }
  // Numbered from 5,000, so that none of these inboxes is one that the flood, with its numbers
  // below 1,000, has used.
  for (std::size_t n = 0; n < 60; ++n)
    others_items += status(InboxPost{inbox_number(5'000 + n), bytes("mine")}, other) == 201;
  const auto newcomer = p2p::Keypair::generate_ed25519();
  // Comes last, when the node is full of the flood and of the other address's items: a new record
  // must still find room, and the checks below make sure it was not taken from the owner's.
  const auto newcomers_record = status(signed_op(DeliveryPut{inbox_of(newcomer), record, {}}, newcomer, kNow), other);
  std::printf(
      "the shared address's flood: %zu records under fresh keys and %zu items taken before 507; then another "
      "address: %zu of 60 items and its record %u\n",
      records, items, others_items, newcomers_record);

  const auto kept = keeper.serve(Addressed{k.inbox}, other, time);
  EXPECT_EQ(std::get<Answer>(kept.reply).blob, record) << "the owner's delivery record stays";
  const auto index = keeper.serve(signed_op(IndexGet{k.inbox, {}}, k.owner, kNow), shared, time);
  EXPECT_EQ(std::get<Answer>(index.reply).blob, page) << "and so does its account page";
  // Signed one second later than the first, since the same second would be refused as stale and
  // say nothing about room.
  EXPECT_EQ(status(signed_op(DeliveryPut{k.inbox, record, {}}, k.owner, kNow + 1), shared), 200)
      << "the owner renews its record on the full node";
  EXPECT_LT(records, 1'000u) << "one address's records take a share of the budget, not all of it";
  EXPECT_GE(others_items, 30u) << "the other address takes the flood's items' place";
  EXPECT_EQ(newcomers_record, 200);
}

TEST(StoreKeeping, ARecordPastTheRecordsHalfTakesTheLeastRoomOfTheRequesterHoldingTheMost) {
  // A budget of 2 MiB: records take at most 1 MiB, a requester's at most 64 KiB. Fifteen
  // requesters hold 65,400 bytes of index blobs each, A its whole 65,536 in three blobs, and an
  // owner the rest of the half in one page.
  constexpr std::uint64_t kShare = 65'536;
  StoreKeeper keeper(memory(), unthrottled(32 * kShare));
  ServeTime time{kNow, p2p::Instant{}};
  const auto status = [&](const StoreOp& op, const std::string& from) {
    return std::get<Answer>(keeper.serve(op, from, time).reply).status;
  };
  // An index entry under a key of its own. Having the key at hand lets the test write it and later
  // ask whether it is still there.
  struct Blob {
    p2p::Keypair key = p2p::Keypair::generate_ed25519();
    std::size_t bytes;
    StoreOp put(std::uint64_t version = 1) const {
      return signed_op(IndexPut{inbox_of(key), version, Bytes(bytes, 0x62), {}}, key, kNow);
    }
    StoreOp get() const { return signed_op(IndexGet{inbox_of(key), {}}, key, kNow); }
  };
  std::vector<Blob> fillers;
  for (int n = 0; n < 15; ++n) {
    // A blob of 65,000 bytes counts 65,400, the row adding 400. That leaves each of the fifteen
    // just below A's 65,536, which makes A the requester holding the most.
    fillers.push_back({p2p::Keypair::generate_ed25519(), 65'000});
    ASSERT_EQ(status(fillers.back().put(), "198.51.100." + std::to_string(n)), 200);
  }
  const std::string a = "203.0.113.1";
  // With 400 added to each, the blobs count 1,400, 5,400 and 58,736, together exactly the 65,536 a
  // requester may hold. The sizes differ so that the choice among them can be seen.
  const std::vector<Blob> a_blobs = {{p2p::Keypair::generate_ed25519(), 1'000},
                                     {p2p::Keypair::generate_ed25519(), 5'000},
                                     {p2p::Keypair::generate_ed25519(), kShare - 6'800 - 400}};
  for (const auto& blob : a_blobs) ASSERT_EQ(status(blob.put(), a), 200);
  // What is left of the half: 1,048,576 - 15 × 65,400 - 65,536 - 400 = 1,640 bytes, which count
  // 2,040. After this write the records' half is filled to the byte, so the next record must
  // displace something.
  const Blob page{p2p::Keypair::generate_ed25519(), 16 * kShare - 15 * 65'400 - kShare - 400};
  ASSERT_EQ(status(page.put(), "192.0.2.50"), 200);

  // A newcomer's record takes 700 bytes: of A's blobs, the smallest that gives them goes.
  const Keys k;
  const auto record = bytes(std::string(100, 'r'));
  EXPECT_EQ(status(signed_op(DeliveryPut{k.inbox, record, {}}, k.owner, kNow), "192.0.2.52"), 200);
  // Reads each blob with its owner's signature, from an address that holds nothing itself, and
  // gives the statuses in the blobs' order: 200 for one still kept, 404 for one that went.
  const auto kept = [&](const std::vector<Blob>& blobs) {
    std::vector<std::uint16_t> statuses;
    for (const auto& blob : blobs) statuses.push_back(status(blob.get(), "192.0.2.60"));
    return statuses;
  };
  // The blob counting 1,400 is the smallest that covers the 700 bytes needed, so it goes and the
  // two larger ones stay.
  EXPECT_EQ(kept(a_blobs), (std::vector<std::uint16_t>{404, 200, 200}));
  // A writes again what it lost: that would push the others below it, so it is refused, and
  // nothing goes.
  EXPECT_EQ(status(Blob{p2p::Keypair::generate_ed25519(), 1'000}.put(), a), 507);
  EXPECT_EQ(kept(fillers), std::vector<std::uint16_t>(15, 200));
  EXPECT_EQ(kept({page}), std::vector<std::uint16_t>{200}) << "the owner holding little keeps its page";
}

// What makes a key one the node knows: it signs a request the node accepts at least 600 s after
// the first of its records still kept was kept. Writes and reads sooner, however many, make
// none; nor does coming back with nothing kept.
TEST(StoreKeeping, AKeyIsKnownOnlyOnceItComesBackAfterItsRecordWasKept) {
  Keys k;
  const std::string slot = "slot_of_a_key_that_comes_back___";
  // The signing time is a parameter because a case makes its operation when its turn comes, at the
  // time the node is then set to; signed beforehand at kNow, a request at 600 s would be outside
  // the signing window.
  const auto put = [&](std::uint64_t at) { return signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, at); };
  const auto list = [&](std::uint64_t at) { return signed_op(InboxList{k.inbox, 0, 10, {}}, k.owner, at); };
  struct Request {
    std::uint64_t after;  // seconds after kNow
    std::function<StoreOp(std::uint64_t)> op;
  };
  struct Case {
    const char* what;
    std::vector<Request> requests;
    bool known;
  };
  // The wait runs from the first record still kept, not from the latest write: with writes at 0,
  // 200 and 400, the read at 600 is 600 s after the first and counts, though it is 200 s after the
  // last. At 599 s nothing counts, neither read nor write. Deleting the only record at 1 s takes
  // the starting point away, so the read at 600 finds nothing to count from.
  const std::vector<Case> cases = {
      {"one write", {{0, put}}, false},
      {"writes and reads for 599 s", {{0, put}, {1, list}, {300, put}, {599, list}, {599, put}}, false},
      {"a read 600 s after its record was kept", {{0, put}, {600, list}}, true},
      {"its record renewed 600 s after", {{0, put}, {600, put}}, true},
      {"the first record renewed often: the time counts from the first",
       {{0, put}, {200, put}, {400, put}, {600, list}},
       true},
      {"coming back with nothing kept", {{0, list}, {600, list}}, false},
      {"its only record gone before it came back",
       {{0, [&](std::uint64_t at) { return signed_op(ContactPut{slot, bytes("slot"), {}}, k.owner, at); }},
        {1, [&](std::uint64_t at) { return signed_op(ContactDelete{slot, {}}, k.owner, at); }},
        {600, list}},
       false},
  };
  for (const auto& c : cases) {
    // A new node for each case, since the owner's key is the same throughout and would otherwise
    // stay known from one case to the next.
    StoreKeeper keeper(memory(), unthrottled(1 << 20));
    for (const auto& request : c.requests) {
      const ServeTime time{kNow + request.after, p2p::Instant{}};
      const auto status = std::get<Answer>(keeper.serve(request.op(time.unix_seconds), "198.51.100.1", time).reply);
      // Each request must have been accepted. Without this a case expecting an unknown key would
      // pass for the wrong reason, as a refused request makes no key known either.
      ASSERT_LT(status.status, 300) << c.what << ": " << status.error;
    }
    EXPECT_EQ(keeper.knows_key(k.owner.public_key().ed25519_bytes()), c.known) << c.what;
  }
}

// The records' half of a 2 MiB budget under index blobs from 64 addresses, each under a fresh
// key per write, each address putting blobs as large as the node takes (halving on 507) round
// after round until it takes none. Before them an owner put a 60 KiB account page and came
// back for it: the page is still served whole.
TEST(StoreKeeping, AnOwnerTheNodeKnowsKeepsItsPageUnderFreshKeysFromManyAddresses) {
  constexpr std::uint64_t kBudget = 2 << 20;
  const std::string owners_address = "192.0.2.50";
  struct Case {
    const char* what;
    // The way in which the owner returns, made for the time it is given. A read and a newer
    // version are both tried because either should be enough to make the key known.
    std::function<StoreOp(const p2p::Keypair&, const Bytes&, std::uint64_t)> comes_back;
  };
  const std::vector<Case> cases = {
      {"it read its page again",
       [](const p2p::Keypair& key, const Bytes&, std::uint64_t at) {
         return signed_op(IndexGet{inbox_of(key), {}}, key, at);
       }},
      {"it put a newer version",
       [](const p2p::Keypair& key, const Bytes& page, std::uint64_t at) {
         return signed_op(IndexPut{inbox_of(key), 2, page, {}}, key, at);
       }},
  };
  for (const auto& c : cases) {
    KeepingNode node(kBudget);
    const auto owner = p2p::Keypair::generate_ed25519();
    const Bytes page(60 << 10, 0x70);
    ASSERT_EQ(node.status(signed_op(IndexPut{inbox_of(owner), 1, page, {}}, owner, kNow), owners_address), 200);
    // Exactly the 600 s from which on a returning key is known. The return must be accepted before
    // the flood begins, as it is what the page's protection rests on.
    node.time.unix_seconds = kNow + 600;
    ASSERT_EQ(node.status(c.comes_back(owner, page, node.time.unix_seconds), owners_address), 200) << c.what;

    // One size per address, starting at 65,536 bytes and halved at each refusal. After 17 refusals
    // it is 0 and the address is done, so the attack also fills the small gaps that a fixed size
    // would leave.
    std::vector<std::size_t> sizes(64, 64 << 10);
    std::uint64_t taken = 0, refused = 0, flood_bytes = 0;
    for (bool any = true; any;) {
      any = false;
      node.time.unix_seconds += 1;
      for (std::size_t a = 0; a < sizes.size(); ++a) {
        if (sizes[a] == 0) continue;
        // Set for an address that still tries, whatever the answer, so the rounds go on until each
        // size has come down to 0.
        any = true;
        const auto fresh = p2p::Keypair::generate_ed25519();
        const auto answer = node.status(
            signed_op(IndexPut{inbox_of(fresh), 1, Bytes(sizes[a], 0x66), {}}, fresh, node.time.unix_seconds),
            "2001:db8:" + std::to_string(a) + "::/64");
        if (answer == 200) {
          ++taken, flood_bytes += sizes[a];
        } else {
          ASSERT_EQ(answer, 507);
          ++refused, sizes[a] /= 2;
        }
      }
    }
    // Signed at the node's time now, which the rounds have moved on by a second each.
    const auto served = node.keeper.serve(signed_op(IndexGet{inbox_of(owner), {}}, owner, node.time.unix_seconds),
                                          owners_address, node.time);
    const auto& answer = std::get<Answer>(served.reply);
    std::printf(
        "%s, then 64 addresses put %ju blobs under fresh keys (%ju bytes, %ju refused 507); records hold %ju "
        "bytes of the half's %ju; the owner's page: %u, %zu of %zu bytes\n",
        c.what, static_cast<std::uintmax_t>(taken), static_cast<std::uintmax_t>(flood_bytes),
        static_cast<std::uintmax_t>(refused),
        static_cast<std::uintmax_t>(node.kept.stored_bytes() - node.kept.floor_bytes()),
        static_cast<std::uintmax_t>(kBudget / kRecordsPart), static_cast<unsigned>(answer.status),
        answer.blob ? answer.blob->size() : 0, page.size());
    // Shows that the page survived under real pressure: the records, which are all this node
    // holds, have come within 4 KiB of their half. A flood that stopped early would otherwise make
    // the checks on the page pass without proving anything.
    EXPECT_GT(node.kept.stored_bytes() - node.kept.floor_bytes(), kBudget / kRecordsPart - (4 << 10))
        << c.what << ": the flood filled the records' half";
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(answer.blob, page) << c.what;
  }
}

// Coming back costs a flood one wait however many keys it planted. A 4 MiB budget (the records'
// half 2 MiB, an address's records at most 128 KiB): an owner the node knows keeps a delivery
// record and a 20 KiB account page. Sixteen addresses then put delivery records under fresh keys
// until the node refuses them, and 600 s later renew every one, which makes each key known; then
// 200 newcomers, each a fresh key at an address of its own, put their delivery records.
TEST(StoreKeeping, KeysPlantedFromAFewAddressesAndBroughtBackLeaveTheRecordsHalfOpen) {
  constexpr std::uint64_t kBudget = 4 << 20;
  KeepingNode node(kBudget);
  // Signs at the node's time when called, since `node` is held by reference. The same function
  // therefore plants the records and, 600 s later, renews them with a later signing time.
  const auto put = [&](const p2p::Keypair& key, const Bytes& record) {
    return signed_op(DeliveryPut{inbox_of(key), record, {}}, key, node.time.unix_seconds);
  };
  const Bytes record(100, 0x72);
  const std::string owners_address = "192.0.2.50";
  const auto owner = p2p::Keypair::generate_ed25519();
  const Bytes page(20 << 10, 0x70);
  ASSERT_EQ(node.status(put(owner, record), owners_address), 200);
  ASSERT_EQ(node.status(signed_op(IndexPut{inbox_of(owner), 1, page, {}}, owner, kNow), owners_address), 200);
  node.time.unix_seconds += 600;
  ASSERT_EQ(node.status(signed_op(IndexGet{inbox_of(owner), {}}, owner, node.time.unix_seconds), owners_address), 200);
  ASSERT_TRUE(node.keeper.knows_key(owner.public_key().ed25519_bytes()));

  // Keeps the address with the key, so that each record is renewed from where it was planted and
  // stays charged to the same requester.
  std::vector<std::pair<p2p::Keypair, std::string>> planted;
  for (int a = 0; a < 16; ++a) {
    const std::string from = "198.51.100." + std::to_string(a);
    // Goes on until the address's first refusal. At 128 KiB of records an address, sixteen
    // addresses are just enough to fill the 2 MiB half.
    for (std::uint16_t answer = 200; answer == 200;) {
      auto fresh = p2p::Keypair::generate_ed25519();
      answer = node.status(put(fresh, record), from);
      if (answer == 200) planted.emplace_back(std::move(fresh), from);
    }
  }
  node.time.unix_seconds += 600;
  std::size_t known = 0;
  for (const auto& [key, from] : planted) {
    // A key counts only if its renewal was accepted and the node then knows it; a renewal refused
    // for room doesn't count.
    if (node.status(put(key, record), from) == 200 && node.keeper.knows_key(key.public_key().ed25519_bytes())) ++known;
  }
  // Taken before the newcomers write, because their records may displace planted ones and change
  // the total.
  const auto records_held = node.kept.stored_bytes() - node.kept.floor_bytes();

  std::size_t newcomers = 0;
  for (int n = 0; n < 200; ++n) {
    newcomers += node.status(put(p2p::Keypair::generate_ed25519(), record), "203.0.113." + std::to_string(n)) == 200;
  }
  const auto owners_record = node.keeper.serve(Addressed{inbox_of(owner)}, "203.0.113.250", node.time);
  const auto owners_page = node.keeper.serve(signed_op(IndexGet{inbox_of(owner), {}}, owner, node.time.unix_seconds),
                                             owners_address, node.time);
  std::printf(
      "16 addresses planted %zu keys and brought %zu back known (the node holding %ju bytes of the half's "
      "%ju); then %zu of 200 newcomers' records were taken\n",
      planted.size(), known, static_cast<std::uintmax_t>(records_held),
      static_cast<std::uintmax_t>(kBudget / kRecordsPart), newcomers);
  // Makes sure that the flood got what it was after. With few known keys, the newcomers would get
  // in for want of an obstacle and the test would show nothing.
  ASSERT_GE(known, 2'000u) << "the flood made thousands of keys known";
  EXPECT_GT(records_held, kBudget / kRecordsPart - (8 << 10)) << "and filled the records' half with them";
  EXPECT_EQ(newcomers, 200u);
  EXPECT_EQ(std::get<Answer>(owners_record.reply).blob, record) << "the owner's record stays";
  EXPECT_EQ(std::get<Answer>(owners_page.reply).blob, page) << "and so does its page";
}

TEST(StoreKeeping, AWriteRefusedForRoomHasRemovedNothing) {
  // A node filled to its budget by the posts of `filled`, each (requester, inbox, bytes), then a
  // post it must refuse: what the node keeps is the same after the refusal.
  struct Post {
    std::string from;
    std::string inbox;
    std::size_t bytes;
  };
  struct Case {
    const char* what;
    std::uint64_t per_inbox;
    std::vector<Post> filled;
    Post refused;
  };
  // One-byte posts from one requester to `count` inboxes of their own, so that the requester holds
  // much on the node without filling an inbox.
  const auto own_inboxes = [](const std::string& from, std::size_t count, std::size_t first = 0) {
    std::vector<Post> posts;
    for (std::size_t n = first; n < first + count; ++n) posts.push_back({from, inbox_number(n), 1});
    return posts;
  };
  const auto joined = [](std::vector<Post> a, const std::vector<Post>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Both cases tempt the node to remove before it has decided. In the second, A's 29 items count
  // 17,328 bytes against the 16,984 the poster would hold, so A does hold more, but what it can
  // give up without falling below the poster is far less than the post needs. Items removed one by
  // one until the search fails would be lost for nothing.
  const std::vector<Case> cases = {
      // The poster holds all of the full inbox, and A, holding more on the node, would have
      // given its place for nothing.
      {"a post into a full inbox that holds only the poster's items", 5,
       joined(own_inboxes("198.51.100.1", 5), std::vector<Post>(5, Post{"198.51.100.2", inbox_number(100), 1})),
       {"198.51.100.2", inbox_number(100), 1}},
      // A holds 344 bytes more than the poster would: one of its items could go, but not the
      // 16,984 bytes the post takes.
      {"a post no requester holds enough beyond the poster for", 2'000,
       joined(own_inboxes("198.51.100.1", 28), {{"198.51.100.1", inbox_number(0), 100}}),
       {"198.51.100.2", inbox_number(200), kInboxItemMax}},
  };
  for (const auto& c : cases) {
    // Works out what the posts will count, so that the budget can be set to exactly that: an empty
    // database, a row for each item, and one last time for each distinct inbox. The set matters,
    // as several items may share an inbox: the first case has 10 items in 6 inboxes, the second 29
    // in 28.
    std::uint64_t full = memory()->stored_bytes();
    for (const auto& post : c.filled) full += KeptRecords::row_cost(post.bytes);
    std::set<std::string> inboxes;
    for (const auto& post : c.filled) inboxes.insert(post.inbox);
    full += inboxes.size() * kBookkeepingCost;
    auto limits = unthrottled(full);
    limits.items_per_inbox = c.per_inbox;
    auto records = memory();
    const KeptRecords& kept = *records;
    StoreKeeper keeper(std::move(records), limits);
    ServeTime time{kNow, p2p::Instant{}};
    const auto post = [&](const Post& p) {
      return std::get<Answer>(keeper.serve(InboxPost{p.inbox, Bytes(p.bytes, 0x61)}, p.from, time).reply).status;
    };
    for (const auto& p : c.filled) ASSERT_EQ(post(p), 201) << c.what;
    // Checks the sum above against the node's own count. If the two differed, there would be room
    // left and the refusal would not be about a full node.
    ASSERT_EQ(kept.stored_bytes(), full) << c.what << ": the node is full";
    EXPECT_EQ(post(c.refused), 507) << c.what;
    // Comparing the byte count is enough here: the refused post added nothing, so an item removed
    // for it would show as a lower total.
    EXPECT_EQ(kept.stored_bytes(), full) << c.what << ": nothing went for the refused post";
  }
}

TEST(StoreKeeping, ChurnUnderFreshKeysKeepsTheDatabaseWithinItsBudget) {
  // Eight addresses, each a second: two fresh keys that write a contact slot and delete it,
  // and an item posted into each key's inbox that the key lists and deletes; 600 s of it on
  // the hand clock, on a tmpfs so that the syncs cost nothing.
  examples::NodeFolder folder;
  // Mounted inside `folder`, and so declared after it: objects go in reverse order, the keeper
  // with its open database first, then the disk, then the folder around it.
  corvetail::testing::SmallDisk disk(folder.path() / "disk", "64m");
  ASSERT_EQ(disk.error(), "") << "the test needs a tmpfs of its own (run as root or with user namespaces)";
  constexpr std::uint64_t kBudget = 200'000;
  const auto data = folder.path() / "disk" / "inbox";
  StoreKeeper keeper(*KeptRecords::open(data), unthrottled(kBudget));
  ServeTime time{kNow, p2p::Instant{}};
  std::uint64_t largest_database = 0, largest_log = 0;
  std::map<std::uint16_t, std::uint64_t> answers;
  // Returns a copy of the answer, since `served` ends with the call and the items listed are used
  // after it. The statuses are tallied and not checked: under this churn a refusal is allowed, and
  // just the size of the files matters.
  const auto serve = [&](const StoreOp& op, const std::string& from) {
    const auto served = keeper.serve(op, from, time);
    const auto& answer = std::get<Answer>(served.reply);
    ++answers[answer.status];
    return answer;
  };
  // Keeps the largest sizes seen, not the last ones, because a file that outgrew its bound for a
  // moment would have outgrown it all the same.
  const auto measure = [&] {
    std::error_code none;
    const auto wal = std::filesystem::file_size(data / (std::string(kKeptRecordsFile) + "-wal"), none);
    largest_log = std::max<std::uint64_t>(largest_log, none ? 0 : wal);
    largest_database = std::max<std::uint64_t>(largest_database, std::filesystem::file_size(data / kKeptRecordsFile));
  };
  std::size_t n = 0;
  for (std::uint64_t second = 0; second < 600; ++second) {
    time.unix_seconds = kNow + second;
    for (int source = 0; source < 8; ++source) {
      const std::string from = "198.51.100." + std::to_string(source);
      // `n` goes up with each key over the whole run, 600 × 8 × 2 = 9,600 in all, so no slot name
      // comes back. What the deletions leave behind, the last times of keys and inboxes, is new
      // each time too, and it is this remainder that has to be kept within the budget.
      for (int fresh = 0; fresh < 2; ++fresh, ++n) {
        const auto key = p2p::Keypair::generate_ed25519();
        std::string slot = "slot_" + std::to_string(n);
        slot.resize(32, 's');
        serve(signed_op(ContactPut{slot, bytes("slot"), {}}, key, time.unix_seconds), from);
        // Signed a second ahead of the clock, because the key's write just before used the current
        // second and a deletion must be signed later than that. One second is well within the 300
        // s allowed.
        serve(signed_op(ContactDelete{slot, {}}, key, time.unix_seconds + 1), from);
        const auto inbox = inbox_of(key);
        serve(InboxPost{inbox, bytes("item")}, from);
        // The listing supplies the item's id for the deletion. If the post was refused, the list
        // is empty and nothing is deleted.
        const auto listed = serve(signed_op(InboxList{inbox, 0, 10, {}}, key, time.unix_seconds), from);
        for (const auto& item : listed.items)
          serve(signed_op(InboxDelete{inbox, item.id, {}}, key, time.unix_seconds), from);
      }
    }
    measure();
  }
  std::printf(
      "600 s of churn under %zu fresh keys from 8 addresses: the database at most %ju bytes for a budget of "
      "%ju, its log at most %ju (slack %ju); answers:",
      n, static_cast<std::uintmax_t>(largest_database), static_cast<std::uintmax_t>(kBudget),
      static_cast<std::uintmax_t>(largest_log), static_cast<std::uintmax_t>(kLogSlack));
  for (const auto& [code, count] : answers) std::printf(" %u x%ju", code, static_cast<std::uintmax_t>(count));
  std::printf("\n");
  EXPECT_LE(largest_database, kBudget);
  EXPECT_LE(largest_log, kLogSlack);
  const Keys k;
  EXPECT_EQ(
      serve(signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, time.unix_seconds), "203.0.113.7").status,
      200)
      << "an owner from elsewhere still gets its record in";
}

TEST(StoreKeeping, AStrangersPostGetsIntoAnInboxOthersFlood) {
  // Four addresses post into one inbox ten times a second for two minutes on the hand clock;
  // every five seconds a stranger to them asks its owner for a chat with one post. The inbox
  // holds 50 items and its owner is away.
  KeepingLimits limits;
  limits.items_per_inbox = 50;
  auto records = memory();
  KeptRecords& kept = *records;
  StoreKeeper keeper(std::move(records), limits);
  ServeTime time{kNow, p2p::Instant{}};
  const Keys k;
  std::size_t flood_taken = 0, through = 0, asked = 0;
  std::map<std::uint16_t, std::size_t> refusals;
  for (int tick = 0; tick < 1'200; ++tick) {  // 100 ms each
    for (int source = 0; source < 4; ++source) {
      // By the stranger's first turn the four have made 104 posts towards 50 places, so the
      // strangers come to an inbox under pressure from the start.
      const auto served = keeper.serve(InboxPost{k.inbox, bytes("junk")}, "198.51.100." + std::to_string(source), time);
      flood_taken += std::get<Answer>(served.reply).status == 201;
    }
    // Ticks 25, 75, 125 and so on, 24 turns in the 120 s. `asked` is raised before it is used in
    // the address, so each stranger writes from an address not seen before and with a bucket of
    // its own.
    if (tick % 50 == 25) {
      ++asked;
      const auto served =
          keeper.serve(InboxPost{k.inbox, bytes("a request")}, "203.0.113." + std::to_string(asked), time);
      const auto status = std::get<Answer>(served.reply).status;
      if (status == 201)
        ++through;
      else
        ++refusals[status];
    }
    time.monotonic += std::chrono::milliseconds(100);
    // Moves with the ticks so that items get ordinary times; the refill of the buckets depends on
    // the monotonic clock alone.
    time.unix_seconds = kNow + static_cast<std::uint64_t>(tick / 10);
  }
  std::printf(
      "4 addresses flooding one inbox took %zu posts; strangers' posts went through %zu of %zu (429: %zu, 507: %zu)\n",
      flood_taken, through, asked, refusals[429], refusals[507]);
  EXPECT_EQ(through, asked);
  // The strangers got in although the inbox was full, and its count is still 50: others' items
  // made way for theirs, and the limit was not stretched.
  EXPECT_EQ(kept.inbox_takes(k.inbox, "")->total, limits.items_per_inbox) << "the inbox keeps to its count";
}

TEST(StoreKeeping, AFullDiskAnswers507AndStillTakesTheOwnersDeletionsAndRecord) {
  examples::NodeFolder folder;
  corvetail::testing::SmallDisk disk(folder.path() / "disk", "4m");
  ASSERT_EQ(disk.error(), "") << "the test needs a tmpfs of its own (run as root or with user namespaces)";
  // A budget of 1 GiB on a disk of 4 MiB, so a 507 for want of bytes comes from the disk and not
  // from the node's own count.
  StoreKeeper keeper(*KeptRecords::open(folder.path() / "disk" / "inbox"), unthrottled(std::uint64_t{1} << 30));
  ServeTime time{kNow, p2p::Instant{}};
  const auto status = [&](const StoreOp& op) {
    return std::get<Answer>(keeper.serve(op, "198.51.100.1", time).reply).status;
  };
  const Keys k;
  const Bytes record = bytes("sealed delivery record");
  ASSERT_EQ(status(signed_op(DeliveryPut{k.inbox, record, {}}, k.owner, kNow)), 200);
  // Posts of 16 KiB fill the disk, the node's budget being far larger.
  std::map<std::uint16_t, std::size_t> posts;
  std::size_t taken = 0;
  // Stops at the fifth refusal, which shows that the answer stays the same when the full disk is
  // tried again. The 1,000 is a backstop: the disk has room for fewer than 256 such items.
  for (std::size_t n = 0; n < 1'000 && posts[507] < 5; ++n) {
    const auto answer = status(InboxPost{k.inbox, Bytes(kInboxItemMax, static_cast<std::uint8_t>(n))});
    ++posts[answer];
    taken += answer == 201;
  }
  std::printf("posts of 16 KiB onto a 4 MiB disk: %zu taken, then 507 x%zu, 500 x%zu\n", taken, posts[507], posts[500]);
  EXPECT_EQ(posts[500], 0u) << "a full disk is no internal error";
  ASSERT_EQ(posts[507], 5u);

  // Replacing a record must work where a new one is refused, or owners would drop out of reach
  // just because others filled the disk. The two posts that follow are refused in the same state.
  EXPECT_EQ(status(signed_op(DeliveryPut{k.inbox, record, {}}, k.owner, kNow + 1)), 200)
      << "the owner's record, renewed";
  EXPECT_EQ(status(InboxPost{k.inbox, bytes("more")}), 507) << "nothing new while the reserve is out";
  const auto stranger = p2p::Keypair::generate_ed25519();
  EXPECT_EQ(status(signed_op(DeliveryPut{inbox_of(stranger), record, {}}, stranger, kNow)), 507) << "nor a new record";
  const auto listed = keeper.serve(signed_op(InboxList{k.inbox, 0, 100, {}}, k.owner, kNow), "198.51.100.1", time);
  // A reference into `listed`, which has to stay alive while the deletions below run through it.
  const auto& items = std::get<Answer>(listed.reply).items;
  ASSERT_FALSE(items.empty());
  std::size_t deleted = 0;
  for (const auto& item : items) deleted += status(signed_op(InboxDelete{k.inbox, item.id, {}}, k.owner, kNow)) == 200;
  EXPECT_EQ(deleted, items.size()) << "every deletion goes through";
  time.unix_seconds += 1;  // the reserve is made again at most once a second
  // The id has the right form, 32 hex digits, but no item has it, hence 404. The request comes
  // after the clock's step and before the post that needs the room.
  EXPECT_EQ(status(signed_op(InboxDelete{k.inbox, "0123456789abcdef0123456789abcdef", {}}, k.owner, kNow + 1)), 404);
  EXPECT_EQ(status(InboxPost{k.inbox, bytes("more")}), 201) << "the deletions gave the disk room for the reserve again";
  EXPECT_EQ(std::get<Answer>(keeper.serve(Addressed{k.inbox}, "203.0.113.7", time).reply).blob, record);
}

TEST(StoreKeeping, HttpRequestsThatAreNoFormAreAnsweredOnTheirHead) {
  Keys k;
  HttpCarrier http(memory(), {});
  // Asks for the judgement of the head alone, with no node behind it. Status 0 stands for an
  // accepted head, since `store_http_head` then gives a length and no answer.
  const auto head = [](std::string method, std::string target, std::optional<std::size_t> length) {
    auto answer = store_http_head(method, target, length);
    return std::holds_alternative<HttpShapedAnswer>(answer) ? std::get<HttpShapedAnswer>(answer)
                                                            : HttpShapedAnswer{0, {}, {}};
  };
  const std::string inbox = "/inbox/" + k.inbox;
  struct Case {
    const char* what;
    HttpShapedAnswer answer;
    std::uint16_t status;
    std::string body;
  };
  // Headers that are valid on the request they were made for. Put on an anonymous read they must
  // be refused as a bad request, which shows that credentials in the wrong place are not quietly
  // ignored.
  const auto signed_headers = store_op_request_form(signed_op(IndexGet{k.inbox, {}}, k.owner, kNow))->headers;
  // The first nine cases are settled by the head: sizes, a missing length, and routes, so the body
  // need not be read for them. The last four have an acceptable head and are refused when the
  // operation is read from the request. A cap is tried at its exact value and one byte over, and
  // an unknown route gets 404 with an empty body, unlike a record not found.
  const Case cases[] = {
      {"an item at its cap", head("POST", inbox, kInboxItemMax), 0, ""},
      {"an item over it", head("POST", inbox, kInboxItemMax + 1), 413, R"({"error":"too_large"})"},
      {"a delivery record over 4,096", head("PUT", inbox + "/delivery", 4'097), 413, R"({"error":"too_large"})"},
      {"a slot over 4,096", head("PUT", "/contact/" + k.slot, 4'097), 413, R"({"error":"too_large"})"},
      {"an index blob over 1 MiB", head("PUT", "/index/" + k.inbox + "?v=1", kIndexBlobMax + 1), 413,
       R"({"error":"too_large"})"},
      {"a body on a read", head("GET", inbox + "/delivery", 1), 413, R"({"error":"too_large"})"},
      {"a chunked body", head("POST", inbox, std::nullopt), 411, R"({"error":"length_required"})"},
      {"a route no operation has", head("GET", "/inbox", 0), 404, ""},
      {"push has no route", head("POST", "/push", 0), 404, ""},
      {"an owner read without credentials", http.request("GET", "/index/" + k.inbox, {}, {}), 401,
       R"({"error":"bad_signature"})"},
      {"credentials on an anonymous read", http.request("GET", inbox + "/delivery", signed_headers, {}), 400,
       R"({"error":"bad_request"})"},
      {"an address of the wrong shape", http.request("GET", "/contact/short", {}, {}), 400,
       R"({"error":"bad_request"})"},
      {"an empty item", http.request("POST", inbox, {}, {}), 400, R"({"error":"bad_request"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.what;
    EXPECT_EQ(body_text(c.answer), c.body) << c.what;
  }
}

TEST(StoreKeeping, WhatWasLastWrittenThirtyDaysAgoIsGone) {
  Keys k;
  P2pCarrier node(memory(), {});
  ASSERT_EQ(node.ask(InboxPost{k.inbox, bytes("old")}).status, 201);
  ASSERT_EQ(node.ask(signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, kNow)).status, 200);
  // The renewal is signed at the new time, as a signature from ten days before would be outside
  // the window. From here the record's thirty days count anew, to day 40, while the item's still
  // end on day 30.
  node.time.unix_seconds = kNow + 10 * kDay;
  ASSERT_EQ(node.ask(signed_op(DeliveryPut{k.inbox, bytes("renewed"), {}}, k.owner, kNow + 10 * kDay)).status, 200);

  node.time.unix_seconds = kNow + 30 * kDay - 60;
  EXPECT_EQ(node.ask(signed_op(InboxList{k.inbox, 0, 10, {}}, k.owner, node.time.unix_seconds)).status, 200);
  EXPECT_EQ(node.expired, 0u) << "a minute short of thirty days";
  // Thirty days to the second is already too old: 2,592,000 s after the post the item is gone, 60
  // s earlier it is not.
  node.time.unix_seconds = kNow + 30 * kDay;
  // The same request that finds the item expired gets the empty list, so expiry is done before the
  // answer is put together.
  const auto listing = node.ask(signed_op(InboxList{k.inbox, 0, 10, {}}, k.owner, node.time.unix_seconds));
  EXPECT_EQ(body_text(listing), R"({"items":[]})");
  EXPECT_EQ(node.expired, 1u) << "the item; the renewed record stays";
  EXPECT_EQ(node.ask(Addressed{k.inbox}).status, 200);
}

TEST(StoreKeeping, ANodeRestartedOnItsFolderServesWhatItKept) {
  Keys k;
  examples::NodeFolder folder;
  const auto data = folder.path() / "inbox";
  {
    // The scope ends before the folder is opened again, so the database is closed as by a node
    // that stopped.
    P2pCarrier node(*KeptRecords::open(data), {});
    ASSERT_EQ(node.ask(signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, kNow)).status, 200);
    ASSERT_EQ(node.ask(InboxPost{k.inbox, bytes("one")}).status, 201);
    ASSERT_EQ(node.ask(InboxPost{k.inbox, bytes("two")}).status, 201);
    ASSERT_EQ(node.ask(signed_op(ContactPut{k.slot, bytes("slot"), {}}, k.slot_owner, kNow)).status, 200);
    ASSERT_EQ(node.ask(signed_op(IndexPut{k.inbox, 3, bytes("index"), {}}, k.owner, kNow)).status, 200);
  }
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  // Folder and database must be closed to other users of the machine, whatever the umask the test
  // runs under.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data / kKeptRecordsFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Opened by the other carrier on purpose: what one wrote the other serves, since the carriers
  // differ in how requests arrive and not in what is kept.
  HttpCarrier node(*KeptRecords::open(data), {});
  const std::string kept_record = nlohmann::json{{"blob", base64url_encode(bytes("record"))}}.dump();
  EXPECT_EQ(body_text(node.ask(Addressed{k.inbox})), kept_record);
  // The key's last signing time must be kept on disk along with the record. If it were held in
  // memory, a restart would let old signed requests be sent again.
  EXPECT_EQ(body_text(node.ask(signed_op(DeliveryPut{k.inbox, bytes("replayed"), {}}, k.owner, kNow))),
            R"({"error":"stale_ts","ts":1700000000})");
  EXPECT_EQ(node.ask(signed_op(ContactPut{k.slot, bytes("taken"), {}}, k.slot_other, kNow + 1)).status, 403);
  EXPECT_EQ(node.ask(InboxPost{k.inbox, bytes("three")}).status, 201);
  const auto listed = node.ask(signed_op(InboxList{k.inbox, 0, 10, {}}, k.owner, kNow));
  const auto listing = nlohmann::json::parse(body_text(listed));
  ASSERT_EQ(listing["items"].size(), 3u);
  // The clock is still at kNow, and "one" and "two" hold kNow and kNow + 1, so the item posted
  // after the restart must get kNow + 2.
  EXPECT_EQ(listing["items"][2]["ts"], kNow + 2) << "the times go on from the kept ones";
  const std::string kept_index = nlohmann::json{{"blob", base64url_encode(bytes("index"))}, {"version", 3}}.dump();
  EXPECT_EQ(body_text(node.ask(signed_op(IndexGet{k.inbox, {}}, k.owner, kNow))), kept_index);
}

TEST(StoreKeeping, ADatabaseOfTheVersionBeforeOpensAndEveryRowCounts) {
  // Its inboxes' and keys' last times had no requester column, nor counted.
  Keys k;
  examples::NodeFolder folder;
  const auto data = folder.path() / "inbox";
  // Created by hand because the old database is written through a bare connection, before
  // `KeptRecords` has been at the folder.
  std::filesystem::create_directories(data);
  {
    // Lives in a scope of its own, so that the statements and the connection are closed before the
    // folder is opened as a node would open it.
    auto old = open_connection(data / kKeptRecordsFile, "");
    ASSERT_TRUE(old) << old.error().message;
    ASSERT_TRUE((*old)->exec(
        "CREATE TABLE items(addr TEXT NOT NULL, id TEXT NOT NULL, ts INTEGER NOT NULL, blob BLOB NOT NULL,"
        " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '', PRIMARY KEY(addr, id));"
        "CREATE TABLE inboxes(addr TEXT PRIMARY KEY, last_item_ts INTEGER NOT NULL, written INTEGER NOT NULL);"
        "CREATE TABLE deliveries(addr TEXT PRIMARY KEY, record BLOB NOT NULL, written INTEGER NOT NULL,"
        " source TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE slots(k TEXT PRIMARY KEY, owner BLOB NOT NULL, blob BLOB NOT NULL, written INTEGER NOT NULL,"
        " source TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE indexes(addr TEXT PRIMARY KEY, version INTEGER NOT NULL, blob BLOB NOT NULL,"
        " written INTEGER NOT NULL, source TEXT NOT NULL DEFAULT '');"
        "CREATE TABLE key_times(key BLOB PRIMARY KEY, ts INTEGER NOT NULL, written INTEGER NOT NULL);"));
    auto record = (*old)->prepare("INSERT INTO deliveries VALUES (?1, ?2, ?3, '192.0.2.1')");
    ASSERT_TRUE(record && record->bind_all(k.inbox, bytes("old record"), static_cast<std::int64_t>(kNow)) &&
                record->execute());
    auto key = (*old)->prepare("INSERT INTO key_times VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(key &&
                key->bind_all(ByteView(k.owner.public_key().ed25519_bytes()), static_cast<std::int64_t>(kNow),
                              static_cast<std::int64_t>(kNow)) &&
                key->execute());
    // Five seconds ahead of the clock, so that the last check can tell a time that goes on from
    // the kept one, kNow + 6, from one that starts again at kNow.
    auto inbox = (*old)->prepare("INSERT INTO inboxes VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(inbox &&
                inbox->bind_all(k.inbox, static_cast<std::int64_t>(kNow + 5), static_cast<std::int64_t>(kNow)) &&
                inbox->execute());
  }
  auto records = KeptRecords::open(data);
  ASSERT_TRUE(records) << records.error().message;
  const auto empty = memory()->stored_bytes();
  // The record's 10 bytes and its row, plus one last time for the key and one for the inbox. Rows
  // written before last times were counted must enter the total on opening, or the node would
  // believe it had more room than it has.
  EXPECT_EQ((*records)->stored_bytes(), empty + KeptRecords::row_cost(10) + 2 * kBookkeepingCost)
      << "the record and both last times count";
  HttpCarrier node(std::move(*records), {});
  const std::string kept = nlohmann::json{{"blob", base64url_encode(bytes("old record"))}}.dump();
  EXPECT_EQ(body_text(node.ask(Addressed{k.inbox})), kept);
  EXPECT_EQ(node.ask(signed_op(DeliveryPut{k.inbox, bytes("replayed"), {}}, k.owner, kNow)).status, 409)
      << "the key's last time still refuses a replay";
  EXPECT_EQ(node.ask(InboxPost{k.inbox, bytes("new")}).status, 201);
  const auto listed =
      nlohmann::json::parse(body_text(node.ask(signed_op(InboxList{k.inbox, 0, 10, {}}, k.owner, kNow))));
  EXPECT_EQ(listed["items"][0]["ts"], kNow + 6) << "the time goes on from the kept one";
}

TEST(StoreKeeping, AStoreNodeOnTheNetworkAnswersAsItsHttpSideDoes) {
  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x75);
  examples::SwarmNode server;
  NodeFlags serving;
  serving.store_server = true;
  ASSERT_TRUE(server.start(io, network_key, serving));
  auto address = examples::listen_on_loopback(io, server);
  ASSERT_TRUE(address) << address.error().message;
  // Two separate nodes get the same operations: this one through a real connection, the other
  // through the HTTP functions in the same process. Their state has to develop alike for the
  // answers to be equal.
  StoreKeeper keeper(memory(), {});
  HttpCarrier http(memory(), {});
  const auto timers = p2p::asio_timer_source(io);
  auto registry = std::make_shared<StoreClientRegistry>([] { return std::uint64_t{0}; },
                                                        store_client_starter(io, timers, network_key, false));
  Keys k;
  // Read once and used for the signatures and for both nodes' clocks, so the time that the test
  // takes to run can't carry a request out of its signing window.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  auto forged = std::get<DeliveryPut>(signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, now + 1));
  forged.record = bytes("another");
  // In order: a record taken, the same one refused as a replay, one whose signature doesn't hold,
  // an anonymous read, a post, and another key's listing. The replay relies on the first having
  // been served.
  const StoreOp ops[] = {
      signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, now),
      signed_op(DeliveryPut{k.inbox, bytes("record"), {}}, k.owner, now),
      forged,
      Addressed{k.inbox},
      InboxPost{k.inbox, bytes("item")},
      signed_op(InboxList{k.inbox, 0, 10, {}}, k.other, now),
  };
  http.time.unix_seconds = now;
  for (const auto& op : ops) {
    const StoreNode node{*server.id, {*address}};
    auto call = p2p::boxed(store_client_call(op, std::chrono::seconds(20), registry, node, timers));
    std::optional<StoreCallResult> result;
    p2p::CountingWaker waker;
    auto cx = waker.context();
    // Client and server run on this one thread, so the condition does the work: on each turn it
    // answers what has reached the server and then polls the call. Doing just one of the two would
    // leave the other side waiting.
    ASSERT_TRUE(examples::drive_until(io, {&server}, [&] {
      testing::answer_store_requests(server, [&](const auto& request, const p2p::PeerId& peer) {
        // The requester is told apart by its peer id here, where the HTTP side uses an address.
        return keeper.serve(request, peer.to_base58(), ServeTime{now, p2p::Clock::now()}).reply;
      });
      // A finished call must not be polled again, so polling stops once there is a result.
      if (!result) {
        auto polled = call->poll(cx);
        if (polled.is_ready()) result = polled.take();
      }
      return result.has_value();
    }));
    ASSERT_TRUE(*result) << result->error().text();
    auto* answer = std::get_if<Answer>(&**result);
    ASSERT_NE(answer, nullptr);
    // The HTTP node is asked once for each operation, at the same point in the order as its
    // counterpart, which keeps the two in step.
    EXPECT_EQ(without_ids(store_answer_to_json(*answer, op)), without_ids(http.ask(op))) << op.index();
  }

  // A program that meets the node learns from identify that it serves the store protocol.
  examples::SwarmNode program;
  // Started without the store server's flag, on the same network key, without which the two could
  // not talk to each other.
  ASSERT_TRUE(program.start(io, network_key));
  ASSERT_TRUE(program.swarm->dial(p2p::dial_opts::DialOpts::peer(*server.id, {*address})));
  ASSERT_TRUE(examples::drive_until(io, {&program, &server}, [&] { return program.identified.contains(*server.id); }));
  const auto& protocols = program.identified.at(*server.id).protocols;
  // Compared as the full protocol name, version included, because that is what another program has
  // to look for.
  EXPECT_TRUE(std::any_of(protocols.begin(), protocols.end(),
                          [](const auto& protocol) { return protocol.as_str() == "/crvt3/store/1.0.0"; }));
}

}  // namespace
}  // namespace corvetail::core
