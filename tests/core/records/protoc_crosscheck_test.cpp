// Our encoder's bytes against protoc's for the same records, written in
// protoc's text format from the record values; protoc is the independent judge.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "core/records/account_state.hpp"
#include "core/records/chat_message.hpp"
#include "core/records/group.hpp"
#include "core/records/moderation.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// Text-format fields with every value byte escaped, so any text or bytes pass through.
class TextFormat {
 public:
  // An empty value writes no line, so protoc sees the field as unset. Every other byte becomes a
  // backslash and exactly three octal digits: 0xC3 gives \303 (3, 0, 3). The fixed width matters,
  // because a shorter escape would swallow a following byte that happens to be an octal digit.
  TextFormat& text(std::string_view name, ByteView value) {
    if (value.empty()) return *this;
    out_ << name << ": \"";
    for (auto byte : value) out_ << '\\' << char('0' + (byte >> 6)) << char('0' + ((byte >> 3) & 7)) << char('0' + (byte & 7));
    out_ << "\"\n";
    return *this;
  }
  TextFormat& text(std::string_view name, std::string_view value) { return text(name, as_bytes(value)); }
  TextFormat& texts(std::string_view name, const std::vector<std::string>& values) {
    for (const auto& value : values) {
      // In a repeated field an empty element still counts, while text() would drop it. The line is
      // therefore written here, and the text() call that follows adds nothing for that element:
      // {"s0", "", "s2"} gives three lines.
      if (value.empty()) out_ << name << ": \"\"\n";
      text(name, value);
    }
    return *this;
  }
  template <class Integer>
  TextFormat& number(std::string_view name, Integer value) {
    // The unary plus promotes narrow integers to int, since a std::uint8_t would otherwise be
    // streamed as a character. Zero is left out, as proto3 does for a plain scalar at its default.
    if (value != 0) out_ << name << ": " << +value << "\n";
    return *this;
  }
  TextFormat& real(std::string_view name, double value) {
    if (value != 0.0) {
      char buffer[64];
      // Seventeen significant digits are enough for a double to survive the trip through text. 0.1
      // is printed as 0.10000000000000001, which parses back to the same bits.
      std::snprintf(buffer, sizeof buffer, "%.17g", value);
      out_ << name << ": " << buffer << "\n";
    }
    return *this;
  }
  // Unlike the scalar writers, this one writes the field even when the body is empty, so a default
  // record remains an element of its repeated field.
  TextFormat& nested(std::string_view name, const std::string& body) {
    out_ << name << " {\n" << body << "}\n";
    return *this;
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Gives each test a temporary directory of its own, through which protoc() passes its input and
// output as files. A machine without protoc fails these tests instead of skipping them.
class ProtocCrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v protoc >/dev/null 2>&1"), 0) << "protoc is not installed (scripts/install-deps)";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. dir_ is set after that call has succeeded.
    char pattern[] = "/tmp/corvetail-protoc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp; dir_ is then still empty and there is
    // nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs protoc with `arguments` on `input`; nullopt when it fails.
  std::optional<Bytes> protoc(const std::string& arguments, ByteView input) {
    const fs::path in = dir_ / "in";
    const fs::path out = dir_ / "out";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the shell opens it for reading.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()), input.size());
    const std::string proto_dir = support::test_data_dir() + "/proto";
    // protoc runs inside the proto directory so that the bare name records.proto resolves, while
    // the input and output paths are absolute and survive the cd. Standard error goes to the same
    // output file, which lets a failure below show protoc's own message.
    const std::string command = "cd '" + proto_dir + "' && protoc " + arguments + " < '" + in.string() + "' > '" +
                                out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream result(out, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    if (status != 0) {
      // ADD_FAILURE marks the test as failed but does not stop it, so callers assert on the
      // returned optional before they dereference it.
      ADD_FAILURE() << "protoc failed: " << as_text(bytes);
      return std::nullopt;
    }
    return bytes;
  }
  std::optional<Bytes> encode_with_protoc(const std::string& record, const std::string& text) {
    return protoc("--encode=" + record + " records.proto", as_bytes(text));
  }

