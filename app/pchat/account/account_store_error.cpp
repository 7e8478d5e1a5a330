/*
 * Logs the store's own message and returns a fixed sentence that carries none of it.
 */
#include "app/pchat/account/account_store_error.hpp"

#include <spdlog/spdlog.h>

namespace corvetail::app::pchat {

std::string account_store_error(const Error& error) {
  spdlog::warn("[ACCT] fallo del almacén: {}", error.message);
  return std::string(kAccountStoreError);
}

}  // namespace corvetail::app::pchat
