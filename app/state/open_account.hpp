#pragma once
// What most message and identity commands start from: the open store and the running identity,
// or the sentence that they are not there yet (a command that came before start-up finished).
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include "app/state/state.hpp"

namespace corvetail::app {

inline constexpr const char* kAccountNotReady = "La cuenta todavía se está abriendo. Inténtalo de nuevo.";

struct OpenAccount {
  core::SqliteStorePtr store;
  std::shared_ptr<const RunningIdentity> identity;
};

tl::expected<OpenAccount, std::string> open_account(const AppState& state);

}  // namespace corvetail::app
