/*
 * Checks the exact script text that carries command answers and events into the page, where each
 * call is guarded by a test that the page has defined its handler.
 */
#include "app/shell/page_scripts.hpp"

#include <gtest/gtest.h>

namespace corvetail::app {
namespace {

TEST(PageScripts, AnswersAndEventsReachThePageAsDataNeverAsCode) {
  // The id is itself JSON text, so 7 reaches the page as a number and "x" as a string.
  EXPECT_EQ(reply_script("7", std::string(R"({"a":1})")),
            R"(window.__corvetailReply && window.__corvetailReply(JSON.parse("7"), true, JSON.parse("{\"a\":1}"));)");
  EXPECT_EQ(reply_script("\"x\"", command_failure("El grupo \"no\" existe")),
            R"(window.__corvetailReply && window.__corvetailReply(JSON.parse("\"x\""), false, "El grupo \"no\" existe");)");
  // A malformed answer with a closing quote and a statement stays inside the string literal.
  const std::string hostile = R"("); alert(1); (")";
  const std::string script = event_script("peers-changed", hostile);
  EXPECT_EQ(script, R"(window.__corvetailEvent && window.__corvetailEvent("peers-changed", JSON.parse("\"); alert(1); (\""));)");
}

TEST(PageScripts, LiteralsAreAsciiWithLineSeparatorsEscaped) {
  EXPECT_EQ(js_string("a\u2028b\nñ"), R"("a\u2028b\n\u00f1")");
  // A lone 0xff byte is not valid UTF-8; it becomes the replacement character.
  EXPECT_EQ(js_string("\xff"), R"("\ufffd")");
}

}  // namespace
}  // namespace corvetail::app
