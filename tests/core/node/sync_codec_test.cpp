/*
 * Checks how the history sync codec writes requests and responses and reads them back from a
 * scripted stream. Fields follow one another without tags, so a reader knows a field by its
 * position, and a peer that sends fewer fields simply ends the stream earlier. The tests therefore
 * look at three things: required fields, where a cut or an oversized length is an error; trailing
 * fields, which may be absent; and the number of bytes consumed, which shows where reading
 * stopped.
 */
#include "core/node/sync_codec.hpp"

#include <gtest/gtest.h>

#include "tests/core/node/scripted_stream.hpp"

namespace corvetail::core {
namespace {

using testing::drive;
using testing::put_field;
using testing::put_u32;
using testing::put_u64;
using testing::ScriptedStream;

const HistorySyncCodec codec;

// The stream is a local that the future reads from, so the future is driven to its end before the
// function returns. The consumed count is taken afterwards and is set on failure too, which lets a
// test see how far a refused read got.
p2p::IoResult<HistorySyncRequest> sync_read_request(const Bytes& script, std::size_t* consumed = nullptr) {
  ScriptedStream stream(script);
  auto future = codec.read_request(stream);
  auto result = drive(*future);
  if (consumed) *consumed = stream.consumed();
  return result;
}

// The default chunk of 7 is smaller than an 8-byte number, so a number has to be put together from
// more than one piece. Tests with lists near kSyncListCap pass a larger chunk.
p2p::IoResult<HistorySyncResponse> read_response(const Bytes& script, std::size_t* consumed = nullptr,
                                                 std::size_t chunk = 7) {
  ScriptedStream stream(script, chunk);
  auto future = codec.read_response(stream);
  auto result = drive(*future);
  if (consumed) *consumed = stream.consumed();
  return result;
}

// The three fields a response must have, each a 4-byte big-endian length followed by its bytes.
// Tests append trailing fields to this by hand, in wire order.
Bytes head(std::string_view name, std::string_view description, std::string_view messages) {
  Bytes out;
  put_field(out, name);
  put_field(out, description);
  put_field(out, messages);
  return out;
}

TEST(SyncCodec, RequestAndResponseRoundTrip) {
  HistorySyncRequest request{"grupo-ñ", 1'700'000'000, std::nullopt};
  ScriptedStream out;
  auto write = codec.write_request(out, request);
  ASSERT_TRUE(drive(*write));
  // Closing matters as much as the bytes: with no after_id written, the end of the stream is what
  // tells the reader that none is coming.
  EXPECT_TRUE(out.closed());
  Bytes expected;
  put_field(expected, "grupo-ñ");
  put_u64(expected, 1'700'000'000);
  EXPECT_EQ(out.written(), expected);
  EXPECT_EQ(sync_read_request(out.written()), request);

  // Empty and filled fields alternate, so a field that was skipped or read twice would shift the
  // later ones and break the comparison. The 300-byte list needs two bytes of its length.
  HistorySyncResponse response{"name", "", to_bytes("msgs"), {}, to_bytes("r"), 99, true,
                               Bytes(300, 7), true, to_bytes("del"), {}, {}};
  ScriptedStream response_out;
  auto write_response = codec.write_response(response_out, response);
  ASSERT_TRUE(drive(*write_response));
  EXPECT_EQ(read_response(response_out.written()), response);
}

// An older asker writes no after_id and closes; a newer one's after_id follows the rules of every
// text, then a member's proof those of every byte string (an empty after_id before it names no
// row), and nothing past the proof is read.
TEST(SyncCodec, AfterIdAndProofAreReadWhenTheyCome) {
  Bytes old_form;
  put_field(old_form, "g");
  put_u64(old_form, 9);
  for (std::size_t chunk : {1u, 7u}) {
    ScriptedStream stream(old_form, chunk);
    auto read = codec.read_request(stream);
    auto request = drive(*read);
    ASSERT_TRUE(request) << request.error().to_string();
    EXPECT_EQ(*request, (HistorySyncRequest{"g", 9, std::nullopt})) << chunk;
  }

  struct Case {
    const char* name;
    Bytes tail;
    // On success this is the expected value; nullopt also stands for an after_id that was sent
    // empty. Rows with an error never compare it.
    std::optional<std::string> after_id;  // read
    Bytes proof;
    const char* error;  // or failed with
    // Bytes at the end of the script that must still be unread when the request is complete.
    std::size_t unread = 0;
  };
  auto fields = [](std::initializer_list<std::string_view> texts) {
    Bytes out;
    for (auto text : texts) put_field(out, text);
    return out;
  };
  const std::string proof(32, 'p');
  const Bytes proof_bytes(proof.begin(), proof.end());
  auto then_more = fields({"id-7", proof});
  then_more.insert(then_more.end(), {1, 2, 3});
  // A stream may end before a field but not inside one. In the row "cut short" the length promises
  // 5 bytes and 2 come, which is an error and not an absent after_id. The proof is found by
  // position, so a proof without a row needs an empty after_id, four zero bytes, in front of it.
  const Case cases[] = {
      {"named", fields({"id-7"}), "id-7", {}, nullptr},
      {"empty, nothing after it", fields({""}), std::nullopt, {}, nullptr},
      {"at its cap", fields({std::string(kSyncAfterIdCap, 'i')}), std::string(kSyncAfterIdCap, 'i'), {}, nullptr},
      {"over its cap", fields({std::string(kSyncAfterIdCap + 1, 'i')}), std::nullopt, {}, "after_id too long"},
      {"not UTF-8", fields({"\xc3\x28"}), std::nullopt, {}, "invalid utf8"},
      {"cut short", {0, 0, 0, 5, 'i', 'd'}, std::nullopt, {}, "unexpected end of file"},
      {"a proof after a row", fields({"id-7", proof}), "id-7", proof_bytes, nullptr},
      {"a proof and no row", fields({"", proof}), std::nullopt, proof_bytes, nullptr},
      {"a proof at its cap", fields({"", std::string(kSyncMemberProofCap, 'p')}), std::nullopt,
       Bytes(kSyncMemberProofCap, 'p'), nullptr},
      {"a proof over its cap", fields({"", std::string(kSyncMemberProofCap + 1, 'p')}), std::nullopt, {},
       "member_proof too long"},
      {"a proof cut short", {0, 0, 0, 0, 0, 0, 0, 32, 'p'}, std::nullopt, {}, "unexpected end of file"},
      {"bytes after the proof", then_more, "id-7", proof_bytes, nullptr, 3},
  };
  for (const auto& c : cases) {
    auto script = old_form;
    script.insert(script.end(), c.tail.begin(), c.tail.end());
    std::size_t consumed = 0;
    auto request = sync_read_request(script, &consumed);
    if (c.error) {
      ASSERT_FALSE(request) << c.name;
      EXPECT_EQ(request.error().to_string(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(request) << c.name << ": " << request.error().to_string();
    EXPECT_EQ(request->after_id, c.after_id) << c.name;
    EXPECT_EQ(request->member_proof, c.proof) << c.name;
    // For then_more this is the script length minus 3: the reader stops after the proof and does
    // not wait for the end of the stream.
    EXPECT_EQ(consumed, script.size() - c.unread) << c.name;
  }
}

TEST(SyncCodec, RequestGroupIdCap) {
  Bytes at_cap;
  put_field(at_cap, std::string(256, 'g'));
  put_u64(at_cap, 5);
  auto accepted = sync_read_request(at_cap);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->group_id.size(), 256u);

  Bytes over;
  put_field(over, std::string(257, 'g'));
  put_u64(over, 5);
  std::size_t consumed = 0;
  auto refused = sync_read_request(over, &consumed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), p2p::IoErrorKind::InvalidData);
  EXPECT_EQ(refused.error().to_string(), "group_id too long");
  // Just the 4 length bytes were taken: 257 is refused from the length alone, before any of the
  // text is read.
  EXPECT_EQ(consumed, 4u);
}

TEST(SyncCodec, RequestFailures) {
  Bytes bad_utf8;
  // 0xc3 opens a two-byte UTF-8 sequence, and 0x28 is not a valid second byte.
  put_field(bad_utf8, "\xc3\x28");
  put_u64(bad_utf8, 0);
  auto invalid = sync_read_request(bad_utf8);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), "invalid utf8");

  // Two of the four length bytes. Unlike the optional tail, group_id and the number after it are
  // required, so ending here is an error.
  auto cut_in_length = sync_read_request(Bytes{0, 0});
  ASSERT_FALSE(cut_in_length);
  EXPECT_EQ(cut_in_length.error().kind(), p2p::IoErrorKind::UnexpectedEof);

  Bytes cut_in_number;
  put_field(cut_in_number, "g");
  // One byte of the eight that the number takes.
  cut_in_number.push_back(1);
  auto cut = sync_read_request(cut_in_number);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), p2p::IoErrorKind::UnexpectedEof);
}

TEST(SyncCodec, ResponseCapsOfRequiredFields) {
  struct Case {
    Bytes script;
    const char* text;
  };
  Bytes long_name;
  put_field(long_name, std::string(1025, 'n'));
  Bytes long_description;
  put_field(long_description, "n");
  put_field(long_description, std::string(4097, 'd'));
  Bytes big_messages;
  put_field(big_messages, "n");
  put_field(big_messages, "d");
  // A length with no body behind it. The expected error is InvalidData, so the length must be
  // judged first; a reader that asked for the body would report UnexpectedEof.
  put_u32(big_messages, kSyncListCap + 1);
  for (const auto& c : {Case{long_name, "name too long"}, Case{long_description, "description too long"},
                        Case{big_messages, "messages data too large"}}) {
    auto refused = read_response(c.script);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), p2p::IoErrorKind::InvalidData);
    EXPECT_EQ(refused.error().to_string(), c.text);
  }

  auto at_cap = head("n", "d", std::string(kSyncListCap, 'm'));
  auto accepted = read_response(at_cap, nullptr, 64 * 1024 + 1);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->messages.size(), kSyncListCap);

  // One byte short of a list that was accepted at exactly the cap. The messages are a required
  // field, so the cut fails the whole response.
  auto cut = read_response(Bytes(at_cap.begin(), at_cap.end() - 1), nullptr, 64 * 1024 + 1);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), p2p::IoErrorKind::UnexpectedEof);
}

