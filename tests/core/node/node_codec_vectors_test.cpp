// The node's small request-response messages against bytes built by Python's struct module
// (tests/data/node_codecs/make_vectors.py): each message is written to exactly those bytes
// and read back from them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/crypto/member_proof.hpp"
#include "core/node/dir_sync_codec.hpp"
#include "core/node/held_codec.hpp"
#include "core/node/media_digest_codec.hpp"
#include "core/node/nerve_sync_codec.hpp"
#include "core/node/pin_request_codec.hpp"
#include "core/node/repl_query_codec.hpp"
#include "core/node/sync_codec.hpp"
#include "core/node/thumbs_sync_codec.hpp"
#include "core/node/wire_message.hpp"
#include "core/records/moderation.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/node/codec_harness.hpp"

namespace corvetail::core {
namespace {

using testing::read_with;
using testing::written_by;

// Reads pairs of a name and its hex text, split on whitespace, so neither half may be blank or
// hold a space. A name given twice keeps its last bytes.
std::map<std::string, Bytes> load_vectors() {
  std::ifstream file(support::test_data_dir() + "/node_codecs/vectors.txt");
  // Throwing here fails the test that is being set up, where an empty map would only show later as
  // a missing name.
  if (!file) throw std::runtime_error("missing tests/data/node_codecs/vectors.txt");
  std::map<std::string, Bytes> vectors;
  std::string name, hex;
  while (file >> name >> hex) vectors[name] = *hex_decode(hex);
  return vectors;
}

// GoogleTest builds a new fixture for each test, so the vectors are loaded afresh every time and
// no test can see changes made by another.
class NodeCodecVectors : public ::testing::Test {
 protected:
  // A misspelt name throws. Indexing the map with operator[] would add an empty entry instead and
  // give a confusing mismatch. The reference points into vectors_ and lives as long as the
  // fixture.
  const Bytes& vector(const std::string& name) {
    auto found = vectors_.find(name);
    if (found == vectors_.end()) throw std::runtime_error("no vector " + name);
    return found->second;
  }

  /// The codec writes `message` to the named vector and reads it back unchanged.
  template <class Write, class Read, class Message>
  void check(const std::string& name, Write write, Read read, const Message& message) {
    // Both sides are turned into hex so that a mismatch prints as readable text. EXPECT lets the
    // reading half run even when the written bytes differ.
    EXPECT_EQ(hex_encode(written_by([&](auto& s) { return write(s, message); })),
              hex_encode(vector(name)))
        << name;
    // The bytes read are those of the vector and not those just written, so a writer and a reader
    // that share the same mistake cannot cover for each other.
    auto back = read_with(read, vector(name));
    // A failed read has no value to compare, so the check ends here. ASSERT leaves only this
    // helper; the calling test goes on with its next message.
    ASSERT_TRUE(back) << name << ": " << back.error().to_string();
    EXPECT_EQ(*back, message) << name;
  }

