/*
 * Checks how store operations map to HTTP requests and back, and how owner signatures are judged
 * before an operation is served. One direction turns an operation into method, path, headers and
 * body; the other parses those four parts back into an operation, accepting only exact spellings.
 * Answers are then checked in their HTTP shape of status, headers and JSON body. The last two
 * tests sign operations with fresh keys and move the clock or alter signed content to see the
 * verdict change. Shape and signature are separate matters: the fixed credentials from owner()
 * parse correctly but do not verify.
 */
#include "core/node/store_request_form.hpp"

#include <gtest/gtest.h>

#include "core/node/store_exchange.hpp"
#include "core/node/store_owner_check.hpp"
#include "core/node/store_server_gate.hpp"
#include "p2p/identity/keypair.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/node/store_wire_vectors.hpp"

namespace corvetail::core::store_wire {
namespace {

using testing::kAddr;
using testing::signed_op;
using testing::owner;


TEST(StoreRequestForm, FormsOfOperations) {
  const auto list = store_op_request_form(InboxList{kAddr, 0, 50, owner()});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->method, "GET");
  // The order of the query parameters matters, since store_exchange refuses the same pair when
  // limit comes before after.
  EXPECT_EQ(list->path, "/inbox/" + kAddr + "/items?after=0&limit=50");
  EXPECT_EQ(list->headers, auth_headers(owner()));
  EXPECT_TRUE(list->body.empty());
  EXPECT_EQ(store_op_request_form(Addressed{kAddr}), (RequestForm{"GET", "/inbox/" + kAddr + "/delivery", {}, {}}));
  EXPECT_EQ(store_op_request_form(IndexPut{kAddr, 7, {1}, owner()})->path, "/index/" + kAddr + "?v=7");
  // Push and Hello have no HTTP form, so callers must handle an empty optional before
  // dereferencing the result.
  EXPECT_EQ(store_op_request_form(Push{{1}}), std::nullopt);
  EXPECT_EQ(store_op_request_form(Hello{}), std::nullopt);
  const Headers headers = auth_headers(owner());
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].first, "X-Pc-Pk");
  // Unpadded base64url carries 6 bits per character: a 32-byte key takes 43 characters (256 / 6,
  // rounded up), and the 64-byte signature below takes 86.
  EXPECT_EQ(headers[0].second.size(), 43u);
  EXPECT_EQ(headers[1], (Header{"X-Pc-Ts", "1700000000"}));
  EXPECT_EQ(headers[2].second.size(), 86u);
  // The signed text is compared with a stored vector, so a change in its layout fails here even if
  // signer and verifier change together.
  EXPECT_EQ(owner_signed_text("PUT", store_path_contact(kAddr), 1'700'000'000, to_bytes("hola")),
            as_text(testing::store_wire_vector("signed_text_contact_put")));
}

TEST(StoreRequestForm, CanonicalNumbers) {
  // Each number has a single accepted spelling: no sign, no leading zero, no trailing letters. The
  // long value is UINT64_MAX + 1, so it must be refused rather than wrap to 0.
  for (const char* refused : {"", "+5", "-0", "05", "18446744073709551616", "1a"}) {
    EXPECT_EQ(parse_canonical_u64(refused), std::nullopt) << refused;
  }
  EXPECT_EQ(parse_canonical_u64("0"), 0u);
  EXPECT_EQ(parse_canonical_u64("18446744073709551615"), UINT64_MAX);
}

TEST(StoreRequestForm, CredentialHeaders) {
  const Headers good = auth_headers(owner());
  EXPECT_EQ(auth_from_headers(good), owner());
  Headers lower = good;
  // Header names match without regard to case, while the values below are held to an exact form.
  lower[0].first = "x-pc-pk";
  EXPECT_EQ(auth_from_headers(lower), owner());
  Headers two(good.begin(), good.begin() + 2);
  EXPECT_EQ(auth_from_headers(two), std::nullopt);
  Headers four = good;
  // The three credentials are still intact here; the extra header alone causes the refusal, so the
  // set must be exactly these three.
  four.push_back({"Other", "x"});
  EXPECT_EQ(auth_from_headers(four), std::nullopt);
  Headers padded = good;
  padded[0].second += "=";
  EXPECT_EQ(auth_from_headers(padded), std::nullopt);
  Headers standard = good;
  // Three 0xfb bytes encode as "-_v7", so the key contains both characters that differ between the
  // alphabets. Swapping them gives "+/v7" at an unchanged length of 43, which leaves the alphabet
  // as the only reason to refuse.
  standard[0].second = base64url_encode(Bytes(32, 0xfb));
  std::replace(standard[0].second.begin(), standard[0].second.end(), '-', '+');
  std::replace(standard[0].second.begin(), standard[0].second.end(), '_', '/');
  EXPECT_EQ(auth_from_headers(standard), std::nullopt);
  Headers long_time = good;
  // Thirteen digits form a canonical number that fits in 64 bits, yet the time header has a
  // tighter bound and refuses it.
  long_time[1].second = "1000000000000";
  EXPECT_EQ(auth_from_headers(long_time), std::nullopt);
}