// Messages is the last required field. Ending right after it is a success in which the later
// fields keep their empty, zero or false defaults.
TEST(SyncCodec, ResponseWithoutTrailingPartReadsAsAbsent) {
  auto response = read_response(head("n", "d", "m"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->messages, to_bytes("m"));
  EXPECT_TRUE(response->likes.empty());
  EXPECT_EQ(response->total, 0u);
  EXPECT_FALSE(response->has_more);
  EXPECT_FALSE(response->keyed);
}

TEST(SyncCodec, TrailingPartIsTakenAsFarAsItGoes) {
  // likes empty (only its 4 length bytes), reports present, then a stream that ends
  // inside total.
  auto script = head("n", "d", "");
  put_u32(script, 0);
  put_field(script, "like");
  // Seven of the eight bytes of total. The partial number is dropped and stays 0, while the
  // reports read before it are kept.
  script.insert(script.end(), {0, 0, 0, 0, 0, 0, 0});
  auto response = read_response(script);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->likes.empty());
  EXPECT_EQ(response->reports, to_bytes("like"));
  EXPECT_EQ(response->total, 0u);
  EXPECT_FALSE(response->has_more);
  EXPECT_TRUE(response->key_events.empty());

  auto full = head("n", "d", "");
  put_field(full, "l");
  put_field(full, "r");
  put_u64(full, 7);
  // The two flags are written as 0xff and 9, and both have to read as true.
  full.push_back(0xff);
  put_field(full, "k");
  full.push_back(9);
  // Marks the end of the keyed flag, where the shorter answer below is cut.
  const std::size_t older_end = full.size();
  put_field(full, "del");
  put_field(full, "gente");
  put_field(full, "prueba");
  full.insert(full.end(), {9, 9});
  std::size_t consumed = 0;
  auto complete = read_response(full, &consumed);
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->total, 7u);
  EXPECT_TRUE(complete->has_more);
  EXPECT_EQ(complete->key_events, to_bytes("k"));
  EXPECT_TRUE(complete->keyed);
  EXPECT_EQ(complete->deletions, to_bytes("del"));
  EXPECT_EQ(complete->people, to_bytes("gente"));
  EXPECT_EQ(complete->member_proof, to_bytes("prueba"));
  EXPECT_EQ(consumed, full.size() - 2) << "nothing is read past the last field";

  // An older responder's answer ends at the flag: the withdrawals are absent, nothing fails.
  auto older = read_response(Bytes(full.begin(), full.begin() + older_end));
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->keyed);
  EXPECT_TRUE(older->deletions.empty());
}

