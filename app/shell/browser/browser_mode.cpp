#include "app/shell/browser/browser_mode.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <ostream>

#include "app/program/restart_command.hpp"
#include "app/shell/browser/browser_server.hpp"
#include "app/shell/browser/page_file.hpp"
#include "app/shell/browser/page_port.hpp"
#include "app/shell/browser/page_secret.hpp"
#include "app/shell/desktop_shell.hpp"
#include "app/shell/interface_calls.hpp"
#include "app/shell/launch_key.hpp"
#include "app/shell/process_restart.hpp"
#include "app/shell/program_heartbeat.hpp"
#include "app/shell/stop_signals.hpp"

namespace corvetail::app {

namespace {

tl::expected<std::unique_ptr<BrowserServer>, std::string> start_server(InterfaceStart& node, std::uint16_t port,
                                                                       const CallHandler& calls) {
  // Files picked in the browser arrive in the account's staging folder, emptied at every start.
  std::shared_ptr<UploadStaging> staging;
  std::filesystem::path account_folder;
  std::optional<PageAccount> account;
  bool stand_in = false;
  if (auto running = node.state.account->running()) {
    account_folder = running->account_folder;
    staging = std::make_shared<UploadStaging>(upload_staging_folder(account_folder), node.state.granted_paths);
    staging->reset();
    if (running->protection) {
      if (auto secret = account_page_secret(account_folder, *running->protection)) {
        account = PageAccount{*secret, running->data_root, running->protection};
      }
    }
  }
  auto options = [&](std::uint16_t chosen, std::string key) {
    return BrowserServerOptions{chosen,
                                std::move(key),
                                ui::embedded_assets(),
                                std::string(ui::content_security_policy()),
                                node.state.timers,
                                staging,
                                account,
                                stand_in};
  };
  // Free to choose, the port of the last start first: the page keeps its origin.
  const auto kept = port == 0 && !account_folder.empty() ? kept_page_port(account_folder) : std::nullopt;
  auto started = [&]() -> tl::expected<std::unique_ptr<BrowserServer>, std::string> {
    // A restart hands over the address the open page knows (port and key).
    if (auto resumed = take_resumed_interface(); resumed && (port == 0 || port == resumed->port)) {
      if (auto server = BrowserServer::start(node.io, options(resumed->port, resumed->key), calls)) return server;
    }
    if (kept) {
      if (auto server = BrowserServer::start(node.io, options(*kept, new_launch_key()), calls)) return server;
      spdlog::info("[VENTANA] el puerto {} de la última vez está ocupado: la página va a otro", *kept);
      // The page opened there now is left behind when the next start gets the kept port back.
      stand_in = true;
    }
    return BrowserServer::start(node.io, options(port, new_launch_key()), calls);
  }();
  // A kept port someone else held at this start stays kept: the person's page lives there, and the
  // next start tries it first and meets that page again.
  if (started && !account_folder.empty() && !kept) keep_page_port(account_folder, (*started)->port());
  return started;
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
  const auto running = node.state.account->running();
  const auto data_root = running ? running->data_root : std::filesystem::current_path();
  auto file = PageFile::write(data_root, (*server)->port(), (*server)->address());
  if (!file) return tl::unexpected("no se pudo escribir el archivo que abre la página: " + file.error());
  node.events->set_target((*server)->events());
  spdlog::info("[VENTANA] interfaz en el navegador, puerto {}: se abre con {}", (*server)->port(), file->path().string());
  node.out << "Interfaz: " << file->url() << std::endl;
  node.address->set((*server)->address(), file->url());
  {
    ProgramHeartbeat heartbeat(node.io, node.state.timers, (*server)->events());
    wait_for_stop_signal();
  }
  // A restart asked for hands this address to the new start, which reads it from here and writes
  // the file again.
  if (!restart_requested()) {
    node.address->set({}, {});
    file->remove();
  }
  node.events->set_target(nullptr);
  (*server)->stop();
  return {};
}

}  // namespace corvetail::app
