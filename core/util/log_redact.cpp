#include "core/util/log_redact.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/util/word_scan.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kOwnLinkWordMax = 24;
constexpr std::size_t kNameIdDigits = 32;
constexpr std::size_t kContentIdDigits = 64;
constexpr std::string_view kExportNoteHead = "[EXPORTAR] se dejan fuera las ";
constexpr std::string_view kExportNoteTail =
    " líneas anteriores: las escribió una versión que no limpiaba el registro\n";

// ---- characters ------------------------------------------------------------------------------

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_lower_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_hex(char c) { return is_lower_hex(c) || (c >= 'A' && c <= 'F'); }
bool is_scheme_char(char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }
bool is_separator(char c) { return c == '/' || c == '\\'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `text` equals `lower` once ASCII letters are lower-cased.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

/// The character ending just before `at` (a boundary); negative for an ill-formed byte or at 0.
UChar32 character_before(std::string_view text, std::size_t at) {
  if (at == 0) return -1;
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_PREV(bytes_of(text), 0, i, c);
  return c;
}

// ---- the copy position of a pass -------------------------------------------------------------

// A pass copies its input into `out` up to each hidden piece, then the mark; `out` is touched
// only once something is hidden.
class Rewrite {
 public:
  Rewrite(std::string_view text, std::string& out) : text_(text), out_(out) {}

  /// Everything up to `from` as it is, then `replacement`; the input resumes at `to`.
  void replace(std::size_t from, std::size_t to, std::string_view replacement) {
    if (!rewritten_) {
      out_.clear();
      out_.reserve(text_.size() + 16);
      rewritten_ = true;
    }
    out_.append(text_.substr(copied_, from - copied_));
    out_.append(replacement);
    copied_ = to;
  }
  std::size_t copied() const { return copied_; }
  /// True when something was hidden; `out` then holds the whole rewritten text.
  bool finish() {
    if (rewritten_) out_.append(text_.substr(copied_));
    return rewritten_;
  }

 private:
  std::string_view text_;
  std::string& out_;
  std::size_t copied_ = 0;
  bool rewritten_ = false;
};

// ---- links -----------------------------------------------------------------------------------

struct Separator {
  std::size_t position = 0;
  std::size_t length = 0;
  bool encoded = false;
};

/// The first position in [from, to) where `lower` begins, ASCII case folded; npos when none.
std::size_t find_folded(std::string_view text, std::size_t from, std::size_t to, std::string_view lower) {
  for (std::size_t at = text.find(lower[0], from); at != std::string_view::npos && at + lower.size() <= to;
       at = text.find(lower[0], at + 1)) {
    if (equals_folded(text.substr(at, lower.size()), lower)) return at;
  }
  return std::string_view::npos;
}

/// The earliest "://", or, when the text holds a '%', once or twice percent-encoded form of it.
std::optional<Separator> find_scheme_separator(std::string_view text, std::size_t from, std::size_t to,
                                               bool has_percent) {
  std::optional<Separator> found;
  const auto take = [&](std::size_t at, std::size_t length, bool encoded) {
    if (at != std::string_view::npos && at + length <= to && (!found || at < found->position)) {
      found = Separator{at, length, encoded};
    }
  };
  take(text.substr(0, to).find("://", from), 3, false);
  if (has_percent) {
    take(find_folded(text, from, to, "%3a%2f%2f"), 9, true);
    take(find_folded(text, from, to, "%253a%252f%252f"), 15, true);
  }
  return found;
}

bool is_link_stop(UChar32 c, bool backslash_ends) {
  switch (c) {
    case '"': case '\'': case '<': case '>': case '^': case '`': case '{': case '|': case '}':
      return true;
    case '\\':
      return backslash_ends;
    default:
      // The ASCII white space (tab to carriage return, and space) without asking ICU: nearly
      // every character of a log line is ASCII, and this runs once per character of a link.
      if (c >= 0 && c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
      return c >= 0 && u_isUWhiteSpace(c);
  }
}

/// The position of the first link stop character at or after `from`, or the text's length.
std::size_t find_url_end(std::string_view text, std::size_t from, bool backslash_ends) {
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(from);
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes_of(text), i, length, c);
    if (is_link_stop(c, backslash_ends)) return static_cast<std::size_t>(start);
  }
  return text.size();
}

