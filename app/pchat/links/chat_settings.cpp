#include "app/pchat/links/chat_settings.hpp"

#include <spdlog/spdlog.h>

#include <limits>
#include <mutex>

#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

// The account-state error last seen, for the life of the process: a standing error is logged
// once, a new or returning one again. Compared and replaced under one lock so two readers log
// a new error once.
class AccountErrorNotice {
 public:
  void note(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (error == last_) return;
    last_ = error;
    if (!error.empty()) spdlog::warn("[PCHAT] el estado de la cuenta no se puede guardar: {}", error);
  }

 private:
  std::mutex mutex_;
  std::string last_;
};

AccountErrorNotice& account_error_notice() {
  static AccountErrorNotice notice;
  return notice;
}

}  // namespace

bool contact_through_groups_on(PchatService& service) { return service.config_get(kAllowFromGroupsKey) != "0"; }

PchatSettings read_pchat_settings(PchatService& service) {
  account_error_notice().note(service.config_get("acct:error").value_or(""));
  const auto nodes = service.fresh_inbox_nodes().size();
  return PchatSettings{
      .allow_from_groups = contact_through_groups_on(service),
      .inbox_epoch = service.load_inbox_epoch(),
      .nodes_with_inbox = static_cast<std::uint32_t>(std::min<std::size_t>(nodes, std::numeric_limits<std::uint32_t>::max())),
  };
}

tl::expected<void, std::string> set_allow_from_groups(PchatService& service, bool allow) {
  if (auto written = core::set_config(*service.env().host_store(), kAllowFromGroupsKey, allow ? "1" : "0"); !written) {
    spdlog::warn("[PCHAT] no se pudo guardar el ajuste: {}", written.error().message);
    return tl::unexpected(std::string("No se pudo guardar el ajuste. Inténtalo de nuevo."));
  }
  service.contacts_wake().notify();
  return {};
}

}  // namespace corvetail::app::pchat
