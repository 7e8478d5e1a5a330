/*
 * Appends JSON tokens to the caller's string, with a single flag, `after_value_`, deciding where
 * commas go. Opening a container or writing a key clears it, finishing a value or container sets
 * it, and `separate` reads it before a key, a value or an opening bracket. No stack of open
 * containers is kept, so callers must pair their begin and end calls themselves. Keys and texts
 * share `append_quoted`, which sorts bytes by a lookup table and passes those from 0x80 up to
 * `utf8_sequence`.
 */
#include "app/records/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "app/records/shortest_double.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// What each byte asks of the string writer: copy it, escape it, or check the UTF-8 sequence
// it starts.
enum ByteClass : std::uint8_t { kCopy = 0, kEscape = 1, kMultiByte = 2 };

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  // Entries not set here stay 0, which is `kCopy`. Continuation bytes 0x80 to 0xBF are marked
  // `kMultiByte` too, so a stray one reaches `utf8_sequence` and is rejected there.
  for (int byte = 0; byte < 0x20; ++byte) classes[byte] = kEscape;
  classes['"'] = kEscape;
  classes['\\'] = kEscape;
  for (int byte = 0x80; byte < 0x100; ++byte) classes[byte] = kMultiByte;
  return classes;
}();

struct Utf8Sequence {
  std::size_t length = 1;  // bytes consumed: the whole character, or the ill-formed subpart
  bool valid = false;
};

// Well-formed sequences after the Unicode standard's table 3-7: the second byte's range
// depends on the lead byte (no overlong forms, no surrogates, nothing above U+10FFFF).
Utf8Sequence utf8_sequence(const unsigned char* at, const unsigned char* end) {
  const unsigned lead = at[0];
  std::size_t needed = 0;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards start no character: the default result
    // consumes one byte as ill-formed.
    return {};
  }
  std::size_t length = 1;
  for (; length <= needed; ++length) {
    // The byte that breaks the sequence is not counted, so the caller examines it afresh. E2 82 41
    // gives length 2 and the 'A' survives; ED A0 80 fails at its second byte and ends as three
    // replacement characters.
    if (at + length >= end) return {length, false};
    const unsigned byte = at[length];
    if (byte < low || byte > high) return {length, false};
    // The narrowed range holds for the second byte only; later ones take the full continuation
    // range.
    low = 0x80;
    high = 0xBF;
  }
  return {length, true};
}

void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\t': out.append("\\t"); return;
    case '\n': out.append("\\n"); return;
    case '\f': out.append("\\f"); return;
    case '\r': out.append("\\r"); return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values take 20 characters, sign included, so `to_chars` cannot run out of
  // room.
  char text[24];
  const auto written = std::to_chars(text, text + sizeof text, value);
  out.append(text, written.ptr);
}

}  // namespace

void JsonWriter::separate() {
  if (after_value_) out_.push_back(',');
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  after_value_ = false;
}

void JsonWriter::end_object() {
  // No `separate` here, or a comma would precede the bracket. The closed container then counts as
  // a value of its parent.
  out_.push_back('}');
  after_value_ = true;
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  after_value_ = false;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  after_value_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  append_quoted(name);
  out_.push_back(':');
  // Cleared so that the value after the colon gets no comma of its own.
  after_value_ = false;
}

void JsonWriter::null() {
  separate();
  out_.append("null");
  after_value_ = true;
}

void JsonWriter::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  after_value_ = true;
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  separate();
  append_integer(out_, value);
  after_value_ = true;
}

void JsonWriter::signed_integer(std::int64_t value) {
  separate();
  append_integer(out_, value);
  after_value_ = true;
}

void JsonWriter::float64(double value) {
  separate();
  if (std::isfinite(value)) {
    append_shortest_double(out_, value);
  } else {
    out_.append("null");
  }
  after_value_ = true;
}

void JsonWriter::string(std::string_view text) {
  separate();
  append_quoted(text);
  after_value_ = true;
}

// Runs of bytes that need nothing are appended in one piece; the loop stops only at bytes
// that need an escape or a UTF-8 check.
void JsonWriter::append_quoted(std::string_view text) {
  out_.push_back('"');
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = at + text.size();
  // `run` is the first byte not yet written out. Valid multi-byte characters just extend the run;
  // an escape or replacement first flushes it, then restarts it behind the handled bytes.
  const auto* run = at;
  while (at < end) {
    const auto byte_class = kByteClasses[*at];
    if (byte_class == kCopy) {
      ++at;
      continue;
    }
    if (byte_class == kMultiByte) {
      const auto sequence = utf8_sequence(at, end);
      if (sequence.valid) {
        at += sequence.length;
        continue;
      }
      out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(at));
      out_.append(kReplacementCharacter);
      at += sequence.length;
    } else {
      out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(at));
      append_escape(out_, *at);
      ++at;
    }
    run = at;
  }
  // Flushes what follows the last escape, which may be nothing.
  out_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(end));
  out_.push_back('"');
}

}  // namespace corvetail::app
