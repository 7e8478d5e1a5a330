/*
 * Turns a JSON text into a tree of StrictJson values with one cursor, or stops at the first
 * problem with a message that ends in its line and column. parse_strict_json_with_offset checks
 * the encoding of the whole text before the parser starts, which lets strings copy bytes above
 * 0x7F unexamined. Each grammar step starts with the cursor on its own first byte and leaves it
 * just past its last one. On a refusal the cursor stays put, because both the message and the
 * reported offset are taken from it.
 */
#include "core/invitation/strict_json.hpp"

#include <cstdint>
#include <utility>

#include "p2p/util/utf8.hpp"

namespace corvetail::core {

TextPlace place_in(std::string_view text, std::size_t offset) {
  TextPlace place;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return place;
}

std::string describe_place(std::string_view text, std::size_t offset) {
  const auto place = place_in(text, offset);
  return " at line " + std::to_string(place.line) + " column " + std::to_string(place.column);
}

namespace {

// Writes the shortest UTF-8 form: 0xE9 is below 0x800 and becomes the bytes 0xC3 0xA9. Nothing
// here rejects surrogates or values above 0x10FFFF; parse_unicode_escape returns neither.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Recursive descent over the whole text; the first problem ends the parse. The depth limit is
// checked before descending, so hostile nesting costs no more stack than the limit allows.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  /// Where the parse stopped: on a refusal, the offset of the problem.
  std::size_t position() const { return pos_; }

  Result<StrictJson> document() {
    skip_space();
    auto value = parse_value(0);
    if (!value) return value;
    skip_space();
    if (pos_ != text_.size()) return failure("trailing characters");
    return value;
  }

 private:
  // The place comes from the cursor, so a caller that has read past the problem must step back
  // first.
  tl::unexpected<Error> failure(std::string_view what) const { return fail(std::string(what) + describe_place(text_, pos_)); }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // When less text is left than the word needs, the comparison simply fails and the cursor stays.
  // Nothing checks what follows the word: in "nullx" the null is taken and the x is refused by
  // whatever reads next.
  bool consume_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<StrictJson> parse_value(std::size_t depth) {
    if (at_end()) return failure("EOF while parsing a value");
    StrictJson value;
    value.at = pos_;
    const char c = peek();
    if (c == '{' || c == '[') {
      // With a limit of 128 the 128th nested container still opens and the 129th is refused, with
      // the cursor on its opening bracket. A limit of 0 allows scalars only.
      if (depth + 1 > max_depth_) return failure("recursion limit exceeded");
      return c == '{' ? parse_object(std::move(value), depth + 1) : parse_array(std::move(value), depth + 1);
    }
    if (c == '"') {
      value.kind = StrictJson::Kind::String;
      auto text = parse_string();
      if (!text) return tl::unexpected(text.error());
      value.text = std::move(*text);
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = StrictJson::Kind::Number;
      auto number = parse_number();
      if (!number) return tl::unexpected(number.error());
      value.text = std::move(*number);
      return value;
    }
    if (consume_word("true") || consume_word("false")) {
      value.kind = StrictJson::Kind::Boolean;
      // c was read before consume_word moved the cursor, so it still tells the two words apart.
      value.boolean = c == 't';
      return value;
    }
    if (consume_word("null")) return value;
    return failure("expected value");
  }

  // depth already counts this object, so its members are parsed with the same number; only opening
  // another container raises it.
  Result<StrictJson> parse_object(StrictJson value, std::size_t depth) {
    value.kind = StrictJson::Kind::Object;
    ++pos_;
    skip_space();
    if (!at_end() && peek() == '}') {
      value.end = pos_;
      ++pos_;
      return value;
    }
    while (true) {
      skip_space();
      if (at_end()) return failure("EOF while parsing an object");
      if (peek() != '"') return failure("key must be a string");
      auto key = parse_string();
      if (!key) return tl::unexpected(key.error());
      skip_space();
      if (at_end() || peek() != ':') return failure("expected `:`");
      ++pos_;
      skip_space();
      auto member = parse_value(depth);
      if (!member) return member;
      value.members.push_back({std::move(*key), std::move(*member)});
      skip_space();
      if (at_end()) return failure("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        // Going round again demands a key, so the trailing comma in {"a":1,} is refused at the
        // closing brace.
        continue;
      }
      if (peek() != '}') return failure("expected `,` or `}`");
      value.end = pos_;
      ++pos_;
      return value;
    }
  }

