/*
 * Keeps the clean-up bookkeeping as one JSON setting that is read whole, changed in memory and
 * written back whole. A retired epoch enters through note_cleanup_epoch, and a sweep reports its
 * result through note_epoch_sweep, which drops the finished nodes and counts the attempt. Both
 * start from a fresh load, so text that cannot be read counts as an empty map and is replaced by
 * the next note_cleanup_epoch.
 */
#include "app/pchat/runtime/inbox_sweep_map.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kCleanupEpochsKey = "pchat:cleanup_epochs";

// The whole key must be decimal digits that fit 32 bits: "7" gives 7, while "+7", "7x", an empty
// key and "4294967296" give nothing.
std::optional<std::uint32_t> cleanup_epoch_number(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<EpochCleanup> cleanup_entry(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto attempts = value.find("a");
  const auto nodes = value.find("n");
  if (attempts == value.end() || nodes == value.end() || !attempts->is_number_unsigned() || !nodes->is_array()) {
    return std::nullopt;
  }
  // Compared at 64 bits, since reading straight into 32 would silently cut the number down:
  // 4294967297 would become 1.
  if (attempts->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  EpochCleanup entry{attempts->get<std::uint32_t>(), {}};
  for (const auto& node : *nodes) {
    if (!node.is_string()) return std::nullopt;
    entry.pending_nodes.push_back(node.get<std::string>());
  }
  return entry;
}

}  // namespace

CleanupEpochs load_cleanup_epochs(PchatService& service) {
  const auto text = service.config_get(kCleanupEpochsKey);
  if (!text) return {};
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) return {};
  CleanupEpochs epochs;
  for (const auto& [name, value] : json.items()) {
    const auto epoch = cleanup_epoch_number(name);
    auto entry = cleanup_entry(value);
    // One bad key or entry voids the whole map, including the entries already read.
    if (!epoch || !entry) return {};
    epochs[*epoch] = std::move(*entry);
  }
  return epochs;
}

std::string cleanup_epochs_text(const CleanupEpochs& epochs) {
  std::string text = "{";
  for (const auto& [epoch, entry] : epochs) {
    if (text.size() > 1) text += ',';
    // Walking the map keeps numeric order, 9 before 10; a JSON object sorts its keys as text and
    // would put "10" first.
    text += '"' + std::to_string(epoch) + "\":{\"a\":" + std::to_string(entry.attempts) + ",\"n\":" +
            nlohmann::json(entry.pending_nodes).dump() + '}';
  }
  return text + '}';
}

void save_cleanup_epochs(PchatService& service, const CleanupEpochs& epochs) {
  if (epochs.empty()) {
    (void)service.config_delete(kCleanupEpochsKey);
    return;
  }
  (void)service.config_set(kCleanupEpochsKey, cleanup_epochs_text(epochs));
}

void note_cleanup_epoch(PchatService& service, std::uint32_t epoch, const std::vector<std::string>& nodes) {
  auto epochs = load_cleanup_epochs(service);
  // An epoch noted again starts over at 0 attempts. The trim below removes the lowest numbers, so
  // with 8 higher epochs stored the new entry itself goes.
  epochs[epoch] = EpochCleanup{0, nodes};
  while (epochs.size() > kCleanupEpochsKept) epochs.erase(epochs.begin());
  save_cleanup_epochs(service, epochs);
}

bool note_epoch_sweep(PchatService& service, std::uint32_t epoch, const std::vector<std::string>& done_nodes) {
  auto epochs = load_cleanup_epochs(service);
  const auto found = epochs.find(epoch);
  if (found == epochs.end()) return true;
  auto& entry = found->second;
  std::erase_if(entry.pending_nodes,
                [&](const std::string& node) { return std::ranges::find(done_nodes, node) != done_nodes.end(); });
  if (entry.attempts < std::numeric_limits<std::uint32_t>::max()) ++entry.attempts;
  if (entry.pending_nodes.empty()) {
    epochs.erase(found);
    save_cleanup_epochs(service, epochs);
    return true;
  }
  // The count already includes this attempt: a stored 23 is 24 here, and the epoch goes although
  // nodes remain.
  if (entry.attempts >= kCleanupAttemptsMax) {
    spdlog::info("[PCHAT] se deja la limpieza de la bandeja de la época {}: caduca sola", epoch);
    epochs.erase(found);
  }
  save_cleanup_epochs(service, epochs);
  return false;
}

}  // namespace corvetail::app::pchat
