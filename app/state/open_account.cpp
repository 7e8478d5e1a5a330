/*
 * Reads the store and the identity once each and succeeds only when both are there.
 */
#include "app/state/open_account.hpp"

namespace corvetail::app {

tl::expected<OpenAccount, std::string> open_account(const AppState& state) {
  OpenAccount open{state.store_cell->get(), state.account->running()};
  if (!open.store || !open.identity) return tl::unexpected<std::string>(kAccountNotReady);
  return open;
}

}  // namespace corvetail::app
