#pragma once
// The one JSON writer behind every command answer and event payload the interface reads.
// Its output is compact and exact, so the interface can rely on it byte for byte:
// - no white space anywhere; members come out in the order the record's writer calls them;
// - strings escape '"' and '\\', write \b \t \n \f \r as such and every other byte below 0x20
//   as \u00xx (lower-case hex); everything else, 0x7F and non-ASCII included, stays as UTF-8.
//   Bytes that are not well-formed UTF-8 (texts from peers may carry them) become U+FFFD, one
//   per maximal ill-formed subpart, so the output is always valid JSON;
// - integers in decimal; floats in the shortest round-trip form (shortest_double.hpp), NaN and
//   the infinities as null;
// - writing never fails.
//
// A record type gets a `void write_value(JsonWriter&, const Record&)` in its own namespace;
// lists, optionals and maps of records then write themselves through the templates below.
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::app {

class JsonWriter {
 public:
  /// Appends to `out`, which the writer does not clear.
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  /// The key of the next member; exactly one value call must follow.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  void float64(double value);
  void string(std::string_view text);

  /// A member that is always written.
  template <class T>
  void member(std::string_view name, const T& value);
  /// A member left out entirely when its text or list is empty.
  template <class T>
  void member_unless_empty(std::string_view name, const T& value);
  /// A member left out when there is no value; an empty text is still written.
  template <class T>
  void member_if_present(std::string_view name, const std::optional<T>& value);

 private:
  void separate();
  void append_quoted(std::string_view text);

  std::string& out_;
  bool after_value_ = false;  // the next value or key in this container needs a comma
};

inline void write_value(JsonWriter& writer, std::string_view text) { writer.string(text); }
inline void write_value(JsonWriter& writer, const std::string& text) { writer.string(text); }
inline void write_value(JsonWriter& writer, const char* text) { writer.string(text); }
inline void write_value(JsonWriter& writer, bool value) { writer.boolean(value); }
inline void write_value(JsonWriter& writer, double value) { writer.float64(value); }
inline void write_value(JsonWriter& writer, std::nullptr_t) { writer.null(); }

template <std::integral Integer>
  requires(!std::same_as<Integer, bool>)
void write_value(JsonWriter& writer, Integer value) {
  if constexpr (std::is_signed_v<Integer>) {
    writer.signed_integer(value);
  } else {
    writer.unsigned_integer(value);
  }
}

/// An "or null" value: null when absent.
template <class T>
void write_value(JsonWriter& writer, const std::optional<T>& value) {
  if (value) {
    write_value(writer, *value);
  } else {
    writer.null();
  }
}

template <class T>
void write_value(JsonWriter& writer, const std::vector<T>& items) {
  writer.begin_array();
  for (const auto& item : items) write_value(writer, item);
  writer.end_array();
}

/// A map answer: an object keyed by ids.
template <class T, class Compare>
void write_value(JsonWriter& writer, const std::map<std::string, T, Compare>& entries) {
  writer.begin_object();
  for (const auto& [name, value] : entries) writer.member(name, value);
  writer.end_object();
}

template <class T>
void JsonWriter::member(std::string_view name, const T& value) {
  key(name);
  write_value(*this, value);
}

template <class T>
void JsonWriter::member_unless_empty(std::string_view name, const T& value) {
  if (!value.empty()) member(name, value);
}

template <class T>
void JsonWriter::member_if_present(std::string_view name, const std::optional<T>& value) {
  if (value) member(name, *value);
}

/// The JSON text of one answer or payload.
template <class T>
std::string to_json(const T& value) {
  std::string out;
  JsonWriter writer(out);
  write_value(writer, value);
  return out;
}

}  // namespace corvetail::app