TEST(SyncCodec, TrailingListOverItsCapIsAbsentAndItsBytesAreNotRead) {
  auto script = head("n", "d", "");
  // A length over the cap with no body after it, so the next field starts at once. The reader must
  // leave likes empty and go on there; if it took or skipped cap + 1 bytes, it would swallow
  // reports.
  put_u32(script, kSyncListCap + 1);
  put_field(script, "r");
  auto response = read_response(script);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->likes.empty());
  EXPECT_EQ(response->reports, to_bytes("r"));
}

// A responder's proof is a few dozen bytes: one longer than any proof is absent, unread.
TEST(SyncCodec, AProofLongerThanAnyIsAbsentAndItsBytesAreNotRead) {
  auto script = head("n", "d", "");
  // Empty likes and reports, then total 3, has_more, an empty key_events, keyed, and empty
  // deletions and people. Each has to be present, since the proof is recognised by being the
  // twelfth field.
  for (int list = 0; list < 2; ++list) put_u32(script, 0);
  put_u64(script, 3);
  script.push_back(0);
  put_u32(script, 0);
  script.push_back(1);
  for (int list = 0; list < 2; ++list) put_u32(script, 0);
  const std::size_t before_proof = script.size();
  put_field(script, std::string(kSyncMemberProofCap + 1, 'p'));
  std::size_t consumed = 0;
  auto response = read_response(script, &consumed);
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->member_proof.empty());
  // The 4 are the length bytes of the proof. Its body stays in the stream, and the response still
  // succeeds.
  EXPECT_EQ(consumed, before_proof + 4);
}

