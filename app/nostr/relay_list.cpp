#include "app/nostr/relay_list.hpp"

#include "core/store/settings.hpp"

namespace corvetail::app::nostr {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

RelayList configured_relays(core::SqliteStore& store) {
  auto stored = core::get_config(store, kRelaysSettingKey);
  if (!stored || !*stored) return built_in_relays();
  RelayList list;
  std::string_view rest = **stored;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (auto line = trimmed(rest.substr(0, end)); !line.empty()) list.relays.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  if (list.relays.empty()) return built_in_relays();
  list.node_relays = list.relays;
  return list;
}

}  // namespace corvetail::app::nostr