  Result<StrictJson> parse_array(StrictJson value, std::size_t depth) {
    value.kind = StrictJson::Kind::Array;
    ++pos_;
    skip_space();
    if (!at_end() && peek() == ']') {
      value.end = pos_;
      ++pos_;
      return value;
    }
    while (true) {
      skip_space();
      auto item = parse_value(depth);
      if (!item) return item;
      value.items.push_back(std::move(*item));
      skip_space();
      if (at_end()) return failure("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() != ']') return failure("expected `,` or `]`");
      value.end = pos_;
      ++pos_;
      return value;
    }
  }

  // JSON's number grammar, kept as written.
  Result<std::string> parse_number() {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t first = pos_;
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ > first;
    };
    if (peek() == '-') ++pos_;
    if (at_end()) return failure("invalid number");
    // A leading zero is the whole integer part: "01" yields the number 0 and leaves the 1 for the
    // caller to refuse.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return failure("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      // digits() is false when it did not move, so "1." is refused here and "1e+" below.
      if (!digits()) return failure("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digits()) return failure("invalid number");
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  Result<std::uint32_t> parse_hex4() {
    if (text_.size() - pos_ < 4) return failure("EOF while parsing a string");
    std::uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[pos_ + i]);
      if (digit < 0) return failure("invalid escape");
      unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    pos_ += 4;
    return unit;
  }

  // A unit outside the surrogate range is the code point itself. A leading surrogate must be
  // followed at once by a second escape holding a trailing one, and each gives ten bits: D83D and
  // DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  Result<std::uint32_t> parse_unicode_escape() {
    auto unit = parse_hex4();
    if (!unit) return unit;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return failure("lone leading surrogate in hex escape");
    if (*unit < 0xD800 || *unit > 0xDBFF) return unit;
    if (!consume_word("\\u")) return failure("unexpected end of hex escape");
    auto low = parse_hex4();
    if (!low) return low;
    if (*low < 0xDC00 || *low > 0xDFFF) return failure("lone leading surrogate in hex escape");
    return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
  }

  Result<std::string> parse_string() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (at_end()) return failure("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Where char is signed, bytes from 0x80 up are negative and would pass for control
      // characters without the cast.
      if (static_cast<unsigned char>(c) < 0x20) return failure("control character while parsing a string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return failure("EOF while parsing a string");
      const char escape = peek();
      ++pos_;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto code_point = parse_unicode_escape();
          if (!code_point) return tl::unexpected(code_point.error());
          append_utf8(out, *code_point);
          break;
        }
        default:
          // The cursor is already past the escape letter; stepping back makes the message point at
          // it.
          --pos_;
          return failure("invalid escape");
      }
    }
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<StrictJson> parse_strict_json(std::string_view text, std::size_t max_depth) {
  std::size_t refused_at = 0;
  return parse_strict_json_with_offset(text, refused_at, max_depth);
}

Result<StrictJson> parse_strict_json_with_offset(std::string_view text, std::size_t& refused_at,
                                                std::size_t max_depth) {
  // Cleared first, so a success and a text that is not UTF-8 both leave 0; the returned result
  // tells them apart.
  refused_at = 0;
  if (!is_utf8(text)) return fail("the text is not UTF-8");
  Parser parser(text, max_depth);
  auto document = parser.document();
  if (!document) refused_at = parser.position();
  return document;
}

}  // namespace corvetail::core
