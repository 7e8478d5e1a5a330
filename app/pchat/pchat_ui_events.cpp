/*
 * Turns each interface event into a name and a JSON text, then passes both to the emit callback.
 * The notifier checks its quiet counter first, so a held event costs no JSON work and is not kept
 * for later. Names are views of string literals and stay valid after the event is gone.
 */
#include "app/pchat/pchat_ui_events.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace corvetail::app {
namespace {

// Visitor with one overload per alternative of the event variant; a new alternative without one
// does not compile.
struct EventJson {
  std::pair<std::string_view, std::string> operator()(const pchat_ui::ChatsChanged&) const { return changed("chats"); }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::RequestsChanged&) const {
    return changed("requests");
  }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::BlockedChanged&) const {
    return changed("blocked");
  }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::SettingsChanged&) const {
    return changed("settings");
  }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::ChatRequest& request) const {
    // The ordered type writes keys in the order given here.
    nlohmann::ordered_json payload{{"id", request.id}, {"name", request.name}};
    return {"pchat-request", payload.dump()};
  }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::AccountChanged& account) const {
    return {"account-changed", nlohmann::json(account.changes).dump()};
  }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::AskRetrying& retrying) const {
    nlohmann::ordered_json payload{{"peer_id", retrying.peer_id}, {"wait", retrying.wait_secs}};
    return {"pchat-ask-retry", payload.dump()};
  }
  std::pair<std::string_view, std::string> operator()(const pchat_ui::MessageDeleted& deleted) const {
    return {"message-deleted", to_json(deleted)};
  }
  // The payload is a JSON string, quotes included: chats becomes "chats".
  static std::pair<std::string_view, std::string> changed(const char* what) {
    return {"pchat-changed", nlohmann::json(what).dump()};
  }
};

}  // namespace

std::pair<std::string_view, std::string> pchat_ui_event_json(const PchatUiEvent& event) {
  return std::visit(EventJson{}, event);
}

void PchatUiNotifier::notify(const PchatUiEvent& event) const {
  // The counter lets holds overlap: after two hush calls, one unhush still leaves events dropped.
  if (quiet_.load() != 0 || !emit_) return;
  const auto [name, payload] = pchat_ui_event_json(event);
  try {
    emit_(name, payload);
  } catch (const std::exception& failure) {
    spdlog::debug("[PCHAT] no se pudo avisar a la interfaz ({}): {}", name, failure.what());
  }
}

}  // namespace corvetail::app
