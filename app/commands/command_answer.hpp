#pragma once
// What a command answers the interface: the JSON text of its result, or the sentence (mostly
// Spanish, for the user) that the interface's call fails with.
#include <string>
#include <tl/expected.hpp>

#include "app/records/json_writer.hpp"

namespace corvetail::app {

using CommandAnswer = tl::expected<std::string, std::string>;

/// The failed answer: `return command_failure("El grupo no existe");`
inline tl::unexpected<std::string> command_failure(std::string sentence) {
  return tl::unexpected<std::string>(std::move(sentence));
}

/// The answer of a command that only acts.
inline CommandAnswer null_answer() { return std::string("null"); }

/// A record, list, text, number or boolean, written by its `write_value`.
template <class T>
CommandAnswer json_answer(const T& value) {
  return to_json(value);
}

}  // namespace corvetail::app
