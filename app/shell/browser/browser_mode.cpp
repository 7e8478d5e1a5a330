#include "app/shell/browser/browser_mode.hpp"

#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <ostream>

#include "app/shell/browser/browser_server.hpp"
#include "app/shell/desktop_shell.hpp"
#include "app/shell/interface_calls.hpp"
#include "app/shell/launch_key.hpp"
#include "app/shell/process_restart.hpp"
#include "app/shell/stop_signals.hpp"

namespace corvetail::app {

namespace {

// A restart keeps the page's address (port and key) so the open page finds the node again; the
// new start reads it once from its environment and removes it there.
constexpr const char* kResumeVariable = "CORVETAIL_UI_RESUME";

struct Address {
  std::uint16_t port = 0;
  std::string key;
};

std::optional<Address> take_resumed_address() {
  const char* value = std::getenv(kResumeVariable);
  if (!value) return std::nullopt;
  const std::string text = value;
  ::unsetenv(kResumeVariable);
  auto colon = text.find(':');
  Address address;
  if (colon == std::string::npos) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + colon, address.port);
  address.key = text.substr(colon + 1);
  if (error != std::errc() || end != text.data() + colon || address.port == 0 || address.key.size() != 64) {
    return std::nullopt;
  }
  return address;
}

tl::expected<std::unique_ptr<BrowserServer>, std::string> start_server(InterfaceStart& node, std::uint16_t port,
                                                                       const CallHandler& calls) {
  // Files picked in the browser arrive in the account's staging folder, emptied at every start.
  std::shared_ptr<UploadStaging> staging;
  if (auto running = node.state.account->running()) {
    staging = std::make_shared<UploadStaging>(upload_staging_folder(running->account_folder), node.state.granted_paths);
    staging->reset();
  }
  auto options = [&](Address address) {
    return BrowserServerOptions{address.port, std::move(address.key), ui::embedded_assets(),
                                std::string(ui::content_security_policy()), node.state.timers, staging};
  };
  if (auto resumed = take_resumed_address(); resumed && (port == 0 || port == resumed->port)) {
    if (auto server = BrowserServer::start(node.io, options(*resumed), calls)) return server;
  }
  return BrowserServer::start(node.io, options({port, new_launch_key()}), calls);
}

}  // namespace

tl::expected<void, std::string> run_browser_interface(InterfaceStart& node, std::uint16_t port) {
  auto shell = std::make_shared<DesktopShell>();
  auto calls = interface_calls(install_dispatcher(node, shell),
                               [shell](Invocation& invocation) { return serve_common_plugin(invocation, *shell); });
  auto server = start_server(node, port, calls);
  if (!server) return tl::unexpected(server.error());
  if (ui::embedded_assets().empty()) {
    spdlog::warn("[VENTANA] este programa se compiló sin la interfaz: la dirección solo atiende órdenes");
  }
  node.events->set_target((*server)->events());
  spdlog::info("[VENTANA] interfaz en el navegador, puerto {}", (*server)->port());
  node.out << "Interfaz: " << (*server)->address() << std::endl;
  node.address->set((*server)->address());
  wait_for_stop_signal();
  node.address->set({});
  node.events->set_target(nullptr);
  (*server)->stop();
  if (restart_requested()) {
    ::setenv(kResumeVariable, fmt::format("{}:{}", (*server)->port(), (*server)->key()).c_str(), 1);
  }
  return {};
}

}  // namespace corvetail::app
