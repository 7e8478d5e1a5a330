#pragma once
// One call of the interface as the shell hands it to the dispatcher: the command name, its
// arguments and the responder that answers the call. The invocation moves into the command that
// takes it; the responder is called at most once.
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/commands/command_answer.hpp"

namespace corvetail::app {

using Responder = std::function<void(CommandAnswer answer)>;

struct Invocation {
  std::string name;
  /// The JSON object of named arguments; absent when the call carried raw bytes instead.
  std::shared_ptr<const nlohmann::json> payload;
  Responder respond;
};

/// The failure a shell answers for a name the dispatcher did not take.
std::string command_not_found(std::string_view name);

}  // namespace corvetail::app
