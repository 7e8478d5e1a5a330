/*
 * Logs how an agreed protocol's upgrade ended, failure at debug and success at trace; UpgradeApply
 * returns negotiation errors without calling either.
 */
#include "p2p/core/upgrade.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::p2p::upgrade_log {

void failed(std::string_view direction, std::string_view upgrade) {
  spdlog::debug("Failed to upgrade {} stream upgrade={}", direction, upgrade);
}

void upgraded(std::string_view direction, std::string_view upgrade) {
  spdlog::trace("Upgraded {} stream upgrade={}", direction, upgrade);
}

}  // namespace corvetail::p2p::upgrade_log