/// `end` moved back over trailing ',', '.' and ';', and over ')' or ']' not opened in the link.
std::size_t trim_trailing_punctuation(std::string_view text, std::size_t begin, std::size_t end) {
  const auto body = text.substr(begin, end - begin);
  auto unmatched_round = std::count(body.begin(), body.end(), ')') - std::count(body.begin(), body.end(), '(');
  auto unmatched_square = std::count(body.begin(), body.end(), ']') - std::count(body.begin(), body.end(), '[');
  while (end > begin) {
    const char last = text[end - 1];
    if (last == ',' || last == '.' || last == ';') {
      --end;
    } else if (last == ')' && unmatched_round > 0) {
      --end;
      --unmatched_round;
    } else if (last == ']' && unmatched_square > 0) {
      --end;
      --unmatched_square;
    } else {
      break;
    }
  }
  return end;
}

bool is_loopback_host(std::string_view host) {
  return equals_folded(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

/// A query's items: "a=1" keeps its name, a bare non-empty item goes whole.
std::string hide_query_values(std::string_view query, bool& rewrote) {
  std::string out = "?";
  std::string_view items = query.substr(1);
  for (std::size_t at = 0;;) {
    const auto amp = items.find('&', at);
    const auto item = items.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    const auto equals = item.find('=');
    if (equals != std::string_view::npos && equals + 1 < item.size()) {
      out.append(item.substr(0, equals + 1)).append(kRedactionMark);
      rewrote = true;
    } else if (equals == std::string_view::npos && !item.empty()) {
      out.append(kRedactionMark);
      rewrote = true;
    } else {
      out.append(item);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    at = amp + 1;
  }
  return out;
}

/// The body of an ordinary link: user information, the first path segment of a loopback link
/// (the media server's access key), query values and the fragment go; hosts and other paths stay.
std::optional<std::string> general_link_body(std::string_view body) {
  bool rewrote = false;
  const auto authority = body.substr(0, body.find_first_of("/?#"));
  const auto rest = body.substr(authority.size());
  std::string new_authority(authority);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    new_authority = std::string(kRedactionMark) + "@" + std::string(authority.substr(at + 1));
    rewrote = true;
  }
  std::string_view host = new_authority;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    host = close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
  } else {
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    host = host.substr(0, host.find(':'));
  }
  const auto path = rest.substr(0, rest.find_first_of("?#"));
  const auto after_path = rest.substr(path.size());
  const auto query = after_path.substr(0, after_path.find('#'));
  const auto fragment = after_path.substr(query.size());

  std::string new_path(path);
  if (is_loopback_host(host) && path.size() > 1) {
    const auto second = path.find('/', 1);
    new_path = "/" + std::string(kRedactionMark) +
               std::string(second == std::string_view::npos ? std::string_view() : path.substr(second));
    rewrote = true;
  }
  std::string new_query = query.empty() ? std::string() : hide_query_values(query, rewrote);
  std::string new_fragment(fragment);
  if (fragment.size() >= 2) {
    new_fragment = "#" + std::string(kRedactionMark);
    rewrote = true;
  }
  if (!rewrote) return std::nullopt;
  return new_authority + new_path + new_query + new_fragment;
}

/// The new body of a link, or none when it stays. `scheme` is lower-cased.
std::optional<std::string> link_body(std::string_view body, std::string_view scheme, bool encoded) {
  const bool own = scheme.ends_with("corvetail");
  if (encoded && !own) return body.empty() ? std::nullopt : std::optional<std::string>(kRedactionMark);
  if (body.empty()) return std::nullopt;
  if (own) {
    std::size_t word = 0;
    while (word < body.size() && word < kOwnLinkWordMax &&
           (is_ascii_alnum(body[word]) || body[word] == '_' || body[word] == '-')) {
      ++word;
    }
    if (word == 0) return std::string(kRedactionMark);
    if (word == body.size()) return std::nullopt;
    return std::string(body.substr(0, word)) + "/" + std::string(kRedactionMark);
  }
  if (scheme.ends_with("content")) {
    const auto slash = body.find('/');
    if (slash == std::string_view::npos || slash + 1 == body.size()) return std::nullopt;
    return std::string(body.substr(0, slash)) + "/" + std::string(kRedactionMark);
  }
  if (scheme.ends_with("file")) return std::string(kRedactionMark);
  return general_link_body(body);
}

bool hide_links(std::string_view text, std::string& out) {
  const bool has_percent = text.find('%') != std::string_view::npos;
  Rewrite rewrite(text, out);
  std::size_t search = 0;
  while (auto separator = find_scheme_separator(text, search, text.size(), has_percent)) {
    std::size_t scheme_start = separator->position;
    while (scheme_start > search && is_scheme_char(text[scheme_start - 1])) --scheme_start;
    std::string scheme(text.substr(scheme_start, separator->position - scheme_start));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), ascii_lower);

    const std::size_t body_start = separator->position + separator->length;
    std::size_t end = find_url_end(text, body_start, !scheme.ends_with("file"));
    // A link inside this one (a percent-encoded one in a query value, say) is a link of its own:
    // the first separator past the body's first character ends this body.
    if (auto inner = find_scheme_separator(text, body_start + 1, end, has_percent)) {
      end = inner->position;
      while (end > body_start && is_scheme_char(text[end - 1])) --end;
    }
    end = trim_trailing_punctuation(text, body_start, end);
    if (auto body = link_body(text.substr(body_start, end - body_start), scheme, separator->encoded)) {
      rewrite.replace(body_start, end, *body);
    }
    search = end;
  }
  return rewrite.finish();
}