// Withdrawals are what a member must not miss: a list over its cap keeps the whole records its
// first bytes up to the cap hold (the one the cap cuts goes), and the answer ends there.
TEST(SyncCodec, AWithdrawalListOverItsCapKeepsTheRecordsThatFit) {
  const Bytes record(1000, 'w');
  Bytes list;
  // Runs until the list is larger than the cap, so at least one record does not fit. The records
  // have their own 4-byte lengths inside the list, which is how the reader can tell where a whole
  // one ends.
  while (list.size() <= kSyncListCap) {
    put_u32(list, static_cast<std::uint32_t>(record.size()));
    list.insert(list.end(), record.begin(), record.end());
  }
  // A record takes 4 + 1000 = 1004 bytes, and integer division rounds down to whole records. With
  // a cap of 10,000, for example, 9 records would fit and whole would be 9,036.
  const std::size_t whole = (kSyncListCap / 1004) * 1004;
  auto script = head("n", "d", "");
  put_u32(script, 0);
  put_u32(script, 0);
  put_u64(script, 3);
  script.push_back(0);
  put_u32(script, 0);
  script.push_back(1);
  put_u32(script, static_cast<std::uint32_t>(list.size()));
  script.insert(script.end(), list.begin(), list.end());
  put_field(script, "gente");
  std::size_t consumed = 0;
  auto response = read_response(script, &consumed, 64 * 1024 + 1);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->total, 3u);
  EXPECT_TRUE(response->keyed);
  // Other lists over the cap are dropped entirely; this one keeps its leading whole records, byte
  // for byte with their lengths.
  EXPECT_EQ(response->deletions, Bytes(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(whole)));
  EXPECT_TRUE(response->people.empty()) << "what follows the cut is not read";
  // Reading stops at the cap, not at the last whole record, so the bytes of the cut record up to
  // the cap are consumed as well. Left unread are the rest of the list and the people field: 4
  // length bytes and the 5 of "gente".
  EXPECT_EQ(consumed, script.size() - (list.size() - kSyncListCap) - 4 - 5);
}

TEST(SyncCodec, FlagBytesOtherThanOneReadAsTrue) {
  // The script ends right after the flag, which is allowed because the fields behind it are
  // optional.
  for (std::uint8_t flag : {1, 2, 255}) {
    auto script = head("n", "d", "");
    put_u32(script, 0);
    put_u32(script, 0);
    put_u64(script, 0);
    script.push_back(flag);
    auto response = read_response(script);
    ASSERT_TRUE(response);
    // Converted to int so that a failure prints the number and not a character.
    EXPECT_TRUE(response->has_more) << int(flag);
  }
}

}  // namespace
}  // namespace corvetail::core
