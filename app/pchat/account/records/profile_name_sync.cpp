#include "app/pchat/account/records/profile_name_sync.hpp"

#include <spdlog/spdlog.h>

#include "core/account_state/acct_keys.hpp"
#include "core/identity/display_name.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kNameBaseSetting = "acct:name_base";
constexpr std::string_view kNameSeenSetting = "acct:name_seen";

// The live account name, cleaned as other people's names are; none when it is not UTF-8 or
// nothing is left after cleaning.
std::optional<std::string> account_profile_name(PchatService& service) {
  auto value = service.account_replica().value(core::acct_key::profile_name);
  if (!value || !is_utf8(ByteView(*value))) return std::nullopt;
  std::string name = core::clean_display_name(std::string_view(reinterpret_cast<const char*>(value->data()), value->size()));
  if (name.empty()) return std::nullopt;
  return name;
}

bool is_placeholder_name(std::string_view name) {
  return name.starts_with("anon_") || trim_white_space(name).empty();
}

enum class NameMove { Nothing, Publish, Adopt };

NameMove decide_name_move(const std::string& local, const std::optional<std::string>& account,
                          const std::optional<std::string>& base, const std::optional<std::string>& seen) {
  if (!base) {
    if (account) return *account != local ? NameMove::Adopt : NameMove::Nothing;
    return is_placeholder_name(local) ? NameMove::Nothing : NameMove::Publish;
  }
  if (!is_placeholder_name(local) && local != *base) return NameMove::Publish;
  if (!account || (seen && *seen == *account)) return NameMove::Nothing;
  return *account != local ? NameMove::Adopt : NameMove::Nothing;
}

void remember_names(PchatService& service, const std::optional<std::string>& old_base,
                    const std::optional<std::string>& old_seen, const std::string& base,
                    const std::optional<std::string>& seen) {
  if (old_base != base) service.config_set(kNameBaseSetting, base);
  if (!seen) {
    if (old_seen) service.config_delete(kNameSeenSetting);
  } else if (old_seen != seen) {
    service.config_set(kNameSeenSetting, *seen);
  }
}

}  // namespace

bool sync_profile_name(PchatService& service) {
  const std::string local = service.env().host_display_name();
  const auto account = account_profile_name(service);
  const auto base = service.config_get(kNameBaseSetting);
  const auto seen = service.config_get(kNameSeenSetting);

  std::string new_base = local;
  std::optional<std::string> new_seen = account;
  const NameMove move = decide_name_move(local, account, base, seen);
  if (move == NameMove::Publish) {
    const Bytes value(as_bytes(local).begin(), as_bytes(local).end());
    if (auto put = service.account_replica().put_if_changed(core::acct_key::profile_name, value); !put) {
      spdlog::warn("[ACCT] no se pudo anotar el nombre: {}", put.error().message);
      return false;
    }
    new_seen = local;
  } else if (move == NameMove::Adopt) {
    if (auto renamed = service.env().host_rename_profile(*account); !renamed) {
      spdlog::warn("[ACCT] no se pudo adoptar el nombre de la cuenta: {}", renamed.error());
      return false;
    }
    spdlog::info("[ACCT] el nombre del perfil se toma del que dice la cuenta");
    new_base = *account;
  }
  remember_names(service, base, seen, new_base, new_seen);
  return move == NameMove::Adopt;
}

}  // namespace corvetail::app::pchat
