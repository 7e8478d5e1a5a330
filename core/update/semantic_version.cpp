/*
 * Parses version texts and orders them. Parsing peels the text from the right: build metadata at
 * the first "+", then the pre-release at the first "-", and what remains must be three numbers.
 * Comparison goes through the core numbers, the pre-release and finally the build, stopping at the
 * first difference. `is_newer_version` joins the two for a pair of texts.
 */
#include "core/update/semantic_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace corvetail::core {
namespace {

// False for an empty text, which is how `numeric_part` refuses the gap in "1..2".
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> numeric_part(std::string_view text, std::string_view name) {
  if (!all_digits(text)) return fail(fmt::format("{} no es un número", name));
  // "0" passes, "00" and "01" do not.
  if (text.size() > 1 && text.front() == '0') return fail(fmt::format("{} lleva ceros a la izquierda", name));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text holds only digits by now, so the failure left is a number above 18446744073709551615,
  // the largest 64-bit value.
  if (error != std::errc() || end != text.data() + text.size()) return fail(fmt::format("{} es demasiado grande", name));
  return value;
}

// Always returns at least one part: an empty text gives one empty part, and "1..2" gives "1", ""
// and "2". The callers refuse the empty ones.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Identifiers of a pre-release or build part: none empty, only [0-9A-Za-z-], and numeric ones
// of a pre-release without leading zeros.
Result<std::vector<std::string>> identifiers(std::string_view text, std::string_view name, bool numeric_rule) {
  std::vector<std::string> out;
  for (const auto part : split_dots(text)) {
    if (!identifier_chars(part)) return fail(fmt::format("identificador «{}» no válido en {}", part, name));
    // "0" is allowed and "01" refused, while "0a" passes because it is not all digits. Build
    // metadata skips this rule.
    if (numeric_rule && all_digits(part) && part.size() > 1 && part.front() == '0') {
      return fail(fmt::format("identificador «{}» de {} lleva ceros a la izquierda", part, name));
    }
    out.emplace_back(part);
  }
  return out;
}

// Numeric identifiers compare as numbers and come before alphanumeric ones, which compare in
// ASCII order; a list that is a prefix of the other is lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_num = all_digits(a[i]), b_num = all_digits(b[i]);
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros the longer run of digits is the larger number, so "9" comes before
    // "10" with no conversion and no overflow. In build metadata, where zeros may lead, the length
    // also keeps "1" and "01" apart.
    if (a_num && a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
    if (const auto order = a[i].compare(b[i]) <=> 0; order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core_part = text;
  // The "+" must be looked for first, since build metadata may itself contain "-": in "1.0.0+a-b"
  // a search for the dash would cut inside the build.
  if (const auto plus = core_part.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(core_part.substr(plus + 1), "los metadatos de compilación", false);
    if (!build) return tl::unexpected(build.error());
    version.build = std::move(*build);
    core_part = core_part.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to identifiers, so "1.0.0-rc-1.2" gives
  // "rc-1" and "2".
  if (const auto dash = core_part.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(core_part.substr(dash + 1), "la versión previa", true);
    if (!pre) return tl::unexpected(pre.error());
    version.pre_release = std::move(*pre);
    core_part = core_part.substr(0, dash);
  }
  const auto numbers = split_dots(core_part);
  if (numbers.size() != 3) return fail("se esperan tres números separados por puntos");
  // `fields`, `names` and `numbers` run in parallel, so their order must stay major, minor, patch.
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  constexpr std::string_view names[] = {"la versión mayor", "la versión menor", "el parche"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = numeric_part(numbers[i], names[i]);
    if (!value) return tl::unexpected(value.error());
    *fields[i] = *value;
  }
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) {
    return order;
  }
  // A pre-release is lower than the release it precedes.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    // With equal core numbers, "1.0.0" is above "1.0.0-rc.1".
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (const auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Reached only when all else is equal. An empty list is lowest, so "1.0.0+5" is above "1.0.0".
  return compare_identifiers(a.build, b.build);
}

// Equal versions give false. A difference in build alone counts, so "1.0.0+1" is newer than
// "1.0.0".
Result<bool> is_newer_version(std::string_view installed, std::string_view candidate) {
  auto parse = [](std::string_view text) -> Result<SemanticVersion> {
    auto version = parse_semantic_version(text);
    if (!version) return fail(fmt::format("versión «{}»: {}", text, version.error().message));
    return version;
  };
  auto from = parse(installed);
  if (!from) return tl::unexpected(from.error());
  auto to = parse(candidate);
  if (!to) return tl::unexpected(to.error());
  return compare_versions(*to, *from) == std::strong_ordering::greater;
}

}  // namespace corvetail::core
