#include "app/commands/system/system_command_bodies.hpp"

namespace corvetail::app {

// The names to show for paths the user picked: the text after the last "/" or "\" of each,
// whichever system wrote it; empty for a path that ends in a separator.
CommandFuture picked_file_names(CommandEnv, CommandArgs args) {
  auto paths = args.text_list("paths");
  if (!paths) return ready_answer(command_failure(paths.error()));
  std::vector<std::string> names;
  names.reserve(paths->size());
  for (const auto& path : *paths) {
    const auto separator = path.find_last_of("/\\");
    names.push_back(separator == std::string::npos ? path : path.substr(separator + 1));
  }
  return ready_answer(json_answer(names));
}

}  // namespace corvetail::app
