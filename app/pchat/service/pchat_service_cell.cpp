/*
 * Keeps one shared service handle in a function-local static, built on first use, behind a mutex
 * that lets installing and fetching run on different threads. Fetching returns its own shared
 * copy, empty until something was installed.
 */
#include "app/pchat/service/pchat_service_cell.hpp"

#include <mutex>

namespace corvetail::app::pchat {
namespace {

struct InstalledService {
  std::mutex mutex;
  std::shared_ptr<PchatService> service;
};

InstalledService& installed_service() {
  static InstalledService installed;
  return installed;
}

}  // namespace

void install_pchat_service(std::shared_ptr<PchatService> service) {
  auto& installed = installed_service();
  std::lock_guard lock(installed.mutex);
  if (!installed.service) installed.service = std::move(service);
}

std::shared_ptr<PchatService> installed_pchat_service() {
  auto& installed = installed_service();
  std::lock_guard lock(installed.mutex);
  return installed.service;
}

}  // namespace corvetail::app::pchat