  fs::path dir_;
};

// Sets all 27 fields to non-default values, because a field left at its default would be missing
// from the bytes and go unchecked. Several values sit at edges: a negative timestamp, a size above
// 32 bits, the largest 32-bit width, non-ASCII text, bytes such as 0x00 and 0xFF, and an empty
// element in the middle of a list.
ChatMessage media_message() {
  ChatMessage m;
  m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.group_id = "c0ffee";
  m.sender_peer_id = Bytes(38, 0x9C);
  m.sender_name = "Añá ✓";
  m.timestamp = -1;
  m.text = "texto";
  m.reply_to_id = "r";
  m.media_cid = "bafy";
  m.media_type = "video/mp4";
  m.media_filename = "v.mp4";
  m.media_size = 5'000'000'000;
  m.media_width = 0xFFFFFFFF;
  m.media_height = 720;
  m.thumb_cid = "t";
  m.thumb_data = Bytes{0x00, 0xFF, 0x80};
  m.hls_manifest = "#EXTM3U\n";
  m.hls_init_cid = "i";
  m.hls_segment_cids = {"s0", "", "s2"};
  m.reshare_of_msg_id = "o";
  m.media_enc = 2;
  m.media_key = "aa";
  m.hls_init_key = "bb";
  m.hls_segment_keys = {"k0", "k1", "k2"};
  m.enc_body = Bytes(200, 0x11);
  m.thumb_key = "cc";
  m.seal = Bytes{0xFE};
  m.wire_sender = Bytes(38, 0x01);
  return m;
}

// Field names here must match the schema, since protoc rejects an unknown name. A field added to
// ChatMessage has to be added here as well as to media_message(), or the two encodings will
// differ.
std::string text_of(const ChatMessage& m) {
  TextFormat t;
  t.text("id", m.id).text("group_id", m.group_id).text("sender_peer_id", m.sender_peer_id);
  t.text("sender_name", m.sender_name).number("timestamp", m.timestamp).text("text", m.text);
  t.text("reply_to_id", m.reply_to_id).text("media_cid", m.media_cid).text("media_type", m.media_type);
  t.text("media_filename", m.media_filename).number("media_size", m.media_size);
  t.number("media_width", m.media_width).number("media_height", m.media_height).text("thumb_cid", m.thumb_cid);
  t.text("thumb_data", m.thumb_data).text("hls_manifest", m.hls_manifest).text("hls_init_cid", m.hls_init_cid);
  t.texts("hls_segment_cids", m.hls_segment_cids).text("reshare_of_msg_id", m.reshare_of_msg_id);
  t.number("media_enc", m.media_enc).text("media_key", m.media_key).text("hls_init_key", m.hls_init_key);
  t.texts("hls_segment_keys", m.hls_segment_keys).text("enc_body", m.enc_body).text("thumb_key", m.thumb_key);
  t.text("seal", m.seal).text("wire_sender", m.wire_sender);
  return t.str();
}

TEST_F(ProtocCrossCheck, ChatMessageBytesMatchBothWays) {
  const ChatMessage m = media_message();
  auto expected = encode_with_protoc("ChatMessage", text_of(m));
  ASSERT_TRUE(expected);
  EXPECT_EQ(encode_chat_message(m), *expected);
  // Decoding starts from protoc's bytes and not from ours, so an error made identically in our
  // encoder and decoder cannot cancel itself out.
  auto decoded = decode_chat_message(*expected);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(*decoded, m);
}

