#pragma once
// A JSON reader for texts that come from other people (invitation files, pasted text): it keeps
// every member of an object in order, duplicates included, remembers where each value begins
// and where each object ends, and refuses instead of guessing. Refused: anything after the value
// but white space, bytes that are not UTF-8, control characters and lone surrogates in strings,
// and nesting deeper than the limit. Numbers keep their text so the caller decides their range.
//
//   auto value = parse_strict_json(text);   // error: "expected `:` at line 3 column 12"
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/util/result.hpp"

namespace corvetail::core {

struct StrictJsonMember;

struct StrictJson {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::size_t at = 0;      // byte offset where the value begins
  std::size_t end = 0;     // objects and arrays: byte offset of the closing brace or bracket
  bool boolean = false;
  std::string text;        // String: the decoded text; Number: the number as written
  std::vector<StrictJson> items;
  std::vector<StrictJsonMember> members;
};

// A named pair rather than std::pair: clang cannot complete std::pair<std::string, StrictJson>
// while it defines StrictJson's own destructor, which destroys the members.
struct StrictJsonMember {
  std::string key;
  StrictJson value;
};

inline constexpr std::size_t kStrictJsonMaxDepth = 128;

/// The line and column (1-based, columns in bytes) of a byte offset of `text`.
struct TextPlace {
  std::size_t line = 1;
  std::size_t column = 1;
};
TextPlace place_in(std::string_view text, std::size_t offset);

/// " at line L column C" for a byte offset of `text`: the tail of every reader message. Places
/// are worked out only when a message needs one.
std::string describe_place(std::string_view text, std::size_t offset);

/// One JSON value, with white space allowed around it.
Result<StrictJson> parse_strict_json(std::string_view text, std::size_t max_depth = kStrictJsonMaxDepth);

/// The same; on a refusal `refused_at` is the byte offset of the problem: the text's size when
/// the text ends before its value does, 0 for a text that is not UTF-8.
Result<StrictJson> parse_strict_json_with_offset(std::string_view text, std::size_t& refused_at,
                                                 std::size_t max_depth = kStrictJsonMaxDepth);

}  // namespace corvetail::core
