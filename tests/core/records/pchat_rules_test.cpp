/*
 * Tests the rules on the contents of decoded pchat records, by breaking valid samples one step at
 * a time. Each case changes a fresh sample, runs the matching check function and names the error
 * it should give, or nothing if the record must still pass. Limits are tried on both sides, and
 * cases that break two rules at once fix the order of the checks. That order is part of the
 * contract, because it decides which error a caller sees.
 */
#include "core/records/pchat_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "pchat_samples.hpp"

namespace corvetail::core {
namespace {

using namespace pchat_samples;

template <class Record>
struct RuleCase {
  const char* name;
  std::function<void(Record&)> change;
  // An empty value marks the accepted side of a limit, such as a name of exactly 64 characters.
  std::optional<RecordError> expected;  // nothing: the record still passes
};

template <class Record, class Check>
void run_cases(Record (*make)(), Check check, std::initializer_list<RuleCase<Record>> cases) {
  // The unchanged sample has to pass first, otherwise a refusal below would prove nothing about
  // the change. ASSERT leaves only this function, so a test that calls run_cases twice still goes
  // on to its second table.
  ASSERT_TRUE(check(make()));
  for (const auto& c : cases) {
    // Built anew for each case, so that one change can't leak into the next.
    Record record = make();
    c.change(record);
    auto result = check(record);
    if (!c.expected) {
      EXPECT_TRUE(result) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    }
  }
}

// 2^63 is the first value that no longer fits a signed 64-bit integer, and 2^63 - 1 is the last
// that does. The time fields are unsigned in the records, so the rule has to refuse the upper half
// itself.
constexpr std::uint64_t kTooLate = std::uint64_t{1} << 63;
constexpr std::uint64_t kLatest = kTooLate - 1;
// Byte 0 is 1 and the rest are zero, which encodes y = 1, the neutral point of the curve. The id
// is well formed around it, so only the check on the point can refuse it.
const Bytes kSmallOrderPeer = peer_around({0x01});

// A request that came through a link has a 16-byte proof and neither a group id nor a group name.
// With via 1 a proof of that length is refused.
ChatRequestV1 link_request() {
  ChatRequestV1 r = request();
  r.via = chat_via::chat_link;
  r.via_group_id.clear();
  r.via_proof = Bytes(16, 0x44);
  r.via_group_name.clear();
  return r;
}

TEST(PchatRules, ChatRequest) {
  using R = ChatRequestV1;
  const auto bad = RecordError::BadFormat;
  const auto large = RecordError::TooLarge;
  // Text limits count characters and not bytes: 64 emoji take 256 bytes and pass, while 65 plain
  // letters are too long. Text past its limit gives TooLarge, but a binary field of the wrong
  // length gives BadFormat, because those lengths are exact. The reply address (24 bytes) and
  // reply key (1216 bytes) go together: both may be empty, but one without the other is refused.
  run_cases<R>(request, check_chat_request, {
      {"chat_id of 15 bytes", [](R& r) { r.chat_id.pop_back(); }, bad},
      {"chat_key of 33 bytes", [](R& r) { r.chat_key.push_back(0); }, bad},
      {"requester_peer of small order", [](R& r) { r.requester_peer = kSmallOrderPeer; }, bad},
      {"requester_pseudo empty", [](R& r) { r.requester_pseudo.clear(); }, bad},
      {"name of 64 four-byte characters", [](R& r) { r.requester_name = repeat("😀", 64); }, std::nullopt},
      {"name of 65 characters", [](R& r) { r.requester_name = repeat("a", 65); }, large},
      {"name not UTF-8", [](R& r) { r.requester_name = "\xC3("; }, bad},
      {"via 0", [](R& r) { r.via = 0; }, bad},
      {"via 3", [](R& r) { r.via = 3; }, bad},
      {"via 1 with a 15-byte group id", [](R& r) { r.via_group_id.pop_back(); }, bad},
      {"via 1 with a 16-byte proof", [](R& r) { r.via_proof.resize(16); }, bad},
      {"via 1 with a group name of 128 characters", [](R& r) { r.via_group_name = repeat("ñ", 128); }, std::nullopt},
      {"via 1 with a group name of 129 characters", [](R& r) { r.via_group_name = repeat("ñ", 129); }, large},
      {"via 1 with an empty group name", [](R& r) { r.via_group_name.clear(); }, std::nullopt},
      {"created_at 2^63 - 1", [](R& r) { r.created_at = kLatest; }, std::nullopt},
      {"created_at 2^63", [](R& r) { r.created_at = kTooLate; }, bad},
      {"no preview", [](R& r) { r.preview.reset(); }, std::nullopt},
      {"preview of kind 1 without text", [](R& r) { r.preview->text.clear(); }, bad},
      {"preview text of 281 characters", [](R& r) { r.preview->text = repeat("a", 281); }, large},
      {"no reply inbox", [](R& r) { r.reply_inbox_addr.clear(); r.reply_kem_pk.clear(); }, std::nullopt},
      {"reply key without an address", [](R& r) { r.reply_inbox_addr.clear(); }, bad},
      {"reply address without a key", [](R& r) { r.reply_kem_pk.clear(); }, bad},
      {"reply address of 23 bytes", [](R& r) { r.reply_inbox_addr.pop_back(); }, bad},
      {"reply key of 1215 bytes", [](R& r) { r.reply_kem_pk.pop_back(); }, bad},
  });
  // These cases need the link sample as their base. Setting via to 2 on the group sample would
  // break several rules at once and hide which one refused the record.
  run_cases<R>(link_request, check_chat_request, {
      {"via 2 with a group name", [](R& r) { r.via_group_name = "x"; }, bad},
      {"via 2 with a group id", [](R& r) { r.via_group_id = Bytes(16, 1); }, bad},
      {"via 2 with a 32-byte proof", [](R& r) { r.via_proof = Bytes(32, 1); }, bad},
  });
}

TEST(PchatRules, ChatRequestReportsTheFirstFailureInFieldOrder) {
  // Each case breaks two rules that give different errors, so the result shows which check ran
  // first. With a long name and via 9, TooLarge means that the name was looked at before via.
  run_cases<ChatRequestV1>(request, check_chat_request, {
      // name (field 5) is checked after both peer ids (4 and 6)
      {"long name and bad pseudo", [](ChatRequestV1& r) { r.requester_name = repeat("a", 65); r.requester_pseudo.clear(); }, RecordError::BadFormat},
      // and before via (7 to 10)
      {"long name and bad via", [](ChatRequestV1& r) { r.requester_name = repeat("a", 65); r.via = 9; }, RecordError::TooLarge},
      {"long group name and bad time", [](ChatRequestV1& r) { r.via_group_name = repeat("a", 129); r.created_at = kTooLate; }, RecordError::TooLarge},
      {"bad time and long preview", [](ChatRequestV1& r) { r.created_at = kTooLate; r.preview->text = repeat("a", 281); }, RecordError::BadFormat},
      {"long preview and bad reply", [](ChatRequestV1& r) { r.preview->text = repeat("a", 281); r.reply_kem_pk.clear(); }, RecordError::TooLarge},
  });
}

Preview text_preview() { return Preview{preview_kind::text, "hola", {}}; }

TEST(PchatRules, Preview) {
  using P = Preview;
  const auto bad = RecordError::BadFormat;
  const auto large = RecordError::TooLarge;
  // The kind decides what must be there: nothing for 0, text alone for 1, a thumb for 2 with text
  // allowed beside it. Characters count for the text, so 280 euro signs pass at 840 bytes; the
  // thumb is limited to 6144 bytes. The last case gives TooLarge for an unknown kind, so sizes are
  // checked before the kind.
  run_cases<P>(text_preview, check_preview, {
      {"kind 0, both empty", [](P& p) { p = Preview{}; }, std::nullopt},
      {"kind 0 with text", [](P& p) { p.kind = 0; }, bad},
      {"kind 1 with a thumb", [](P& p) { p.thumb = {1}; }, bad},
      {"kind 1 without text", [](P& p) { p.text.clear(); }, bad},
      {"text of 280 characters", [](P& p) { p.text = repeat("€", 280); }, std::nullopt},
      {"text of 281 characters", [](P& p) { p.text = repeat("€", 281); }, large},
      {"kind 2 with text and a 6144-byte thumb", [](P& p) { p.kind = 2; p.thumb = Bytes(6144, 1); }, std::nullopt},
      {"kind 2 with a 6145-byte thumb", [](P& p) { p.kind = 2; p.thumb = Bytes(6145, 1); }, large},
      {"kind 2 without a thumb", [](P& p) { p.kind = 2; }, bad},
      {"kind 3", [](P& p) { p.kind = 3; }, bad},
      {"kind 3 with an over-long thumb", [](P& p) { p.kind = 3; p.thumb = Bytes(6145, 1); }, large},
  });
}

TEST(PchatRules, ChatAccept) {
  using A = ChatAcceptV1;
  const auto bad = RecordError::BadFormat;
  // The pseudo has to differ from the real peer id, even though both are valid ids. The last case
  // shows that this is checked before the length of the name, since BadFormat wins over TooLarge.
  run_cases<A>(accept, check_chat_accept, {
      {"chat_id of 17 bytes", [](A& a) { a.chat_id.push_back(0); }, bad},
      {"accepter_peer of 37 bytes", [](A& a) { a.accepter_peer.pop_back(); }, bad},
      {"accepter_pseudo of small order", [](A& a) { a.accepter_pseudo = kSmallOrderPeer; }, bad},
      {"pseudo equal to the peer", [](A& a) { a.accepter_pseudo = a.accepter_peer; }, bad},
      {"name of 64 characters", [](A& a) { a.accepter_name = repeat("ü", 64); }, std::nullopt},
      {"name of 65 characters", [](A& a) { a.accepter_name = repeat("ü", 65); }, RecordError::TooLarge},
      {"created_at 2^63", [](A& a) { a.created_at = kTooLate; }, bad},
      {"long name and equal peers", [](A& a) { a.accepter_name = repeat("a", 65); a.accepter_pseudo = a.accepter_peer; }, bad},
  });
}

TEST(PchatRules, DeliveryRecord) {
  using D = DeliveryRecordV1;
  const auto bad = RecordError::BadFormat;
  // An unknown suite has its own error, so a caller can tell a record of another version from a
  // broken one. The last two cases place that check between the others: a missing key is reported
  // before the suite, and the suite before a time out of range.
  run_cases<D>(delivery, check_delivery_record, {
      {"peer of small order", [](D& d) { d.peer = kSmallOrderPeer; }, bad},
      {"inbox_addr of 25 bytes", [](D& d) { d.inbox_addr.push_back(0); }, bad},
      {"kem_pk of 1215 bytes", [](D& d) { d.kem_pk.pop_back(); }, bad},
      {"suite 2", [](D& d) { d.suite = 2; }, RecordError::UnsupportedVersion},
      {"suite 0", [](D& d) { d.suite = 0; }, RecordError::UnsupportedVersion},
      {"ts 2^63 - 1", [](D& d) { d.ts = kLatest; }, std::nullopt},
      {"ts 2^63", [](D& d) { d.ts = kTooLate; }, bad},
      {"suite 2 and a short key", [](D& d) { d.suite = 2; d.kem_pk.clear(); }, bad},
      {"suite 2 and ts 2^63", [](D& d) { d.suite = 2; d.ts = kTooLate; }, RecordError::UnsupportedVersion},
  });
}

TEST(PchatRules, Link) {
  using L = LinkV1;
  const auto bad = RecordError::BadFormat;
  // expires_at may be 0, and here too the upper end is 2^63 - 1. Kinds 0 and 3 are refused. In the
  // last case the name is reported although the token is empty, so the name is checked before the
  // token.
  run_cases<L>(link, check_link_v1, {
      {"peer of small order", [](L& l) { l.peer = kSmallOrderPeer; }, bad},
      {"name of 64 characters", [](L& l) { l.name = repeat("日", 64); }, std::nullopt},
      {"name of 65 characters", [](L& l) { l.name = repeat("日", 65); }, RecordError::TooLarge},
      {"inbox_addr of 23 bytes", [](L& l) { l.inbox_addr.pop_back(); }, bad},
      {"kem_hash of 31 bytes", [](L& l) { l.kem_hash.pop_back(); }, bad},
      {"token of 17 bytes", [](L& l) { l.token.push_back(0); }, bad},
      {"kind permanent", [](L& l) { l.kind = link_kind::permanent; }, std::nullopt},
      {"kind 0", [](L& l) { l.kind = 0; }, bad},
      {"kind 3", [](L& l) { l.kind = 3; }, bad},
      {"expires_at 0", [](L& l) { l.expires_at = 0; }, std::nullopt},
      {"expires_at 2^63", [](L& l) { l.expires_at = kTooLate; }, bad},
      {"long name and bad token", [](L& l) { l.name = repeat("a", 65); l.token.clear(); }, RecordError::TooLarge},
  });
}

}  // namespace
}  // namespace corvetail::core