TEST_F(ProtocCrossCheck, DecodeRawListsOurFieldsInOrder) {
  auto raw = protoc("--decode_raw", encode_chat_message(media_message()));  // no schema
  ASSERT_TRUE(raw);
  std::istringstream lines{std::string(as_text(*raw))};
  std::vector<int> top_level;
  for (std::string line; std::getline(lines, line);) {
    // A top-level field starts its line with the field number, nested lines are indented, and a
    // closing brace stands alone. std::stoi stops at the first character that is not a digit, so
    // both "18: ..." and "3 {" yield their number, even where protoc took a byte string for a
    // nested message.
    if (!line.empty() && line[0] != ' ' && line[0] != '}') top_level.push_back(std::stoi(line));
  }
  std::vector<int> expected;
  // The two lists, fields 18 and 23, hold three elements each and appear three times in a row. The
  // expected sequence thus has 25 + 6 = 31 numbers, including one for the empty element of field
  // 18.
  for (int field = 1; field <= 27; ++field) expected.insert(expected.end(), field == 18 || field == 23 ? 3 : 1, field);
  EXPECT_EQ(top_level, expected) << as_text(*raw);
}

TEST_F(ProtocCrossCheck, GroupAndReportMatch) {
  // The nanosecond time is above 2^53, so a detour through a double anywhere would change its last
  // digits and show up in the bytes.
  const Group g{"g",   "Grupo", "d", "a", Bytes(38, 2), 1'700'000'000, {"t1", "t2"}, {"x", "y"}, 300, "Ana",
                1'700'000'000'987'654'321, "Grupo de antes"};
  TextFormat gt;
  gt.text("id", g.id).text("name", g.name).text("description", g.description).text("avatar_cid", g.avatar_cid);
  gt.text("creator_peer_id", g.creator_peer_id).number("created_at", g.created_at).texts("topic_ids", g.topic_ids);
  gt.texts("tags", g.tags).number("member_count", g.member_count).text("creator_name", g.creator_name);
  gt.number("created_at_ns", g.created_at_ns).text("name_at_creation", g.name_at_creation);
  auto group_bytes = encode_with_protoc("Group", gt.str());
  ASSERT_TRUE(group_bytes);
  EXPECT_EQ(encode_group(g), *group_bytes);

  // The score 0.1 has no exact binary form, so the comparison also checks that no bit of the
  // double is lost.
  const ContentReport r{"id", "m", "g", Bytes(38, 4), 0.1, "spam", 1'700'000'000, Bytes(64, 5)};
  TextFormat rt;
  rt.text("id", r.id).text("message_id", r.message_id).text("group_id", r.group_id);
  rt.text("reporter_peer_id", r.reporter_peer_id).real("reporter_score", r.reporter_score).text("reason", r.reason);
  rt.number("timestamp", r.timestamp).text("signature", r.signature);
  auto report_bytes = encode_with_protoc("ContentReport", rt.str());
  ASSERT_TRUE(report_bytes);
  EXPECT_EQ(encode_content_report(r), *report_bytes);
}

TEST_F(ProtocCrossCheck, PaddedPageMatches) {
  // The second record is all defaults and must still be encoded, as an element of length zero.
  PageV1 page{1, 4, 7, {RecordV1{"grp/g", 3, 0xA1B2C3D4E5F60718, 1'700'000'000, true, Bytes(40, 9)}, RecordV1{}}, 5, {}};
  auto padded = encode_page_v1_padded(page);
  ASSERT_TRUE(padded);
  // The page itself carries no padding; the encoder adds it. Decoding our own output recovers
  // those padding bytes so that protoc can be given the same ones. The comparison therefore checks
  // how the page and its padding are encoded, while the size check below covers how much padding
  // was added.
  auto ours = decode_page_v1(*padded);
  ASSERT_TRUE(ours);
  TextFormat t;
  t.number("index", page.index).number("layout", page.layout).number("version", page.version);
  for (const auto& record : page.records) {
    TextFormat r;
    r.text("key", record.key).number("lamport", record.lamport).number("device", record.device);
    r.number("wall_s", record.wall_s).number("deleted", int(record.deleted)).text("value", record.value);
    t.nested("records", r.str());
  }
  t.number("updated_at", page.updated_at).text("padding", ours->padding);
  auto expected = encode_with_protoc("PageV1", t.str());
  ASSERT_TRUE(expected);
  EXPECT_EQ(*padded, *expected);
  EXPECT_EQ(padded->size(), 1024u);
}

}  // namespace
}  // namespace corvetail::core
