// Our key-event bytes against protoc's for the same record; protoc is the independent judge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/crypto/key_event_records.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::core {
namespace {

// Writes a byte as three octal digits, so 0x24 becomes \044 and 0xFF becomes \377. The fixed width
// keeps a following byte from being read as part of the escape.
std::string escaped(ByteView value) {
  std::ostringstream out;
  out << '"';
  for (auto byte : value) out << '\\' << char('0' + (byte >> 6)) << char('0' + ((byte >> 3) & 7)) << char('0' + (byte & 7));
  out << '"';
  return out.str();
}

std::string text_format(const KeyEventData& e) {
  std::ostringstream out;
  out << "group_id: " << escaped(as_bytes(e.group_id)) << "\nkey_version: " << e.key_version
      << "\ncreated_by: " << escaped(e.created_by) << "\ntimestamp: " << e.timestamp << "\n";
  for (const KeyWrap& w : e.wrapped_for) {
    out << "wrapped_for {\n recipient: " << escaped(w.recipient) << "\n eph_pub: " << escaped(w.eph_pub)
        << "\n nonce: " << escaped(w.nonce) << "\n sealed: " << escaped(w.sealed) << "\n}\n";
  }
  out << "signature: " << escaped(e.signature) << "\n";
  return out.str();
}

TEST(KeyEventProtoc, SameBytesAsProtoc) {
  ASSERT_EQ(std::system("command -v protoc >/dev/null 2>&1"), 0) << "protoc is not installed (scripts/install-deps)";
  corvetail::testing::TempFolder folder;
  // 300 needs a two-byte varint, and the second wrap has an empty eph_pub next to a nonce of
  // zeros, so the comparison also settles how an absent value and a zero-filled one are written.
  const KeyEventData event{"9f86d081884c7d65", 300, Bytes(38, 0x24), 1'700'000'123,
                           {KeyWrap{Bytes(32, 1), Bytes(32, 2), Bytes(12, 3), Bytes(48, 4)},
                            KeyWrap{Bytes(32, 5), {}, Bytes(12, 0), Bytes(48, 0xFF)}},
                           Bytes(64, 0x80)};
  // The unnamed stream closes at the end of this statement, so the text is on disk before protoc
  // reads it.
  std::ofstream(folder.path() / "in.txt") << text_format(event);
  // protoc runs inside the schema's folder, which lets it find key_event.proto by its bare name.
  const std::string command = "cd '" + support::test_data_dir() + "/proto' && protoc --encode=KeyEventData " +
                              "key_event.proto < '" + (folder.path() / "in.txt").string() + "' > '" +
                              (folder.path() / "out.bin").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(folder.path() / "out.bin", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(encode_key_event(event), expected);
  // Reading protoc's bytes back catches a mistake that our encoder and decoder might share.
  EXPECT_EQ(decode_key_event(expected), event);
}

}  // namespace
}  // namespace corvetail::core
