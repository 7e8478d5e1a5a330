// The Lethe query codec against frames built by Python's struct module
// (tests/data/lethe_query/make_vectors.py): the six requests and six responses, the caps on
// both sides of each limit, and the writer's refusals before and after its first byte.
#include "core/node/lethe_query_codec.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>

#include "p2p/util/hex.hpp"
#include "tests/core/node/codec_harness.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

using namespace lethe_request;
using namespace lethe_response;
using testing::expect_cut_short;
using testing::expect_invalid;
using testing::read_with;
using testing::ScriptedStream;
using testing::written_by;

// Reads name and hex pairs once, on first use. An empty frame is written as "-" because reading by
// words would skip an empty one and pair the next name as its value.
const std::map<std::string, Bytes>& query_vectors() {
  static const auto loaded = [] {
    std::ifstream file(corvetail::support::test_data_dir() + "/lethe_query/vectors.txt");
    if (!file) throw std::runtime_error("missing tests/data/lethe_query/vectors.txt");
    std::map<std::string, Bytes> out;
    std::string name, hex;
    while (file >> name >> hex) out[name] = hex == "-" ? Bytes{} : *hex_decode(hex);
    return out;
  }();
  return loaded;
}

// The reference points into the static map, so it stays valid for the rest of the run.
const Bytes& frame(const std::string& name) {
  auto found = query_vectors().find(name);
  if (found == query_vectors().end()) throw std::runtime_error("no vector " + name);
  return found->second;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes counting(std::size_t n) {
  Bytes out(n);
  std::iota(out.begin(), out.end(), std::uint8_t{0});
  return out;
}

const std::string kQueryCid(64, 'a');

// The four leading bytes are the protobuf header of a public key: key type 1, Ed25519, then a data
// field of 32 bytes. With the key itself that makes 36. The contents are fixed because they must
// equal what the Python script wrote.
Attestation sample_attestation() {
  Bytes key{8, 1, 18, 32};
  auto raw = counting(32);
  key.insert(key.end(), raw.begin(), raw.end());
  return Attestation{1, bytes_of(kQueryCid), key, 1700000000123456789ull, counting(64)};
}

// Content id and attester are at their caps of 128 and 64 bytes, the signature is empty and the
// version is not 1. The codec must carry such a record unchanged, since judging it belongs to
// verification.
Attestation version_seven() { return Attestation{7, bytes_of(std::string(128, 'b')), Bytes(64, 0), 0, {}}; }

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("c" + std::to_string(i));
  return out;
}

const LetheQueryCodec codec;

// Runs the reader over the given bytes and, when asked, reports how many it took.
auto read_request_of(const Bytes& bytes, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return codec.read_request(s); }, bytes, consumed);
}
auto read_response_of(const Bytes& bytes, std::size_t* consumed = nullptr) {
  return read_with([](auto& s) { return codec.read_response(s); }, bytes, consumed);
}

// One row serves both directions: the request must write the vector's bytes, and those bytes must
// read back as the request.
struct RequestCase {
  std::string vector;
  LetheQueryRequest request;
};

TEST(LetheQueryCodec, RequestsMatchPythonFrames) {
  // Besides an ordinary request of each kind, the rows sit on the limits that are still accepted:
  // a content id of 128 bytes, a prefix of 32, batches of 0 and of 1000.
  const std::vector<RequestCase> cases = {
      {"req_has_cid", lethe_request::HasCid{kQueryCid}},
      {"req_list_by_shard", ListByShard{"ab", 8, 1700000000, 1000}},
      {"req_notify", Notify{kQueryCid, 20u << 20, "video/mp4"}},
      {"req_has_cids", HasCids{{"c1", "ñ", ""}}},
      {"req_attestation_push", AttestationPush{sample_attestation()}},
      {"req_attestation_query", AttestationQuery{{kQueryCid}}},
      {"req_has_cid_128", lethe_request::HasCid{std::string(128, 'x')}},
      {"req_has_cid_empty", lethe_request::HasCid{""}},
      {"req_list_prefix_32", ListByShard{std::string(32, 'f'), 0, 0, 0}},
      {"req_has_cids_0", HasCids{}},
      {"req_has_cids_1000", HasCids{numbered(1000)}},
  };
  for (const auto& c : cases) {
    const auto& bytes = frame(c.vector);
    // Compared as hex so that a failure prints readable frames.
    EXPECT_EQ(hex_encode(written_by([&](auto& s) { return codec.write_request(s, c.request); })), hex_encode(bytes))
        << c.vector;
    std::size_t consumed = 0;
    auto trailing = bytes;
    trailing.push_back(0xFF);  // bytes after a complete message are never read
    auto back = read_request_of(trailing, &consumed);
    ASSERT_TRUE(back) << c.vector << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.request) << c.vector;
    // The count excludes the added byte, which shows that the reader stops at the end of the
    // message.
    EXPECT_EQ(consumed, bytes.size()) << c.vector;
    // A frame that breaks off must fail as cut short and not yield a partly filled request.
    expect_cut_short(read_request_of(testing::cut(bytes)));
  }
}

