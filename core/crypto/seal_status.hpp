#pragma once
// The outcome of checking the author block of an opened group row.
#include <string>

namespace corvetail::core {

enum class ForgedReason { Misplaced, BadBlock, OtherSender, BadSignature };

struct SealStatus {
  enum class Kind { Signed, Unsigned, UnknownSuite, Forged };
  Kind kind = Kind::Unsigned;
  ForgedReason reason = ForgedReason::Misplaced;  // meaningful only for Forged

  static SealStatus signed_() { return {Kind::Signed}; }
  static SealStatus unsigned_() { return {Kind::Unsigned}; }
  static SealStatus unknown_suite() { return {Kind::UnknownSuite}; }
  static SealStatus forged(ForgedReason why) { return {Kind::Forged, why}; }

  bool is(Kind k) const { return kind == k; }
  /// "Signed", "Unsigned", "UnknownSuite", or "Forged(Reason)".
  std::string log_form() const;

  bool operator==(const SealStatus& other) const {
    return kind == other.kind && (kind != Kind::Forged || reason == other.reason);
  }
};

}  // namespace corvetail::core
