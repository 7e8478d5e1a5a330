// The log cleaning: every rule as one table of input and expected text, cleaning twice equal to
// once, the export of a log written partly before cleaning began, and the word scan the names
// rule relies on.
#include "core/util/log_redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/word_scan.hpp"

namespace corvetail::core {
namespace {

const std::string kMark = "\xE2\x80\xA6";  // …
const std::string kId32 = "0123456789abcdef0123456789abcdef";
const std::string kCid64 = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";

std::string clean(std::string_view text) {
  std::string scratch;
  return std::string(redact_log_text(text, scratch));
}

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

std::vector<Case> rule_cases() {
  const std::string m = kMark;
  return {
      // nothing to hide
      {"plain text", "[NET] peer 12D3KooW conectado en 3 ms", "[NET] peer 12D3KooW conectado en 3 ms"},
      {"host and path of another host", "GET https://example.org/a/b/c.txt ok", "GET https://example.org/a/b/c.txt ok"},
      {"separator then a stop", "x:// y", "x:// y"},
      // links
      {"user information", "ftp://ana:secreto@host.org:21/p", "ftp://" + m + "@host.org:21/p"},
      {"loopback media key", "http://127.0.0.1:4321/k/media/x", "http://127.0.0.1:4321/" + m + "/media/x"},
      {"localhost in capitals", "http://LocalHost:80/k/media", "http://LocalHost:80/" + m + "/media"},
      {"ipv6 loopback", "http://[::1]:9/key", "http://[::1]:9/" + m},
      {"loopback root path", "http://127.0.0.1:4321/", "http://127.0.0.1:4321/"},
      {"query items", "https://h.org/p?a=1&b=&c", "https://h.org/p?a=" + m + "&b=&" + m},
      {"bare query mark", "https://h.org/p?", "https://h.org/p?"},
      {"bare fragment mark", "https://h.org/p#", "https://h.org/p#"},
      {"fragment", "https://h.org/p#k=SECRET", "https://h.org/p#" + m},
      {"trailing punctuation", "see https://h.org/p?k=SECRET.", "see https://h.org/p?k=" + m + "."},
      {"trailing comma and semicolon", "https://h.org/?k=v,; next", "https://h.org/?k=" + m + ",; next"},
      {"balanced parenthesis kept", "https://h.org/w(x)?k=v)", "https://h.org/w(x)?k=" + m + ")"},
      {"unbalanced parenthesis dropped", "(https://h.org/?k=v)", "(https://h.org/?k=" + m + ")"},
      {"link ends at a quote", "\"https://h.org/?k=v\" x", "\"https://h.org/?k=" + m + "\" x"},
      {"link ends at a backslash", "https://h.org/?k=v\\more", "https://h.org/?k=" + m + "\\more"},
      {"link ends at unicode space", "https://h.org/?k=v\xE2\x80\x83z", "https://h.org/?k=" + m + "\xE2\x80\x83z"},
      // the system's own deep links
      {"deep link join", "corvetail://join/abc?k=SECRET", "corvetail://join/" + m},
      {"deep link one word", "corvetail://chat", "corvetail://chat"},
      {"deep link query only", "corvetail://?k=SECRET", "corvetail://" + m},
      {"deep link word cut at 24", "corvetail://" + std::string(30, 'a'), "corvetail://" + std::string(24, 'a') + "/" + m},
      // encoded links
      {"twice encoded link in a query value", "https://a.org/x?u=https%253A%252F%252Fb.org%252Fk",
       "https://a.org/x?u=https%253A%252F%252F" + m},
      {"encoded link", "go=https%3A%2F%2Fb.org%2Fsecret", "go=https%3A%2F%2F" + m},
      {"encoded own link keeps its word", "corvetail%3A%2F%2Fjoin%2Fabc", "corvetail%3A%2F%2Fjoin/" + m},
      // content and file links
      {"content link", "content://media/external/images/5", "content://media/" + m},
      {"content link without a second part", "content://media/", "content://media/"},
      {"content link without slash", "content://media", "content://media"},
      {"file link with backslashes", "file://C:\\Users\\ana\\a b", "file://" + m + " b"},
      // inline data
      {"inline data", "img data:image/png;base64,iVBORw0KGgo= end", "img data:image/png;base64," + m + " end"},
      {"data inside a word", "metadata:image/png,abc", "metadata:image/png,abc"},
      {"data after an accented letter", "\xC3\xA9" "data:image/png,abc", "\xC3\xA9" "data:image/png,abc"},
      {"data without a comma", "data:image/png;base64", "data:image/png;base64"},
      {"data with nothing after the comma", "data:text/plain, x", "data:text/plain, x"},
      // names joined to ids
      {"name before an id", "fotos_" + kId32 + " listo", m + "_" + kId32 + " listo"},
      {"accented name before an id", "Se\xC3\xB1ora-1_" + kId32, m + "_" + kId32},
      {"path below an id", "dir /a/b_" + kId32 + "/Mis Fotos/x.jpg\" ok", "dir /a/" + m + "_" + kId32 + "/" + m + "\" ok"},
      {"content id below an id stays", "b_" + kId32 + "/" + kCid64 + ".mime", m + "_" + kId32 + "/" + kCid64 + ".mime"},
      {"id with a capital", "b_0123456789ABCDEF0123456789abcdef", "b_0123456789ABCDEF0123456789abcdef"},
      {"id of 31 digits", "b_" + kId32.substr(1), "b_" + kId32.substr(1)},
      {"id of 33 digits", "b_" + kId32 + "0", "b_" + kId32 + "0"},
      // profile folders
      {"windows profile", "C:\\Users\\Ana Lopez\\Documents\\x.txt", "C:\\Users\\" + m + "\\Documents\\x.txt"},
      {"linux home at the start", "/home/ana/data", "/home/" + m + "/data"},
      {"linux home after a space", "open /home/ana/x", "open /home/" + m + "/x"},
      {"relative home", "x/home/ana/x", "x/home/ana/x"},
      {"users without a drive", "\\Users\\ana\\x", "\\Users\\ana\\x"},
  };
}

TEST(LogRedaction, EveryRuleAndCleaningTwiceEqualsOnce) {
  for (const auto& c : rule_cases()) {
    const auto once = clean(c.in);
    EXPECT_EQ(once, c.out) << c.what;
    EXPECT_EQ(clean(once), once) << c.what << ": cleaning again changed it";
  }
}

TEST(LogRedaction, UnchangedTextIsTheInputItself) {
  const std::string line = "[NET] nada que ocultar aquí";
  std::string scratch = "left alone";
  const auto result = redact_log_text(line, scratch);
  EXPECT_EQ(result.data(), line.data());
  EXPECT_EQ(scratch, "left alone");
}

TEST(LogRedaction, ExportDropsLinesBeforeTheMarkerWithANote) {
  const std::string marker(kCleanStartMarker);
  struct ExportCase {
    const char* what;
    std::string log;
    std::string exported;
  };
  const std::vector<ExportCase> cases = {
      {"marker in the first line", "2026 [I] " + marker + "\nb\n", "2026 [I] " + marker + "\nb\n"},
      {"three older lines",
       "old https://h.org/?k=SECRET\nold2\nold3\n2026 " + marker + "\r\nnew ?k=v https://h.org/?k=SECRET",
       "[EXPORTAR] se dejan fuera las 3 líneas anteriores: las escribió una versión que no limpiaba el registro\n"
       "2026 " + marker + "\nnew ?k=v https://h.org/?k=" + kMark + "\n"},
      {"no marker", "a https://h.org/?k=SECRET\n\nb", "a https://h.org/?k=" + kMark + "\n\nb\n"},
      {"empty log", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_log_export(c.log), c.exported) << c.what;
}

TEST(WordScan, WordStartsAndStops) {
  auto word = word_start_before("key=abc-def_9", 13);
  EXPECT_EQ(word.position, 4u);
  EXPECT_EQ(word.first, U'a');
  EXPECT_TRUE(word.stopped);

  word = word_start_before("\xC3\xA9t\xC3\xA9\xD9\xA3", 7);  // "été" and an Arabic-Indic three
  EXPECT_EQ(word.position, 0u);
  EXPECT_EQ(word.first, U'\u00E9');
  EXPECT_FALSE(word.stopped);

  word = word_start_before("foto.jpg", 8);
  EXPECT_EQ(word.position, 5u) << "the dot ends the word";

  word = word_start_before("abc", 0);
  EXPECT_FALSE(word.first);
  EXPECT_FALSE(word.stopped);
  EXPECT_EQ(word.position, 0u);

  word = word_start_before("a=", 2);
  EXPECT_FALSE(word.first);
  EXPECT_TRUE(word.stopped);
  EXPECT_EQ(word.position, 2u);
}

}  // namespace
}  // namespace corvetail::core
