#include "core/identity/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>

namespace corvetail::core {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Walks the code points of UTF-8 text; `visit(start, end, code_point)` gets byte offsets.
// A malformed sequence arrives as a negative code point.
template <class Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 code_point;
    U8_NEXT(bytes, offset, length, code_point);
    visit(static_cast<std::size_t>(start), static_cast<std::size_t>(offset), code_point);
  }
}

bool is_white_space(UChar32 code_point) { return code_point >= 0 && u_isUWhiteSpace(code_point); }

}  // namespace

std::string nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKD data unavailable");
  const icu::UnicodeString normalized = normalizer->normalize(from_utf8(text), status);
  if (U_FAILURE(status)) throw std::runtime_error("ICU NFKD normalisation failed");
  return to_utf8(normalized);
}

std::string to_lower_full(std::string_view text) {
  // ASCII text (most names and queries) lower-cases byte by byte, without ICU's round trip.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = from_utf8(text);
  unicode.toLower(icu::Locale::getRoot());
  return to_utf8(unicode);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_code_point(text, [&](std::size_t start, std::size_t end, UChar32 code_point) {
    if (is_white_space(code_point)) return;
    if (first == text.size()) first = start;
    last = end;
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for_each_code_point(text, [&](std::size_t start, std::size_t, UChar32 code_point) {
    if (is_white_space(code_point)) {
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

bool is_valid_utf8(std::string_view text) {
  bool valid = true;
  for_each_code_point(text, [&](std::size_t, std::size_t, UChar32 code_point) {
    if (code_point < 0) valid = false;
  });
  return valid;
}

}  // namespace corvetail::core
