/*
 * Converts UTF-8 to ICU's UTF-16 strings, applies NFKD or lower-casing there, and converts back.
 * Pure ASCII skips ICU when lower-casing.
 */
#include "core/identity/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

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

}  // namespace

// For example, the single letter U+00E9 becomes "e" followed by U+0301, and the ligature U+FB01
// becomes the two letters "fi".
Result<std::string> nfkd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return fail("ICU NFKD data unavailable");
  const icu::UnicodeString normalized = normalizer->normalize(from_utf8(text), status);
  if (U_FAILURE(status)) return fail("ICU NFKD normalisation failed");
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
  // The root locale keeps the result the same everywhere; under Turkish rules "I" would become a
  // dotless i and no longer match an English word. The length can change: U+0130 takes two UTF-8
  // bytes and its lower case three.
  unicode.toLower(icu::Locale::getRoot());
  return to_utf8(unicode);
}

}  // namespace corvetail::core
