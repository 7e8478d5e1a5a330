// QR codes of chat links, drawn as the page draws them (rsvg-convert) and read back by an
// independent decoder (zbarimg), so a wrong module order or a dropped square shows up as a
// code that no longer reads.
#include "app/pchat/links/qr_svg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

struct QrToolRun {
  std::string out;
  std::string err;
  bool ok = false;
};

// The command's standard output apart from its errors (zbarimg chats on standard error).
QrToolRun qr_tool_run(const std::string& command, const corvetail::testing::TempFolder& folder) {
  const auto err_file = folder / "stderr.txt";
  FILE* pipe = ::popen((command + " 2>'" + err_file.string() + "'").c_str(), "r");
  if (pipe == nullptr) return {"", "no shell", false};
  QrToolRun run;
  char buffer[4096];
  while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, count);
  run.ok = ::pclose(pipe) == 0;
  std::ifstream err(err_file);
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  return run;
}

// The code on a white ground with the standard four-module quiet zone, eight pixels a module,
// decoded by zbarimg; the text it reads, or why it could not.
std::string read_back(const QrSvg& qr) {
  corvetail::testing::TempFolder folder;
  const auto side = qr.size + 8;
  {
    std::ofstream svg(folder / "code.svg");
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-4 -4 " << side << ' ' << side << "\" width=\""
        << side * 8 << "\" height=\"" << side * 8 << "\" shape-rendering=\"crispEdges\"><rect x=\"-4\" y=\"-4\" width=\""
        << side << "\" height=\"" << side << "\" fill=\"#fff\"/><path fill=\"#000\" d=\"" << qr.path << "\"/></svg>";
  }
  const auto png = (folder / "code.png").string();
  const auto drawn = qr_tool_run("rsvg-convert -o '" + png + "' '" + (folder / "code.svg").string() + "'", folder);
  if (!drawn.ok) ADD_FAILURE() << "rsvg-convert failed (librsvg2-bin; scripts/install-deps): " << drawn.err;
  auto read = qr_tool_run("zbarimg --raw -q '" + png + "'", folder);
  if (!read.ok) ADD_FAILURE() << "zbarimg read nothing (zbar-tools; scripts/install-deps): " << read.err;
  // zbarimg ends each symbol it read with a line break.
  if (!read.out.empty() && read.out.back() == '\n') read.out.pop_back();
  return read.out;
}

// One "M{x} {y}h1v1h-1z" a dark module and nothing else; the squares in row-major order.
void expect_squares_in_order(const QrSvg& qr) {
  static const std::regex square(R"(M(\d+) (\d+)h1v1h-1z)");
  std::size_t covered = 0;
  long previous = -1;
  for (std::sregex_iterator it(qr.path.begin(), qr.path.end(), square), end; it != end; ++it) {
    ASSERT_EQ(static_cast<std::size_t>(it->position()), covered) << "something between squares";
    covered += it->length();
    const long x = std::stol((*it)[1]), y = std::stol((*it)[2]);
    ASSERT_LT(x, qr.size);
    ASSERT_LT(y, qr.size);
    EXPECT_GT(y * qr.size + x, previous);
    previous = y * qr.size + x;
  }
  EXPECT_EQ(covered, qr.path.size());
}

TEST(QrSvgTest, CodesReadBackAsTheExactText) {
  const std::string link =
      "corvetail://chat/CAESEJ2f1QyZ8mRjv2pO0_XtqFAaIDn4bGm3yKkFQx1p0aLkT2aYtCzE0pQ9s6vU3wXyR4aBIiYAJAgBEiDb";
  const std::vector<std::string> texts = {"abc", " a ", link, "  " + link + "\n", std::string(300, 'x') + link};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const auto qr = qr_svg_path(text);
    ASSERT_TRUE(qr) << qr.error();
    EXPECT_EQ((qr->size - 17) % 4, 0u);
    EXPECT_TRUE(qr->path.starts_with("M0 0h1v1h-1z"));
    expect_squares_in_order(*qr);
    EXPECT_EQ(read_back(*qr), text);
  }
}

TEST(QrSvgTest, TheSmallestVersionIsChosen) {
  struct Case {
    std::string text;
    std::uint32_t size;
  };
  // Level M holds 14 bytes in version 1 and 26 in version 2 (8-bit mode), 20 digits in
  // version 1 (numeric mode, which the encoder picks for digits).
  const std::vector<Case> cases = {
      {"abc", 21}, {std::string(14, 'a'), 21}, {std::string(15, 'a'), 25}, {std::string(20, '7'), 21},
      {std::string(27, 'a'), 29},
  };
  for (const auto& c : cases) {
    const auto qr = qr_svg_path(c.text);
    ASSERT_TRUE(qr) << c.text;
    EXPECT_EQ(qr->size, c.size) << c.text;
  }
}

TEST(QrSvgTest, FailuresAnswerTheirSentenceAndOnlyAnEncoderFaultIsLogged) {
  p2p::testing::LogCapture log;
  const std::string too_long = "El enlace es demasiado largo para un código QR.";
  struct Case {
    std::string text;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"", "No hay nada que convertir en un código QR."},
      {" \t\n ", "No hay nada que convertir en un código QR."},
      {std::string(8'193, '1'), too_long},
      // Level M at version 40 holds 2,331 bytes of 8-bit data and 5,596 digits.
      {std::string(2'332, 'a'), too_long},
      {std::string(8'192, '1'), too_long},
  };
  for (const auto& c : cases) {
    const auto qr = qr_svg_path(c.text);
    ASSERT_FALSE(qr) << c.text.size();
    EXPECT_EQ(qr.error(), c.sentence) << c.text.size();
  }
  EXPECT_TRUE(qr_svg_path(std::string(2'331, 'a')));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace corvetail::app::pchat
