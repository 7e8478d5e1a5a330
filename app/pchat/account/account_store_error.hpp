#pragma once
// The one sentence the user sees for a store failure of the account state; the cause goes to
// the log.
#include <string>

#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

inline constexpr std::string_view kAccountStoreError = "No se pudo leer o guardar el estado de la cuenta.";

/// Logs "[ACCT] fallo del almacén: …" and answers the user's sentence.
std::string account_store_error(const Error& error);
/// The same as a failed result.
inline tl::unexpected<Error> account_store_failure(const Error& error) { return fail(account_store_error(error)); }

}  // namespace corvetail::app::pchat
