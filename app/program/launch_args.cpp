#include "app/program/launch_args.hpp"

#include "app/program/build_id.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <charconv>
#include <string_view>
#include <utility>

namespace corvetail::app {
namespace {

std::string unicode_lower(const std::string& text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(lower);
  return lower;
}

template <class Test>
std::optional<std::string> find_arg(std::span<const std::string> args, Test test) {
  for (const auto& arg : args) {
    if (test(std::string_view(unicode_lower(arg)))) return arg;
  }
  return std::nullopt;
}

// Empty when the folder is gone: the file is then kept as typed.
std::filesystem::path own_working_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  return error ? std::filesystem::path() : folder;
}

// A path need not be valid UTF-8 on Linux; invalid bytes become U+FFFD instead of failing.
std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> information_request(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg == "--version" || arg == "-V") {
      return fmt::format("Corvetail {} (compilado {})\n", build_id(), build_timestamp());
    }
    if (arg == "--help" || arg == "-h") {
      return "Uso: corvetail [opciones] [invitación.corve | corvetail://…]\n"
             "\n"
             "Arranca el nodo de Corvetail y abre su interfaz: una ventana donde hay pantalla, si no\n"
             "la página en 127.0.0.1 en la dirección que escribe.\n"
             "\n"
             "  --data-dir CARPETA   carpeta de datos (por omisión $XDG_DATA_HOME/corvetail)\n"
             "  --browser            sirve la interfaz en el navegador aunque haya pantalla\n"
             "  --ui-port N          puerto de la interfaz en el navegador (0: uno libre)\n"
             "  -h, --help           muestra esta ayuda y termina\n"
             "  -V, --version        muestra la versión y termina\n"
             "\n"
             "Con la carpeta ya abierta por otro Corvetail, le pasa la invitación o el enlace y\n"
             "escribe de nuevo la dirección de su interfaz.\n";
    }
  }
  return std::nullopt;
}

tl::expected<InterfaceFlags, std::string> interface_flags(std::span<const std::string> args) {
  constexpr std::string_view kPortFlag = "--ui-port";
  InterfaceFlags flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> port;
    if (arg == "--browser") {
      flags.browser = true;
    } else if (arg == kPortFlag) {
      port = i + 1 < args.size() ? std::string_view(args[++i]) : std::string_view();
    } else if (arg.starts_with(kPortFlag) && arg.substr(kPortFlag.size()).starts_with('=')) {
      port = arg.substr(kPortFlag.size() + 1);
    }
    if (!port) continue;
    auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), flags.ui_port);
    if (port->empty() || error != std::errc() || end != port->data() + port->size()) {
      return tl::unexpected("Invalid --ui-port value: " + std::string(*port));
    }
  }
  return flags;
}

std::optional<std::string> find_invitation_arg(std::span<const std::string> args) {
  return find_arg(args, [](std::string_view lower) { return lower.ends_with(".corve"); });
}

std::optional<std::string> find_deep_link_arg(std::span<const std::string> args) {
  return find_arg(args, [](std::string_view lower) { return lower.starts_with("corvetail://"); });
}

std::optional<std::string> invitation_file_of(std::span<const std::string> args,
                                              const std::filesystem::path& working_folder) {
  auto typed = find_invitation_arg(args);
  if (!typed || working_folder.empty()) return typed;
  // An absolute path stays itself: `/` takes the right side whole.
  return (working_folder / *typed).string();
}

StartupArgs::StartupArgs(std::span<const std::string> args)
    : invitation_(invitation_file_of(args, own_working_folder())), deep_link_(find_deep_link_arg(args)) {}

void StartupArgs::fill(std::span<const std::string> args) {
  {
    std::lock_guard lock(invitation_mutex_);
    invitation_ = invitation_file_of(args, own_working_folder());
  }
  std::lock_guard lock(deep_link_mutex_);
  deep_link_ = find_deep_link_arg(args);
}

std::optional<std::string> StartupArgs::take_invitation() {
  std::lock_guard lock(invitation_mutex_);
  return std::exchange(invitation_, std::nullopt);
}

std::optional<std::string> StartupArgs::take_deep_link() {
  std::lock_guard lock(deep_link_mutex_);
  return std::exchange(deep_link_, std::nullopt);
}

void on_second_instance(std::span<const std::string> args, const std::filesystem::path& working_folder,
                        const EmitEvent& emit) {
  if (auto invitation = invitation_file_of(args, working_folder)) emit("open-invitation", json_text(*invitation));
  if (auto link = find_deep_link_arg(args)) emit("open-deep-link", json_text(*link));
}

}  // namespace corvetail::app
