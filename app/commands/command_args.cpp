/*
 * Turns one named value of a call's JSON payload into a typed C++ value or a failure sentence. The
 * typed readers all go through read_optional, or through read_required on top of it; both rest on
 * find, which settles bytes payloads and absent keys before read_as checks the JSON type. value
 * skips the conversion and hands out the JSON node itself. The readers are const and leave the
 * payload untouched, so arguments can be read in whatever order.
 */
#include "app/commands/command_args.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace corvetail::app {

CommandArgs::CommandArgs(std::string command, std::shared_ptr<const nlohmann::json> payload)
    : CommandArgs(std::move(command), std::move(payload), false) {}

CommandArgs::CommandArgs(std::string command, std::shared_ptr<const nlohmann::json> payload, bool bytes)
    : command_(std::move(command)), payload_(std::move(payload)), bytes_(bytes) {}

CommandArgs CommandArgs::bytes_payload(std::string command) { return CommandArgs(std::move(command), nullptr, true); }

std::string CommandArgs::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reader_message) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reader_message);
}

ArgResult<const nlohmann::json*> CommandArgs::find(std::string_view key) const {
  if (bytes_) {
    return tl::unexpected(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  // A payload that is absent or no object gives nullptr for each key, so optional arguments come
  // back empty and required ones fail as missing, not as a wrong type.
  if (!payload_ || !payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  // An explicit null counts as absent: with {"tag": null}, optional_text("tag") is empty and
  // text("tag") fails with the missing-key text.
  if (it == payload_->end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {

// nlohmann converts between every number kind silently; an argument read as a whole number
// must be one, and one that fits.
template <class T>
T read_as(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    // Tested before the general integer check because is_number_integer is also true for unsigned
    // values, and get would then wrap: 9223372036854775808, one above INT64_MAX, would come out
    // negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
      throw std::out_of_range("integer out of range");
    }
    if (!value.is_number_integer()) throw std::invalid_argument("expected an integer, got " + std::string(value.type_name()));
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    // The parser stores 5 as unsigned, -5 as signed and 5.0 as floating point, so of these three
    // only 5 passes.
    if (!value.is_number_unsigned()) {
      throw std::invalid_argument("expected a non-negative integer, got " + std::string(value.type_name()));
    }
  } else if constexpr (std::is_same_v<T, double>) {
    // Whole numbers are accepted here too: 3 reads as 3.0.
    if (!value.is_number()) throw std::invalid_argument("expected a number, got " + std::string(value.type_name()));
  }
  // Text, booleans and lists have no check above; for them get itself throws on a value of another
  // type.
  return value.get<T>();
}

}  // namespace

// Two layers of result: the outer one carries a failure, the inner optional says whether the key
// was there. The body can stay in this file because the readers below are what instantiates it.
template <class T>
ArgResult<std::optional<T>> CommandArgs::read_optional(std::string_view key) const {
  auto found = find(key);
  if (!found) return tl::unexpected(found.error());
  if (*found == nullptr) return std::optional<T>();
  try {
    // Exceptions end here: those thrown by read_as and those of the JSON library both become the
    // invalid-args text, so a bad argument fails the call instead of unwinding into the command.
    return std::optional<T>(read_as<T>(**found));
  } catch (const std::exception& e) {
    return tl::unexpected(invalid(key, e.what()));
  }
}

template <class T>
ArgResult<T> CommandArgs::read_required(std::string_view key) const {
  auto read = read_optional<T>(key);
  // A wrong type or bytes payload keeps its own text; only a clean read that found nothing is
  // reported as missing.
  if (!read) return tl::unexpected(read.error());
  if (!*read) return tl::unexpected(missing(key));
  return std::move(**read);
}

ArgResult<std::string> CommandArgs::text(std::string_view key) const { return read_required<std::string>(key); }
ArgResult<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  return read_optional<std::string>(key);
}
ArgResult<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
  return read_required<std::vector<std::string>>(key);
}
ArgResult<std::optional<std::vector<std::string>>> CommandArgs::optional_text_list(std::string_view key) const {
  return read_optional<std::vector<std::string>>(key);
}
ArgResult<bool> CommandArgs::boolean(std::string_view key) const { return read_required<bool>(key); }
ArgResult<std::optional<bool>> CommandArgs::optional_boolean(std::string_view key) const {
  return read_optional<bool>(key);
}
ArgResult<std::int64_t> CommandArgs::integer(std::string_view key) const { return read_required<std::int64_t>(key); }
ArgResult<std::optional<std::int64_t>> CommandArgs::optional_integer(std::string_view key) const {
  return read_optional<std::int64_t>(key);
}
ArgResult<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
  return read_required<std::uint64_t>(key);
}
ArgResult<std::optional<std::uint64_t>> CommandArgs::optional_unsigned_integer(std::string_view key) const {
  return read_optional<std::uint64_t>(key);
}
ArgResult<double> CommandArgs::number(std::string_view key) const { return read_required<double>(key); }

ArgResult<const nlohmann::json*> CommandArgs::value(std::string_view key) const {
  auto found = find(key);
  if (!found) return found;
  if (*found == nullptr) return tl::unexpected(missing(key));
  return found;
}

}  // namespace corvetail::app