TEST(StoreExchange, TakesOnlyExactForms) {
  const Headers creds = auth_headers(owner());
  const std::string delivery = "/inbox/" + kAddr + "/delivery";
  const std::string items = "/inbox/" + kAddr + "/items";
  Headers upper_name = creds;
  upper_name[1].first = "X-PC-TS";
  Headers leading_zero = creds;
  leading_zero[1].second = "01700000000";
  // An expected nullopt means the request matches no operation. Most refused rows differ from an
  // accepted form in one detail, such as "after=05" for "after=5", so a failure points to one
  // rule. Credentials are refused where the operation takes none, and a post needs a body, with
  // 16,384 bytes still accepted.
  const struct {
    const char* name;
    std::string method, path;
    Headers headers;
    Bytes body;
    std::optional<StoreOp> expected;
  } cases[] = {
      {"addressed", "GET", delivery, {}, {}, Addressed{kAddr}},
      {"addressed with credentials", "GET", delivery, creds, {}, std::nullopt},
      {"inbox list", "GET", items + "?after=5&limit=20", creds, {}, InboxList{kAddr, 5, 20, owner()}},
      {"after with a leading zero", "GET", items + "?after=05&limit=20", creds, {}, std::nullopt},
      {"parameters swapped", "GET", items + "?limit=20&after=5", creds, {}, std::nullopt},
      {"limit 0", "GET", items + "?after=5&limit=0", creds, {}, std::nullopt},
      {"lower-case method", "put", "/contact/" + kAddr, creds, {1}, ContactPut{kAddr, {1}, owner()}},
      {"header name in capitals", "GET", "/index/" + kAddr, upper_name, {}, IndexGet{kAddr, owner()}},
      {"time with a leading zero", "GET", "/index/" + kAddr, leading_zero, {}, std::nullopt},
      {"trailing slash", "GET", delivery + "/", {}, {}, std::nullopt},
      {"query where none belongs", "GET", delivery + "?x=1", {}, {}, std::nullopt},
      {"empty post", "POST", "/inbox/" + kAddr, {}, {}, std::nullopt},
      {"post at the cap", "POST", "/inbox/" + kAddr, {}, Bytes(16'384, 1), InboxPost{kAddr, Bytes(16'384, 1)}},
      {"delete item", "DELETE", items + "/0123456789abcdef0123456789abcdef", creds, {},
       InboxDelete{kAddr, "0123456789abcdef0123456789abcdef", owner()}},
      {"index put", "PUT", "/index/" + kAddr + "?v=3", creds, {9}, IndexPut{kAddr, 3, {9}, owner()}},
      {"no leading slash", "GET", "inbox/" + kAddr + "/delivery", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(store_exchange(c.method, c.path, c.headers, c.body), c.expected) << c.name;
}

TEST(StoreExchange, AnswersInHttpShape) {
  Answer empty;
  empty.status = 204;
  EXPECT_EQ(store_answer_to_json(empty, Slot{kAddr}), (HttpShapedAnswer{204, {}, {}}));
  Answer listed;
  listed.status = 200;
  // The operation shapes the body as well as the answer: an empty listing still yields an items
  // array, while the same answer to IndexGet yields no body.
  EXPECT_EQ(as_text(store_answer_to_json(listed, InboxList{kAddr, 0, 1, owner()}).body), R"({"items":[]})");
  EXPECT_TRUE(store_answer_to_json(listed, IndexGet{kAddr, owner()}).body.empty());
  Answer busy;
  busy.status = 503;
  // The retry delay travels as a header, not as a JSON field.
  busy.retry_after = 30;
  EXPECT_EQ(store_answer_to_json(busy, Slot{kAddr}).headers, (Headers{{"retry-after", "30"}}));
  Answer full;
  full.status = 200;
  // Filling every optional field pins the key order, which is alphabetical, and the raw UTF-8
  // output of "ñ". The single bytes show unpadded base64url: 0xff becomes "_w" and 0xfb becomes
  // "-w".
  full.error = "ñ";
  full.id = "i";
  full.items = {Item{"a", 5, {0xfb}}};
  full.blob = Bytes{0xff};
  full.updated_at = 1;
  full.version = 2;
  full.ts = 3;
  EXPECT_EQ(as_text(store_answer_to_json(full, Slot{kAddr}).body),
            R"({"blob":"_w","error":"ñ","id":"i","items":[{"blob":"-w","id":"a","ts":5}],"ts":3,"updated_at":1,"version":2})");
}

TEST(StoreOwnerCheck, SignatureAndClock) {
  const auto keypair = p2p::Keypair::generate_ed25519();
  const std::uint64_t now = 1'700'000'000;
  const auto judge = [](const StoreOp& op, std::uint64_t at) { return judge_owner_signature(op, at, 600); };
  // The credentials are left empty because signed_op fills them in, using the given key and time.
  const StoreOp good = signed_op(ContactPut{kAddr, to_bytes("hola"), {}}, keypair, now);
  EXPECT_EQ(judge(good, now), OwnerVerdict::Valid);
  // The window is inclusive on both sides: 600 seconds off still passes, 601 does not.
  EXPECT_EQ(judge(good, now + 600), OwnerVerdict::Valid);
  EXPECT_EQ(judge(good, now - 600), OwnerVerdict::Valid);
  EXPECT_EQ(judge(good, now + 601), OwnerVerdict::StaleTime);
  EXPECT_EQ(judge(good, now - 601), OwnerVerdict::StaleTime);
  // The window is the caller's argument, so the same operation goes stale at 301 seconds when 300
  // are allowed.
  EXPECT_EQ(judge_owner_signature(good, now + 300, 300), OwnerVerdict::Valid);
  EXPECT_EQ(judge_owner_signature(good, now + 301, 300), OwnerVerdict::StaleTime);
  // The signature covers the body and the path: another blob or slot no longer verifies.
  StoreOp other_body = good;
  std::get<ContactPut>(other_body).blob = to_bytes("adiós");
  EXPECT_EQ(judge(other_body, now), OwnerVerdict::BadSignature);
  StoreOp other_slot = good;
  std::get<ContactPut>(other_slot).k = "BAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_";
  EXPECT_EQ(judge(other_slot, now), OwnerVerdict::BadSignature);
  // The envelope carries the signature through unchanged.
  EXPECT_EQ(judge(*decode_store_request(*encode_store_request(good)), now), OwnerVerdict::Valid);
  // Operations without credentials need none.
  EXPECT_EQ(judge(Slot{kAddr}, now), OwnerVerdict::Valid);
  // The time in owner() equals the time of judging, so the clock check passes and the verdict can
  // only come from the signature.
  EXPECT_EQ(judge(ContactDelete{kAddr, owner()}, 1'700'000'000), OwnerVerdict::BadSignature);
}

TEST(StoreServerGate, RefusesBeforeServing) {
  const auto keypair = p2p::Keypair::generate_ed25519();
  const std::uint64_t now = 1'700'000'000;
  Answer late;
  late.status = 401;
  late.error = "stale_timestamp";
  Answer forged;
  forged.status = 401;
  forged.error = "bad_signature";
  // The blob is replaced after signing, so the credentials stay well formed and timely but no
  // longer cover the body.
  StoreOp other_blob = signed_op(ContactPut{kAddr, to_bytes("hola"), {}}, keypair, now);
  std::get<ContactPut>(other_blob).blob = to_bytes("adiós");
  struct Case {
    const char* what;
    StoreOp op;
    std::uint64_t now;
    std::optional<StoreReply> refusal;
  };
  // An empty refusal means the request may go on to be served. An unknown operation gets a Refused
  // reply, whereas credential failures get a 401 Answer whose error text tells a stale time from a
  // bad signature. The gate takes no window argument; the rows at 600 and 601 seconds pin the one
  // it applies, in both directions.
  const Case cases[] = {
      {"unknown operation", UnknownOp{}, now, StoreReply(Refused::because(RefuseReason::UnknownOperation))},
      {"no credentials needed", Slot{kAddr}, now, std::nullopt},
      {"signed in time", signed_op(IndexGet{kAddr, {}}, keypair, now), now + 600, std::nullopt},
      {"signed too early", signed_op(IndexGet{kAddr, {}}, keypair, now), now + 601, StoreReply(late)},
      {"signed too late", signed_op(IndexGet{kAddr, {}}, keypair, now + 601), now, StoreReply(late)},
      {"another body", other_blob, now, StoreReply(forged)},
      {"shape only", ContactDelete{kAddr, owner()}, now, StoreReply(forged)},
  };
  for (const auto& c : cases) EXPECT_EQ(store_request_refusal(c.op, c.now), c.refusal) << c.what;
}

}  // namespace
}  // namespace corvetail::core::store_wire
