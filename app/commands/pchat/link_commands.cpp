#include "app/commands/pchat/link_commands.hpp"

#include "app/pchat/links/qr_svg.hpp"

namespace corvetail::app {

std::span<const CommandEntry> pchat_link_commands() {
  static constexpr CommandEntry kTable[] = {
      {"pchat_qr_svg", pchat_qr_svg},
  };
  return kTable;
}

CommandFuture pchat_qr_svg(CommandEnv, CommandArgs args) {
  auto text = args.text("text");
  if (!text) return ready_answer(command_failure(text.error()));
  auto qr = pchat::qr_svg_path(*text);
  if (!qr) return ready_answer(command_failure(qr.error()));
  return ready_answer(json_answer(*qr));
}

}  // namespace corvetail::app