struct ResponseCase {
  std::string vector;
  LetheQueryResponse response;
};

TEST(LetheQueryCodec, ResponsesMatchPythonFrames) {
  // The attestation response holds two records of different lengths, so the second reads correctly
  // only if the first ended in the right place.
  const std::vector<ResponseCase> cases = {
      {"resp_has_cid", lethe_response::HasCid{true, 0}},
      {"resp_list_by_shard", ListByShardResp{{"c1", "c2"}, true, 1700000042}},
      {"resp_notify_ack", NotifyAck{true}},
      {"resp_has_cids", HasCidsResp{{true, false, true}}},
      {"resp_attestation_push_ack", AttestationPushAck{false}},
      {"resp_attestation_response", AttestationResponse{{sample_attestation(), version_seven()}}},
      {"resp_list_1000", ListByShardResp{numbered(1000), true, 9}},
  };
  for (const auto& c : cases) {
    const auto& bytes = frame(c.vector);
    EXPECT_EQ(hex_encode(written_by([&](auto& s) { return codec.write_response(s, c.response); })),
              hex_encode(bytes))
        << c.vector;
    std::size_t consumed = 0;
    auto trailing = bytes;
    trailing.push_back(0x01);
    auto back = read_response_of(trailing, &consumed);
    ASSERT_TRUE(back) << c.vector << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.response) << c.vector;
    EXPECT_EQ(consumed, bytes.size()) << c.vector;
    expect_cut_short(read_response_of(testing::cut(bytes)));
  }
}

TEST(LetheQueryCodec, ReadersTakeAnyFlagByteAndReservedValue) {
  auto back = read_response_of(frame("resp_has_cid_two"));
  ASSERT_TRUE(back);
  // The reserved value is kept as it was sent, not forced to the 0 used in the written response
  // above. `HasCid` exists among both the requests and the responses, so it has to be qualified.
  EXPECT_EQ(*back, LetheQueryResponse(lethe_response::HasCid{true, 0xBEEF}));
}

struct Refused {
  std::string vector;
  std::string text;
};

TEST(LetheQueryCodec, ReadersRefuseOverCapsBeforeAllocating) {
  // Tags run from 1 to 6, so 0 and 7 are the nearest unknown ones. The numbered cases exceed their
  // caps by one: 129 for a content id, 33 for a prefix, 1001 for a limit or a batch, 65 for an
  // attester.
  const std::vector<Refused> requests = {
      {"req_tag_0", "unknown lethe-query request variant"},
      {"req_tag_7", "unknown lethe-query request variant"},
      {"req_has_cid_129", "string too long"},
      {"req_has_cid_bad_utf8", "invalid utf8"},
      {"req_list_prefix_33", "string too long"},
      {"req_list_limit_1001", "limit too large"},
      {"req_has_cids_1001", "batch too large"},
      {"req_attestation_query_1001", "attestation query batch too large"},
      {"req_attester_65", "byte slice too long"},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.vector);
    expect_invalid(read_request_of(frame(c.vector)), c.text);
  }
  // Counts in responses are capped at 1000 as well, each with its own message, so the text tells
  // which list was refused.
  const std::vector<Refused> responses = {
      {"resp_tag_0", "unknown lethe-query response variant"},
      {"resp_tag_7", "unknown lethe-query response variant"},
      {"resp_list_1001", "response cid count too large"},
      {"resp_has_cids_1001", "batch response too large"},
      {"resp_attestations_1001", "attestation response batch too large"},
  };
  for (const auto& c : responses) {
    SCOPED_TRACE(c.vector);
    expect_invalid(read_response_of(frame(c.vector)), c.text);
  }
}

