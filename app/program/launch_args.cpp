/*
 * Reads the words of a command line in two independent ways. One strict pass, read_launch_args,
 * turns the words that start with "-" into options, or stops at the first bad one with a Spanish
 * refusal. The finders scan the same words for an invitation file or a deep link and report
 * nothing as wrong. A later launch's words take only the second way here: on_second_instance joins
 * the file to its working folder and emits what was found as JSON events. Nothing is kept between
 * calls.
 */
#include "app/program/launch_args.hpp"

#include "app/program/build_id.hpp"
#include "app/program/data_dir.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include <charconv>
#include <string_view>

namespace corvetail::app {
namespace {

constexpr std::string_view kDataDirFlag = "--data-dir";
constexpr std::string_view kPortFlag = "--ui-port";
constexpr std::string_view kBrowserFlag = "--browser";

// The lowered copy serves for comparing only: Unicode lowering can change the byte length, so
// positions in it must not be used on the original.
std::string unicode_lower(const std::string& text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(lower);
  return lower;
}

template <class Test>
std::optional<std::string> find_arg(std::span<const std::string> args, Test test) {
  for (const auto& arg : args) {
    // Returns the argument as typed, not its lowered form, since paths are case-sensitive on
    // Linux. The first match wins: of "a.corve B.CORVE" the second is ignored.
    if (test(std::string_view(unicode_lower(arg)))) return arg;
  }
  return std::nullopt;
}

std::string refusal(std::string_view what) { return fmt::format("corvetail: {}. Consulta «corvetail --help».", what); }

std::string help_text() {
  return "Uso: corvetail [opciones] [invitación.corve | corvetail://…]\n"
         "\n"
         "Arranca el nodo de Corvetail y abre su interfaz: una ventana donde hay pantalla, si no\n"
         "la página en 127.0.0.1 en la dirección que escribe.\n"
         "\n"
         "  --data-dir CARPETA   carpeta de datos (por omisión $XDG_DATA_HOME/corvetail); «~/» al\n"
         "                       principio es tu carpeta personal\n"
         "  --browser            sirve la interfaz en el navegador aunque haya pantalla\n"
         "  --ui-port N          puerto de la interfaz en el navegador (0: uno libre)\n"
         "  -h, --help           muestra esta ayuda y termina\n"
         "  -V, --version        muestra la versión y termina\n"
         "\n"
         "Las opciones con valor se escriben también con «=»: --data-dir=CARPETA, --ui-port=N.\n"
         "\n"
         "Con la carpeta ya abierta por otro Corvetail, le pasa la invitación o el enlace y\n"
         "escribe de nuevo la dirección de su interfaz.\n";
}

// A path need not be valid UTF-8 on Linux; invalid bytes become U+FFFD instead of failing.
std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

tl::expected<LaunchOptions, std::string> read_launch_args(std::span<const std::string> args) {
  LaunchOptions launch;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      launch.answer = help_text();
      return launch;
    }
    if (arg == "--version" || arg == "-V") {
      launch.answer = fmt::format("Corvetail {} (compilado {})\n", build_id(), build_timestamp());
      return launch;
    }
    if (!arg.starts_with('-')) continue;
    if (arg == kBrowserFlag) {
      launch.interface.browser = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // Only a word with "=" gets here with this name, since the bare flag was taken above:
    // "--browser=1" is refused.
    if (name == kBrowserFlag) return tl::unexpected(refusal(fmt::format("«{}» no lleva valor («{}»)", name, arg)));
    // Past this check the name is one of the two options that take a value, so what is not the
    // port is the data folder.
    if (name != kDataDirFlag && name != kPortFlag) return tl::unexpected(refusal(fmt::format("opción desconocida: «{}»", arg)));
    // The value follows "=" in the same word, else it is the next word, whatever it looks like:
    // a port's is then refused as no number, and a folder's, when it looks like an option, is
    // taken for a folder forgotten rather than a folder named so.
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Moving `i` on keeps the value from being read as a word of its own. In "--data-dir --help"
      // the second word is thus a value, refused below, and no help is shown.
      value = args[++i];
    }
    if (name == kPortFlag) {
      if (!value || value->empty()) return tl::unexpected(refusal("falta el puerto tras «--ui-port» (un número de 0 a 65535)"));
      const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), launch.interface.ui_port);
      // The 16-bit type sets the range: "65536" is reported as out of range. "80x" parses as 80
      // but stops at the "x", which the comparison with the end catches.
      if (error != std::errc() || end != value->data() + value->size()) {
        return tl::unexpected(refusal(fmt::format("el puerto de «--ui-port» ha de ser un número de 0 a 65535, no «{}»", *value)));
      }
      continue;
    }
    if (!value || value->empty()) return tl::unexpected(refusal("falta la carpeta de datos tras «--data-dir»"));
    // With "=" the value is plainly meant, so "--data-dir=-x" passes this check.
    if (equals == std::string_view::npos && value->starts_with('-')) {
      return tl::unexpected(refusal(fmt::format("falta la carpeta de datos tras «--data-dir»: «{}» es una opción", *value)));
    }
    auto folder = typed_data_folder(*value);
    if (!folder) return tl::unexpected(refusal(folder.error()));
    // Later folders are checked but not kept: "--data-dir a --data-dir b" yields a's, yet a
    // refused b would still stop the launch.
    if (!launch.data_dir) launch.data_dir = std::move(*folder);
  }
  return launch;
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

void on_second_instance(std::span<const std::string> args, const std::filesystem::path& working_folder,
                        const EmitEvent& emit) {
  if (auto invitation = invitation_file_of(args, working_folder)) emit("open-invitation", json_text(*invitation));
  if (auto link = find_deep_link_arg(args)) emit("open-deep-link", json_text(*link));
}

}  // namespace corvetail::app
