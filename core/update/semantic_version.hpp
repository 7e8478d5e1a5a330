#pragma once
// Semantic versions (semver.org 2.0.0): major.minor.patch with an optional pre-release part
// after "-" and build metadata after "+", each dot-separated identifiers of [0-9A-Za-z-].
// Numeric identifiers of the core and the pre-release have no leading zeros. Ordering is the
// standard precedence, with the build metadata as a last tie-break so that no two distinct
// versions compare equal.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/util/result.hpp"

namespace corvetail::core {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

/// Fails naming what breaks the grammar.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

/// True when `candidate` is greater than `installed`; fails with "versión «text»: error" for
/// the first text that is not a version.
Result<bool> is_newer_version(std::string_view installed, std::string_view candidate);

}  // namespace corvetail::core
