/*
 * Trims a title and a text, holds them to character limits and then refuses to share them, since
 * this system has no menu to hand them to. A request that fails the checks gets the check's own
 * reason; one that passes gets `kNoShareMenu`, so each path ends in a failure answered at once.
 */
#include "app/commands/system/share_text.hpp"

#include "app/commands/system/system_command_bodies.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kTitleCharsMax = 200;
constexpr std::size_t kTextCharsMax = 4096;

// Compares byte sizes after cutting to `chars` characters: 200 letters "é" take 400 bytes, yet
// nothing is cut and they fit a limit of 200.
bool longer_than(std::string_view text, std::size_t chars) { return utf8_first_chars(text, chars).size() < text.size(); }

}  // namespace

tl::expected<ShareRequest, std::string> share_text_checked(std::string_view title, std::string_view text) {
  const auto clean_title = trim_white_space(title);
  const auto clean_text = trim_white_space(text);
  if (clean_text.empty()) return tl::unexpected(std::string("no hay nada que compartir"));
  if (longer_than(clean_title, kTitleCharsMax) || longer_than(clean_text, kTextCharsMax)) {
    return tl::unexpected(std::string("lo que se quiere compartir es demasiado largo"));
  }
  return ShareRequest{std::string(clean_title), std::string(clean_text)};
}

CommandFuture share_text(CommandEnv, CommandArgs args) {
  auto title = args.text("title");
  if (!title) return ready_answer(command_failure(title.error()));
  auto text = args.text("text");
  if (!text) return ready_answer(command_failure(text.error()));
  if (auto checked = share_text_checked(*title, *text); !checked) return ready_answer(command_failure(checked.error()));
  return ready_answer(command_failure(kNoShareMenu));
}

}  // namespace corvetail::app