 private:
  std::map<std::string, Bytes> vectors_ = load_vectors();
};

TEST_F(NodeCodecVectors, Thumbs) {
  const ThumbsSyncCodec codec;
  // Each lambda takes the message by value, so check keeps an untouched original to compare with
  // what was read. The ñ takes two bytes in UTF-8, so "grupo-ñ" is 7 characters but 8 bytes, and a
  // length counted in characters would not match the vector.
  check(
      "thumbs_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); }, ThumbsSyncRequest{"grupo-ñ", {"cid-a", "cid-b"}});
  // The second entry has no bytes. It must come back as an entry with an empty body and not be
  // dropped.
  check(
      "thumbs_response", [&](auto& s, auto m) { return codec.write_response(s, m); },
      [&](auto& s) { return codec.read_response(s); },
      ThumbsSyncResponse{{"cid-a", Bytes{0x89, 'P', 'N', 'G'}}, {"cid-b", {}}});
}

TEST_F(NodeCodecVectors, ReplicaQuery) {
  const ReplQueryCodec codec;
  check(
      "repl_query_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); }, ReplQueryRequest{"g1"});
  check(
      "repl_query_response", [&](auto& s, auto m) { return codec.write_response(s, m); },
      [&](auto& s) { return codec.read_response(s); }, ReplQueryResponse{true, 1234, 3, false});
}

TEST_F(NodeCodecVectors, PinRequest) {
  const PinRequestCodec codec;
  check(
      "pin_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); }, PinRequest{"bafy-cid", 4});
  // The answer is a bare byte and not a struct, so the status is cast and check compares two
  // numbers.
  check(
      "pin_response", [&](auto& s, auto m) { return codec.write_response(s, m); },
      [&](auto& s) { return codec.read_response(s); }, static_cast<std::uint8_t>(PinStatus::Rejected));
}

TEST_F(NodeCodecVectors, NerveSync) {
  const NerveSyncCodec codec;
  check(
      "nerve_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); }, NerveSyncRequest{"g1", 1'700'000'000});
  // An empty text sits between filled fields, so a reader that lost its place there would show it
  // in the list and the bytes that follow.
  check(
      "nerve_response", [&](auto& s, auto m) { return codec.write_response(s, m); },
      [&](auto& s) { return codec.read_response(s); },
      NerveSyncResponse{true, 42, "Nombre", "", {"c1", "c2", "c3"}, to_bytes("raw message data")});
}

TEST_F(NodeCodecVectors, MediaDigest) {
  const MediaDigestCodec codec;
  check(
      "media_digest_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); },
      MediaDigestRequest{{"g1", 1'700'000'000}, {"g2", 0}});
  check(
      "media_digest_response", [&](auto& s, auto m) { return codec.write_response(s, m); },
      [&](auto& s) { return codec.read_response(s); }, MediaDigestResponse{{"g1", 7}});
}

TEST_F(NodeCodecVectors, HistorySync) {
  const HistorySyncCodec codec;
  auto write_request = [&](auto& s, auto m) { return codec.write_request(s, m); };
  auto read_request = [&](auto& s) { return codec.read_request(s); };
  // This request and the next differ only in after_id. The first must come back as nullopt, not as
  // an empty text.
  check("sync_request", write_request, read_request, HistorySyncRequest{"grupo-ñ", 1'700'000'000, std::nullopt});
  check("sync_request_after_row", write_request, read_request,
        HistorySyncRequest{"grupo-ñ", 1'700'000'000, "id-ü-7"});
  auto write_response = [&](auto& s, auto m) { return codec.write_response(s, m); };
  auto read_response = [&](auto& s) { return codec.read_response(s); };
  // The three responses below share their first nine values and differ only in what follows the
  // last flag. Here nothing follows it that holds data.
  check("sync_response", write_response, read_response,
        HistorySyncResponse{"Nombre", "", to_bytes("rows"), {}, to_bytes("r"), 1500, true, to_bytes("k"), true, {}, {},
                            {}});
  check("sync_response_with_deletions", write_response, read_response,
        HistorySyncResponse{"Nombre", "", to_bytes("rows"), {}, to_bytes("r"), 1500, true, to_bytes("k"), true,
                            to_bytes("del"), {}, {}});
  // The deletions are empty while the later field is filled. A reader that took the first trailing
  // bytes it met for deletions would put "gente" in the wrong field and fail the comparison.
  check("sync_response_with_people", write_response, read_response,
        HistorySyncResponse{"Nombre", "", to_bytes("rows"), {}, to_bytes("r"), 1500, true, to_bytes("k"), true, {},
                            to_bytes("gente"), {}});
}

// The history request as the two earlier versions of the reader took it: one that stops after
// after_ts, and one that reads an after_id when more follows.
struct EarlierHistoryRequest {
  std::string group_id;
  std::uint64_t after_ts = 0;
  // Stays nullopt when the reader stopped before this field, and is an empty text when the field
  // was present but empty. The cases further down rely on that difference.
  std::optional<std::string> after_id;
  bool operator==(const EarlierHistoryRequest&) const = default;
};

// Reads one field per step: poll_field polls the field for the current step, and on_field hands it
// to the lambda once it has arrived. The lambda stores it, then either moves on with next_step()
// or returns true to finish the message.
class EarlierRequestReader final : public WireMessageReader<EarlierHistoryRequest> {
 public:
  EarlierRequestReader(p2p::AsyncStream& stream, bool knows_after_id)
      : WireMessageReader(stream), knows_after_id_(knows_after_id) {}

 private:
  p2p::PollIo<bool> poll_field(p2p::Context& cx) override {
    switch (step()) {
      case 0:
        return on_field(fields().poll_text(cx, kSyncGroupIdCap, "group_id too long"), [&](std::string text) {
          message().group_id = std::move(text);
          return next_step();
        });
      case 1:
        return on_field(fields().poll_u64(cx), [&](std::uint64_t after) {
          message().after_ts = after;
          // The oldest form ends here, leaving whatever follows on the stream unread. The other
          // goes on to ask whether more bytes come.
          return knows_after_id_ ? next_step() : true;
        });
      // A request that ends after after_ts is complete too, with after_id left as nullopt.
      case 2: return on_field(fields().poll_more(cx), [&](bool more) { return more ? next_step() : true; });
      // Reached only when case 2 found more bytes. Returning true after this one text means that a
      // proof behind it is never read.
      default:
        return on_field(fields().poll_text(cx, kSyncAfterIdCap, "after_id too long"), [&](std::string id) {
          message().after_id = std::move(id);
          return true;
        });
    }
  }
  bool knows_after_id_;
};

// A member's request carries its proof that it holds the group's key, after an after_id (empty
// when it names no row); the earlier readers take what they know of it and leave the rest.
TEST_F(NodeCodecVectors, HistorySyncMemberProof) {
  // The key, the group id and the peer ids must equal the inputs the vectors were built from,
  // because the proofs computed here are compared as part of those bytes.
  GroupKeyBytes group_key;
  for (std::size_t i = 0; i < group_key.size(); ++i) group_key[i] = static_cast<std::uint8_t>(i);
  // Six fixed bytes and then the 32 values from 0x20 to 0x3f, 38 bytes in all.
  Bytes asker = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  for (std::uint8_t b = 0x20; b < 0x40; ++b) asker.push_back(b);
  const auto key = member_proof_key(group_key);
  // The derived key is compared on its own first, so a fault in its derivation can be told from
  // one in the proof or the codec.
  EXPECT_EQ(hex_encode(key.bytes()), hex_encode(vector("member_proof_key")));
  const auto proof = member_proof(key, "grupo-ñ", asker);
  const Bytes proof_bytes(proof.begin(), proof.end());

  const HistorySyncCodec codec;
  auto write_request = [&](auto& s, auto m) { return codec.write_request(s, m); };
  auto read_request = [&](auto& s) { return codec.read_request(s); };
  // The caller names no row, yet the proof comes after after_id, so an empty one is written to
  // hold its place. The current reader must give nullopt back for it, while the earlier reader
  // below sees the same bytes as an empty text.
  check("sync_request_member", write_request, read_request,
        HistorySyncRequest{"grupo-ñ", 1'700'000'000, std::nullopt, proof_bytes});
  check("sync_request_after_row_member", write_request, read_request,
        HistorySyncRequest{"grupo-ñ", 1'700'000'000, "id-ü-7", proof_bytes});

  // The answer to such a request carries the responder's own proof, last.
  Bytes answerer = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  for (std::uint8_t b = 0x40; b < 0x60; ++b) answerer.push_back(b);
  // Same key and group id as the asker's proof, with only the peer id changed.
  const auto answer_proof = member_proof(key, "grupo-ñ", answerer);
  check("sync_response_with_proof", [&](auto& s, auto m) { return codec.write_response(s, m); },
        [&](auto& s) { return codec.read_response(s); },
        HistorySyncResponse{"Nombre", "", to_bytes("rows"), {}, to_bytes("r"), 1500, true, to_bytes("k"), true, {}, {},
                            Bytes(answer_proof.begin(), answer_proof.end())});

  struct Case {
    const char* vector;
    bool knows_after_id;
    EarlierHistoryRequest read;
  };
  // Both vectors go through both forms of the reader. For example, sync_request_member read
  // without after_id stops at 1'700'000'000 and gives nullopt; read with it, more bytes follow,
  // after_id comes out as "" and the proof stays unread.
  const Case cases[] = {
      {"sync_request_member", false, {"grupo-ñ", 1'700'000'000, std::nullopt}},
      {"sync_request_member", true, {"grupo-ñ", 1'700'000'000, ""}},
      {"sync_request_after_row_member", false, {"grupo-ñ", 1'700'000'000, std::nullopt}},
      {"sync_request_after_row_member", true, {"grupo-ñ", 1'700'000'000, "id-ü-7"}},
  };
  for (const auto& c : cases) {
    auto read = read_with([&](auto& s) { return std::make_unique<EarlierRequestReader>(s, c.knows_after_id); },
                          vector(c.vector));
    ASSERT_TRUE(read) << c.vector << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.read) << c.vector << (c.knows_after_id ? " read knowing after_id" : " read up to after_ts");
  }
}

// Each side's proof is the member proof over the chat's id and its own peer id.
TEST_F(NodeCodecVectors, Held) {
  GroupKeyBytes chat_key;
  for (std::size_t i = 0; i < chat_key.size(); ++i) chat_key[i] = static_cast<std::uint8_t>(i);
  const auto key = member_proof_key(chat_key);
  // The bound is worked out as an int, so first may be at most 0xdf for the 8-bit counter to reach
  // it. With 0x20 the tail runs from 0x20 to 0x3f.
  auto peer = [](std::uint8_t first) {
    Bytes id = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
    for (std::uint8_t b = first; b < first + 0x20; ++b) id.push_back(b);
    return id;
  };
  auto proof_of = [&](std::uint8_t first) {
    const auto proof = member_proof(key, "chat-ñ", peer(first));
    return Bytes(proof.begin(), proof.end());
  };
  const HeldCodec codec;
  auto write_response = [&](auto& s, auto m) { return codec.write_response(s, m); };
  auto read_response = [&](auto& s) { return codec.read_response(s); };
  check(
      "held_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); },
      HeldRequest{"chat-ñ", {"id-1", "id-ü-2", "id-3"}, proof_of(0x20)});
  // Ten flags with the last one set, so a reader that kept only the first eight would be caught.
  // The proof uses the other peer id, 0x40, as the answer comes from the other side.
  check("held_response", write_response, read_response,
        HeldResponse{{true, false, true, true, false, false, false, false, false, true}, proof_of(0x40)});
  check("held_response_empty", write_response, read_response, HeldResponse{});
}

// A like carries its voter's proof bound to the message it likes, in a field after the signature
// that older readers skip: they read the like they always read.
TEST_F(NodeCodecVectors, LikeMemberProof) {
  GroupKeyBytes group_key;
  for (std::size_t i = 0; i < group_key.size(); ++i) group_key[i] = static_cast<std::uint8_t>(i);
  Bytes voter = {0x00, 0x24, 0x08, 0x01, 0x12, 0x20};
  for (std::uint8_t b = 0x20; b < 0x40; ++b) voter.push_back(b);
  const std::string liked = "01a2d0fe-3031-7000-aefd-1568effb6d74";
  const auto key = member_proof_key(group_key);
  const auto proof = like_member_proof(key, "grupo-ñ", voter, liked);
  const Bytes proof_bytes(proof.begin(), proof.end());
  EXPECT_EQ(hex_encode(proof_bytes), hex_encode(vector("like_member_proof")));
  // The check passes for the same key, group, voter and message. Changing only the message id must
  // make it fail, and so must checking it as a plain member proof, so one kind cannot be used in
  // place of the other.
  EXPECT_TRUE(like_member_proof_checks(key, "grupo-ñ", voter, liked, proof_bytes));
  EXPECT_FALSE(like_member_proof_checks(key, "grupo-ñ", voter, "otro", proof_bytes)) << "another message's";
  EXPECT_FALSE(member_proof_checks(key, "grupo-ñ", voter, proof_bytes)) << "a request's proof is another";

  // 0.25 has an exact binary form, so comparing the decoded like with == is sound even for a
  // floating-point field.
  const ContentLike like{"like-1", liked, "grupo-ñ", voter, 0.25, 1'700'000'000, Bytes(64, 0x5A), proof_bytes};
  EXPECT_EQ(hex_encode(encode_content_like(like)), hex_encode(vector("content_like_with_proof")));
  auto back = decode_content_like(vector("content_like_with_proof"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, like);
}

TEST_F(NodeCodecVectors, DirectorySync) {
  const DirSyncCodec codec;
  // All eight bytes of the number differ, so a swapped byte order or a cut-off half would change
  // the result.
  check(
      "dir_sync_request", [&](auto& s, auto m) { return codec.write_request(s, m); },
      [&](auto& s) { return codec.read_request(s); }, DirSyncRequest{0x0102030405060708});
  check(
      "dir_sync_response", [&](auto& s, auto m) { return codec.write_response(s, m); },
      [&](auto& s) { return codec.read_response(s); }, DirSyncResponse{});
}

}  // namespace
}  // namespace corvetail::core
