#include "app/commands/identity/account_name.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app/pchat/display_name.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/account_records.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

std::optional<core::RecordV1> stored_record(core::SqliteStore& store) {
  auto records = core::list_acct_state(store);
  if (!records) return std::nullopt;
  for (auto& record : *records) {
    if (record.key == kAccountNameKey) return std::move(record);
  }
  return std::nullopt;
}

// The counter never runs behind any stored record nor behind the saved "acct:lamport".
Result<std::int64_t> next_lamport(core::SqliteStore& store) {
  auto records = core::list_acct_state(store);
  if (!records) return tl::unexpected(records.error());
  std::int64_t highest = 0;
  for (const auto& record : *records) highest = std::max(highest, record.lamport);
  if (auto saved = core::get_config(store, "acct:lamport"); saved && *saved) {
    if (auto value = core::parse_config_int(**saved)) highest = std::max(highest, *value);
  }
  return highest == INT64_MAX ? highest : highest + 1;
}

// This store's device id, made once and kept in "acct:device" as 16 hex digits.
Result<std::uint64_t> device_id(core::SqliteStore& store) {
  auto saved = core::get_config(store, "acct:device");
  if (!saved) return tl::unexpected(saved.error());
  if (*saved) {
    auto bytes = hex_decode(trim_white_space(**saved));
    if (bytes && bytes->size() == 8) {
      std::uint64_t value = 0;
      for (auto b : *bytes) value = (value << 8) | b;
      return value;
    }
  }
  std::array<std::uint8_t, 8> random{};
  randombytes_buf(random.data(), random.size());
  std::uint64_t value = 0;
  for (auto b : random) value = (value << 8) | b;
  if (auto written = core::set_config(store, "acct:device", hex_encode(random)); !written) {
    return tl::unexpected(written.error());
  }
  return value;
}

}  // namespace

std::optional<std::string> read_account_name(core::SqliteStore& store) {
  auto record = stored_record(store);
  if (!record || record->deleted) return std::nullopt;
  if (!is_utf8(ByteView(record->value))) return std::nullopt;
  std::string name = clean_display_name(std::string_view(reinterpret_cast<const char*>(record->value.data()),
                                                         record->value.size()));
  if (name.empty()) return std::nullopt;
  return name;
}

Result<void> put_account_name_if_changed(core::SqliteStore& store, std::string_view name) {
  const Bytes value(as_bytes(name).begin(), as_bytes(name).end());
  if (auto current = stored_record(store); current && !current->deleted && current->value == value) return {};
  auto lamport = next_lamport(store);
  if (!lamport) return tl::unexpected(lamport.error());
  auto device = device_id(store);
  if (!device) return tl::unexpected(device.error());
  const core::RecordV1 record{kAccountNameKey, *lamport, *device, core::store_now_seconds(), false, value};
  const std::array settings{core::SettingPair{"acct:lamport", std::to_string(*lamport)}};
  if (auto saved = core::acct_save(store, std::span(&record, 1), settings, false); !saved) return saved;
  const std::array keys{std::string(kAccountNameKey)};
  return core::note_acct_change(store, keys);
}

}  // namespace corvetail::app