// ---- inline data -----------------------------------------------------------------------------

bool hide_inline_data(std::string_view text, std::string& out) {
  if (text.find("data:") == std::string_view::npos) return false;
  Rewrite rewrite(text, out);
  for (std::size_t search = 0;;) {
    const auto start = text.find("data:", search);
    if (start == std::string_view::npos) break;
    search = start + 5;
    const UChar32 before = character_before(text, start);
    if (before == '_' || (before >= 0 && is_alphanumeric(static_cast<char32_t>(before)))) continue;
    std::size_t type_end = start + 5;
    while (type_end < text.size() && is_ascii_alpha(text[type_end])) ++type_end;
    if (type_end == start + 5 || type_end == text.size() || text[type_end] != '/') continue;
    const auto end = find_url_end(text, start + 5, true);
    const auto comma = text.substr(0, end).find(',', start + 5);
    if (comma == std::string_view::npos || comma + 1 == end) continue;
    rewrite.replace(comma + 1, end, kRedactionMark);
    search = end;
  }
  return rewrite.finish();
}

// ---- names joined to ids ---------------------------------------------------------------------

/// 32 lower-case hex digits right after `underscore`, not run on by another name character.
bool is_name_id_at(std::string_view text, std::size_t underscore) {
  const auto digits = underscore + 1;
  if (digits + kNameIdDigits > text.size()) return false;
  for (std::size_t i = digits; i < digits + kNameIdDigits; ++i) {
    if (!is_lower_hex(text[i])) return false;
  }
  const auto after = digits + kNameIdDigits;
  return after == text.size() || !(is_ascii_alnum(text[after]) || text[after] == '-' || text[after] == '_');
}

/// A segment that begins with a content id (64 hex digits, then its end or a character that is
/// no ASCII letter or digit).
bool starts_with_content_id(std::string_view segment) {
  if (segment.size() < kContentIdDigits) return false;
  if (!std::all_of(segment.begin(), segment.begin() + kContentIdDigits, is_hex)) return false;
  return segment.size() == kContentIdDigits || !is_ascii_alnum(segment[kContentIdDigits]);
}

bool hide_names_before_ids(std::string_view text, std::string& out) {
  Rewrite rewrite(text, out);
  for (std::size_t search = 0;;) {
    const auto underscore = text.find('_', search);
    if (underscore == std::string_view::npos) break;
    if (!is_name_id_at(text, underscore)) {
      search = underscore + 1;
      continue;
    }
    const auto name_start = word_start_before(text, underscore).position;
    if (name_start < rewrite.copied()) {
      search = underscore + 1;
      continue;
    }
    if (name_start < underscore) rewrite.replace(name_start, underscore, kRedactionMark);
    const auto after_id = underscore + 1 + kNameIdDigits;
    search = after_id;
    std::size_t segment_start = after_id;
    while (segment_start < text.size() && is_separator(text[segment_start])) ++segment_start;
    if (segment_start == after_id || segment_start == text.size()) continue;
    const auto segment_end = std::min(text.find_first_of("\"\r\n", segment_start), text.size());
    const auto segment = text.substr(segment_start, segment_end - segment_start);
    if (segment.empty() || starts_with_content_id(segment)) continue;
    rewrite.replace(segment_start, segment_end, kRedactionMark);
    search = segment_end;
  }
  return rewrite.finish();
}

