#include "core/crypto/seal_status.hpp"

namespace corvetail::core {

namespace {

const char* reason_name(ForgedReason reason) {
  switch (reason) {
    case ForgedReason::Misplaced: return "Misplaced";
    case ForgedReason::BadBlock: return "BadBlock";
    case ForgedReason::OtherSender: return "OtherSender";
    case ForgedReason::BadSignature: return "BadSignature";
  }
  return "Unknown";
}

}  // namespace

std::string SealStatus::log_form() const {
  switch (kind) {
    case Kind::Signed: return "Signed";
    case Kind::Unsigned: return "Unsigned";
    case Kind::UnknownSuite: return "UnknownSuite";
    case Kind::Forged: return std::string("Forged(") + reason_name(reason) + ")";
  }
  return "Unknown";
}

}  // namespace corvetail::core
