// Blocklist documents as another node may serve them: accepted forms and every refusal, each of
// which refuses the whole document.
#include "app/content_filter/blocklist_document.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

using Entries = std::vector<core::BlocklistEntry>;

TEST(BlocklistDocumentTest, AcceptsObjectsAndTriplesAndIgnoresOtherMembers) {
  struct Case {
    const char* text;
    Entries entries;
  };
  const Case cases[] = {
      {"[]", {}},
      {R"([{"hash":"ab","type":"sha256","category":"c","extra":1}])", {{"ab", "sha256", "c"}}},
      {R"([["cd","phash","x"],{"category":"","type":"weird","hash":""}])", {{"cd", "phash", "x"}, {"", "weird", ""}}},
      {" [ [\"AB\",\"sha256\",\"\"] ] \n", {{"AB", "sha256", ""}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_blocklist_document(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.entries) << c.text;
  }
}

TEST(BlocklistDocumentTest, RefusesTheWholeDocumentForAnyFault) {
  const char* refused[] = {
      R"({"hash":"ab","type":"sha256","category":"c"})",
      R"([{"hash":"ab","type":"sha256","category":"c"}] x)",
      R"([{"hash":"ab","type":"sha256"}])",
      R"([{"hash":"ab","type":"sha256","category":"c"},{"hash":"cd","type":"sha256"}])",
      R"([{"hash":"ab","hash":"cd","type":"sha256","category":"c"}])",
      R"([{"hash":1,"type":"sha256","category":"c"}])",
      R"([["ab","sha256"]])",
      R"([["ab","sha256","c","d"]])",
      R"([["ab","sha256",null]])",
      R"(["ab"])",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_blocklist_document(text)) << text;
}

}  // namespace
}  // namespace corvetail::app
