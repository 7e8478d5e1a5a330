/*
 * Derives file-system names and hex text from ids, flags and names given as UTF-8. Names are
 * filtered character by character through one shared decoder, then cut to byte limits without
 * splitting a character. Ids are either kept, replaced by a hash or reduced to ASCII, depending on
 * whether they name a file or a group folder. The functions keep no state and touch no disk.
 */
#include "core/media/object_names.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/crypto/media_object.hpp"
#include "core/util/media_names.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// These limits count bytes, not characters, so names in multi-byte scripts reach them with fewer
// characters.
constexpr std::size_t kFileNameMax = 200;
constexpr std::size_t kExtensionMax = 16;
constexpr std::size_t kGroupNameMax = 60;

/// Calls `each(code_point, bytes)` for every well-formed character of `text`; ill-formed
/// bytes are skipped.
template <class Each>
void for_each_char(std::string_view text, Each each) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT advances `i` even over ill-formed bytes, setting `c` negative, so the loop always
    // moves on.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;
    each(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
}

// Drops control characters, including 0x7F to 0x9F, and the listed punctuation. Slashes are absent
// because clean_file_name has already cut the name after the last one.
bool is_dropped_from_file_name(UChar32 c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return std::u32string_view(U"\"*:<>?|").find(static_cast<char32_t>(c)) != std::u32string_view::npos;
}

bool is_letter_or_number(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

/// A name over 200 bytes: its stem cut on a character boundary, its extension (from a last
/// '.' that is not the first character, at most 16 bytes with the dot) kept whole.
std::string shorten_file_name(const std::string& name) {
  std::string_view extension;
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && name.size() - dot <= kExtensionMax) {
    extension = std::string_view(name).substr(dot);
  }
  const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
  // The stem gets what the extension leaves: with ".jpeg" it keeps at most 200 - 5 = 195 bytes. An
  // ending longer than 16 bytes is treated as part of the stem.
  return std::string(utf8_prefix(stem, kFileNameMax - extension.size())) + std::string(extension);
}

}  // namespace

std::string sha256_hex(ByteView bytes) { return media_cid(bytes); }

bool is_piece_id(std::string_view text) {
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  return text.size() == 64 && std::ranges::all_of(text, hex);
}

std::string bitmap_to_hex(const std::vector<std::uint8_t>& flags) {
  Bytes packed((flags.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // The first flag goes into the highest bit. Flags 1, 0, 1 pack to 0xA0 and give "a0"; unused
    // low bits stay 0, and nine flags take two bytes.
    if (flags[i] != 0) packed[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(packed.size() * 2);
  for (std::uint8_t byte : packed) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string safe_path_component(std::string_view id) {
  if (is_safe_media_name(id)) return std::string(id);
  // Hashing turns an id unfit for a file name into hex digits, so none of its own characters reach
  // the path.
  return "x" + sha256_hex(as_bytes(id));
}

std::filesystem::path part_file_path(const std::filesystem::path& data_folder, std::string_view id) {
  return data_folder / "media" / (safe_path_component(id) + ".part");
}

std::optional<std::string> clean_file_name(std::string_view name) {
  // Both slash kinds count as separators on any platform: "a/b\c.txt" becomes "c.txt", and a name
  // ending in a separator becomes empty.
  const auto separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  std::string cleaned;
  for_each_char(name, [&](UChar32 c, std::string_view bytes) {
    if (!is_dropped_from_file_name(c)) cleaned.append(bytes);
  });
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  // Reached, for example, by "..", of which trimming the trailing dots leaves nothing.
  if (cleaned.empty()) return std::nullopt;
  // The underscore goes in before the length test, so it counts towards the 200 bytes.
  if (is_reserved_file_name(cleaned)) cleaned.insert(0, "_");
  if (cleaned.size() <= kFileNameMax) return cleaned;
  return shorten_file_name(cleaned);
}

std::string group_folder_name(std::string_view group_id, std::string_view group_name) {
  std::string name;
  for_each_char(group_name, [&](UChar32 c, std::string_view bytes) {
    if (c == '-' || is_letter_or_number(c)) {
      name.append(bytes);
    } else {
      name.push_back('_');
    }
  });
  const auto first = name.find_first_not_of('_');
  // Trims outer underscores only: "My Team!" becomes "My_Team_" and then "My_Team". A name made up
  // solely of replaced characters ends empty and falls back to "group".
  name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('_') - first + 1);
  if (name.empty()) name = "group";
  name = std::string(utf8_prefix(name, kGroupNameMax));
  std::string id;
  for_each_char(group_id, [&](UChar32 c, std::string_view) {
    // The range test comes before the cast to char, which could otherwise turn a larger code point
    // into an ASCII letter. The id "a:b" becomes "a_b"; a multi-byte character gives a single
    // underscore.
    id.push_back(c < 0x80 && (is_ascii_alnum(static_cast<char>(c)) || c == '-') ? static_cast<char>(c) : '_');
  });
  return name + "_" + id;
}

}  // namespace corvetail::core
