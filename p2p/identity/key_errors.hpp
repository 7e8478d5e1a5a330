#pragma once
// Errors of key decoding and signing: a message and, optionally, the text of the error
// that caused it.
#include <optional>
#include <string>

namespace corvetail::p2p {

struct DecodingError {
  std::string message;
  std::optional<std::string> source;

  /// "Key decoding error: " followed by the message.
  std::string to_string() const { return "Key decoding error: " + message; }
  bool operator==(const DecodingError&) const = default;
};

struct SigningError {
  std::string message;
  std::optional<std::string> source;

  /// "Key signing error: " followed by the message.
  std::string to_string() const { return "Key signing error: " + message; }
  bool operator==(const SigningError&) const = default;
};

}  // namespace corvetail::p2p
