#include "p2p/util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace corvetail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }
bool is_continuation(char c) { return is_continuation(static_cast<std::uint8_t>(c)); }

// One step of decoding: a well-formed character, or the maximal ill-formed subpart that
// starts the input (at least one byte).
struct Step {
  std::size_t length = 0;
  bool valid = false;
  char32_t code_point = 0;
};

// Decodes the front of non-empty `bytes`. The bounds of the second byte are what rule out
// overlong forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and values past U+10FFFF
// (F4 90..BF); every later byte only has to be a continuation byte.
Step next_step(ByteView bytes) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};
  }
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t lo = i == 1 ? low : std::uint8_t{0x80};
    const std::uint8_t hi = i == 1 ? high : std::uint8_t{0xBF};
    if (i >= bytes.size() || bytes[i] < lo || bytes[i] > hi) return {i, false, 0};
    code_point = (code_point << 6) | (bytes[i] & 0x3F);
  }
  return {length, true, code_point};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Calls `visit(start, step)` for each character or ill-formed subpart of `text`, in order.
template <class Visit>
void for_each_step(std::string_view text, Visit visit) {
  ByteView rest = as_bytes(text);
  std::size_t at = 0;
  while (!rest.empty()) {
    const Step step = next_step(rest);
    visit(at, step);
    at += step.length;
    rest = rest.subspan(step.length);
  }
}

bool is_white_space_step(const Step& step) { return step.valid && is_white_space(step.code_point); }

}  // namespace

bool is_utf8(ByteView bytes) {
  while (!bytes.empty()) {
    if (bytes.size() >= 8) {  // ASCII runs, eight bytes at a time
      std::uint64_t word;
      std::memcpy(&word, bytes.data(), sizeof word);
      if ((word & kHighBits) == 0) {
        bytes = bytes.subspan(8);
        continue;
      }
    }
    const Step step = next_step(bytes);
    if (!step.valid) return false;
    bytes = bytes.subspan(step.length);
  }
  return true;
}

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Step step = next_step(bytes);
    out.append(step.valid ? as_text(bytes.first(step.length)) : kReplacement);
    bytes = bytes.subspan(step.length);
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The byte at the cut begins the first character left out, unless it continues one.
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(text[cut])) --cut;
  return text.substr(0, cut);
}

std::string_view utf8_suffix(std::string_view text, std::size_t min_bytes) {
  if (text.size() <= min_bytes) return text;
  if (min_bytes == 0) return text.substr(text.size());
  std::size_t start = text.size() - min_bytes;
  while (start > 0 && is_continuation(text[start])) --start;
  return text.substr(start);
}

std::string_view utf8_first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(text[at])) continue;
    if (seen == count) return text.substr(0, at);
    ++seen;
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_step(text, [&](std::size_t start, const Step& step) {
    if (is_white_space_step(step)) return;
    if (first == text.size()) first = start;
    last = start + step.length;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_step(text, [&](std::size_t start, const Step& step) {
    if (is_white_space_step(step)) {
      if (in_word) words.push_back(text.substr(word_start, start - word_start));
      in_word = false;
    } else if (!in_word) {
      word_start = start;
      in_word = true;
    }
  });
  if (in_word) words.push_back(text.substr(word_start));
  return words;
}

}  // namespace corvetail
