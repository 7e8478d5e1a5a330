#include "core/util/standard_base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvetail::core {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The texts are RFC 4648's examples, and the last one Python's
// `base64.b64encode(bytes([0xfb, 0xff]))`, which uses both characters past the letters and digits.
TEST(StandardBase64, WritesAndReadsBackTheReferenceTexts) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standard_base64(bytes_of(c.bytes)), c.text);
    const auto read = standard_base64_decode(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().message;
    EXPECT_EQ(*read, bytes_of(c.bytes)) << c.text;
  }
}

TEST(StandardBase64, RefusesWhatIsNotExactlyOneByteString) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"Zg", "la longitud no es múltiplo de 4 (falta el relleno «=»)"},
      {"Zg=\n", "carácter no válido en base64"},
      {"Z-8=", "carácter no válido en base64"},
      {"Zh==", "carácter no válido en base64"},  // unused bits set: the library refuses it already
  };
  for (const auto& c : cases) {
    const auto read = standard_base64_decode(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace corvetail::core