/// What a refused writer left on the stream: the bytes before the refusal, and no close.
template <class Message, class Write>
void expect_writer_refusal(Write write, Message message, const std::string& text, const Bytes& left) {
  // The stream is declared before the future that writes to it, so it outlives the write.
  ScriptedStream out;
  auto future = write(out, std::move(message));
  auto result = testing::drive(*future);
  expect_invalid(result, text);
  EXPECT_EQ(hex_encode(out.written()), hex_encode(left));
  // A refused message must leave the stream open, so that a cut-off frame is not finished off as
  // if it were complete.
  EXPECT_FALSE(out.closed());
}

TEST(LetheQueryCodec, WritersRefuseBeforeOrAfterTheFirstByte) {
  auto write_request = [](auto& s, LetheQueryRequest m) { return codec.write_request(s, std::move(m)); };
  auto write_response = [](auto& s, LetheQueryResponse m) { return codec.write_response(s, std::move(m)); };
  // This and the three records below each exceed one cap by a single byte: 128 for a content id,
  // 64 for an attester, 128 for a signature.
  const std::string long_cid(129, 'x');
  auto long_attester = sample_attestation();
  long_attester.attester.resize(65);
  auto long_content = sample_attestation();
  long_content.content_id.resize(129);
  auto long_signature = sample_attestation();
  long_signature.signature.resize(129);

  struct RequestRefusal {
    LetheQueryRequest request;
    std::string text;
    Bytes left;
  };
  // A fault that can be seen before writing leaves the stream empty. With both fields of a notify
  // too long, the content id is the one reported, as it is checked first. In a batch the items are
  // checked as they are written, so the valid "c1" is already out when the second fails. The three
  // pushes leave the same bytes, so an attestation's lengths are all checked before its content id
  // is written.
  const std::vector<RequestRefusal> requests = {
      {lethe_request::HasCid{long_cid}, "cid too long", {}},
      {ListByShard{std::string(33, 'f'), 0, 0, 0}, "shard_prefix too long", {}},
      {Notify{long_cid, 0, std::string(129, 'm')}, "cid too long", {}},
      {Notify{kQueryCid, 0, std::string(129, 'm')}, "mime too long", {}},
      {HasCids{numbered(1001)}, "batch too large", {}},
      {AttestationQuery{numbered(1001)}, "attestation query batch too large", {}},
      {HasCids{{"c1", long_cid}}, "cid too long", frame("req_has_cids_written_before_long")},
      {AttestationPush{long_content}, "attestation content_id too long", frame("req_push_written_before_long")},
      {AttestationPush{long_attester}, "attestation attester too long", frame("req_push_written_before_long")},
      {AttestationPush{long_signature}, "attestation signature too long", frame("req_push_written_before_long")},
  };
  for (const auto& c : requests) {
    // Variant indices start at 0 and wire tags at 1, hence the added one.
    SCOPED_TRACE(c.text + " at tag " + std::to_string(c.request.index() + 1));
    expect_writer_refusal(write_request, c.request, c.text, c.left);
  }

  struct ResponseRefusal {
    LetheQueryResponse response;
    std::string text;
    Bytes left;
  };
  // The oversized batches hold default elements, so it is their count that is refused, before any
  // byte goes out. In the last two rows the first element is valid and already written when the
  // second is refused.
  const std::vector<ResponseRefusal> responses = {
      {ListByShardResp{numbered(1001), false, 0}, "response cid count too large", {}},
      {HasCidsResp{std::vector<bool>(1001)}, "batch response too large", {}},
      {AttestationResponse{std::vector<Attestation>(1001)}, "attestation response batch too large", {}},
      {ListByShardResp{{"c1", long_cid}, false, 0}, "cid in response too long", frame("resp_list_written_before_long")},
      {AttestationResponse{{sample_attestation(), long_attester}}, "attestation attester too long",
       frame("resp_attestations_written_before_long")},
  };
  for (const auto& c : responses) {
    SCOPED_TRACE(c.text + " at tag " + std::to_string(c.response.index() + 1));
    expect_writer_refusal(write_response, c.response, c.text, c.left);
  }
}

// Unlike the oversized batches, a limit above the cap is lowered and not refused: 5000 goes out as
// 1000. Sent as it was, it would be turned away by the reader, which refuses 1001 already.
TEST(LetheQueryCodec, WriterCapsAnOversizedLimitAtAPage) {
  auto bytes = written_by([](auto& s) { return codec.write_request(s, ListByShard{"ab", 8, 0, 5000}); });
  auto back = read_request_of(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<ListByShard>(*back).limit, 1000u);
}

}  // namespace
}  // namespace corvetail::core