// ---- profile folders -------------------------------------------------------------------------

/// Whether the separators at [first, last) begin an absolute path, judged by what precedes them.
bool begins_absolute_path(std::string_view text, std::size_t first, std::size_t last) {
  if (first >= 2 && is_ascii_alpha(text[first - 2]) && text[first - 1] == ':') {
    return first == 2 || !is_ascii_alnum(text[first - 3]);
  }
  if (last - first != 1 || text[first] != '/') return false;
  if (first == 0) return true;
  const char before = text[first - 1];
  return !(is_ascii_alnum(before) || before == '-' || before == '.' || before == '/' || before == ':' ||
           before == '\\' || before == '_');
}

bool hide_profile_names(std::string_view text, std::string& out) {
  Rewrite rewrite(text, out);
  for (std::size_t scan = 0; scan < text.size();) {
    // find_first_of would look each character up in the set with a call of its own.
    const auto first = static_cast<std::size_t>(std::find_if(text.begin() + scan, text.end(), is_separator) - text.begin());
    if (first == text.size()) break;
    std::size_t last = first;
    while (last < text.size() && is_separator(text[last])) ++last;
    std::size_t folder = 0;
    for (std::string_view word : {std::string_view("users"), std::string_view("home")}) {
      if (last + word.size() < text.size() && equals_folded(text.substr(last, word.size()), word) &&
          is_separator(text[last + word.size()])) {
        folder = word.size();
        break;
      }
    }
    if (folder == 0) {
      scan = last;
      continue;
    }
    std::size_t name = last + folder;
    while (name < text.size() && is_separator(text[name])) ++name;
    if (!begins_absolute_path(text, first, last)) {
      scan = name;
      continue;
    }
    const auto name_end = std::min(text.find_first_of("/\\\"\r\n", name), text.size());
    if (name < name_end) rewrite.replace(name, name_end, kRedactionMark);
    scan = std::max(name_end, name + 1);
  }
  return rewrite.finish();
}

using Pass = bool (*)(std::string_view, std::string&);
constexpr std::array<Pass, 4> kPasses = {hide_links, hide_inline_data, hide_names_before_ids, hide_profile_names};

}  // namespace

std::string_view redact_log_text(std::string_view text, std::string& scratch) {
  std::array<std::string, 2> buffers;
  std::size_t next = 0;
  std::string_view current = text;
  bool changed = false;
  for (const Pass pass : kPasses) {
    if (!pass(current, buffers[next])) continue;
    current = buffers[next];
    next ^= 1;
    changed = true;
  }
  if (!changed) return text;
  scratch = std::move(buffers[next ^ 1]);
  return scratch;
}

std::string prepare_log_export(std::string_view log) {
  std::size_t dropped = 0;
  std::string_view kept = log;
  if (const auto marker = log.find(kCleanStartMarker); marker != std::string_view::npos) {
    const auto line_end = log.rfind('\n', marker);
    const auto line_start = line_end == std::string_view::npos ? 0 : line_end + 1;
    dropped = static_cast<std::size_t>(std::count(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    kept = log.substr(line_start);
  }
  std::string out;
  out.reserve(kept.size() + 128);
  if (dropped > 0) out.append(kExportNoteHead).append(std::to_string(dropped)).append(kExportNoteTail);
  std::string scratch;
  while (!kept.empty()) {
    const auto newline = kept.find('\n');
    auto line = kept.substr(0, newline);
    kept = newline == std::string_view::npos ? std::string_view() : kept.substr(newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.append(redact_log_text(line, scratch)).append("\n");
  }
  return out;
}

}  // namespace corvetail::core
