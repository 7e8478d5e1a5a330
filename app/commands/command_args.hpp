#pragma once
// The named arguments of one interface call, read the same way by every command: a missing
// required key, a value of the wrong type and a raw-bytes payload each fail the call with
// their own text, and the first failing argument decides.
//
//   auto group_id = args.text("groupId");
//   if (!group_id) return ready_answer(command_failure(group_id.error()));
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace corvetail::app {

template <class T>
using ArgResult = tl::expected<T, std::string>;

class CommandArgs {
 public:
  /// `payload` is the call's JSON object (anything else reads as an empty object).
  CommandArgs(std::string command, std::shared_ptr<const nlohmann::json> payload);
  /// A call whose payload was raw bytes: every key read fails with the bytes-payload text.
  static CommandArgs bytes_payload(std::string command);

  const std::string& command() const { return command_; }

  ArgResult<std::string> text(std::string_view key) const;
  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
  ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
  ArgResult<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
  ArgResult<bool> boolean(std::string_view key) const;
  ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const;
  ArgResult<std::int64_t> integer(std::string_view key) const;
  ArgResult<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
  ArgResult<std::uint64_t> unsigned_integer(std::string_view key) const;
  ArgResult<std::optional<std::uint64_t>> optional_unsigned_integer(std::string_view key) const;
  ArgResult<double> number(std::string_view key) const;
  /// The value as sent, for arguments that are structures; the pointer lives as long as the args.
  ArgResult<const nlohmann::json*> value(std::string_view key) const;

 private:
  CommandArgs(std::string command, std::shared_ptr<const nlohmann::json> payload, bool bytes);
  /// The value under `key`, nullptr when missing or null, or the failure of a bytes payload.
  ArgResult<const nlohmann::json*> find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reader_message) const;
  template <class T>
  ArgResult<std::optional<T>> read_optional(std::string_view key) const;
  template <class T>
  ArgResult<T> read_required(std::string_view key) const;

  std::string command_;
  std::shared_ptr<const nlohmann::json> payload_;
  bool bytes_ = false;
};

}  // namespace corvetail::app
