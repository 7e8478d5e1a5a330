#include "app/desktop/system_opener.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(SystemOpener, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.org/descargas", true},
      {"HTTP://example.org", true},
      {"file:///etc/passwd", false},
      {"corvetail://join/abc", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https://example.org/a b", false},
      {"https://example.org/\n--help", false},
      {"-https://example.org", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_web_address(c.url), c.opens) << c.url;
  EXPECT_FALSE(open_with_system("file:///etc/passwd"));
}

}  // namespace
}  // namespace corvetail::app
