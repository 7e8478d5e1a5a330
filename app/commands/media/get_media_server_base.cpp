/*
 * Offers one command, which takes no arguments and answers with the media server base read from
 * shared state as JSON.
 */
#include "app/commands/media/media_server_commands.hpp"

namespace corvetail::app {

std::span<const CommandEntry> media_server_commands() {
  static constexpr CommandEntry kTable[] = {
      {"get_media_server_base", get_media_server_base},
  };
  return kTable;
}

CommandFuture get_media_server_base(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.media_server_base->get()));
}

}  // namespace corvetail::app
