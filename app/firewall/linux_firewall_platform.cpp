// Linux: no firewall of the system filters inbound connections by program, so the rule the
// program would need is, in effect, always there; nothing is run.
#include <unistd.h>

#include <system_error>

#include "app/firewall/firewall_platform.hpp"

namespace corvetail::app::firewall {
namespace {

class LinuxFirewall final : public FirewallPlatform {
 public:
  std::optional<std::filesystem::path> executable_path() override {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
  }
  bool rule_present(const std::filesystem::path&) override { return true; }
  void create_rule_elevated(const std::filesystem::path&) override {}
};

}  // namespace

std::shared_ptr<FirewallPlatform> system_firewall_platform() { return std::make_shared<LinuxFirewall>(); }

}  // namespace corvetail::app::firewall
