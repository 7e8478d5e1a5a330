#include "app/shell/window_module.hpp"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

namespace corvetail::app {
namespace {

std::filesystem::path module_path() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::path() : program.parent_path()) / kWindowModuleFileName;
}

}  // namespace

std::optional<tl::expected<void, std::string>> run_window_module(InterfaceStart& node) {
  // Kept loaded for the rest of the process: GTK cannot be unloaded once started.
  void* module = ::dlopen(module_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    spdlog::warn("[VENTANA] no se pudo cargar la ventana: {}", ::dlerror());
    return std::nullopt;
  }
  auto entry = reinterpret_cast<WindowEntry>(::dlsym(module, kWindowEntryName));
  if (entry == nullptr) {
    spdlog::warn("[VENTANA] el módulo de la ventana no tiene su entrada: {}", ::dlerror());
    return std::nullopt;
  }
  std::optional<tl::expected<void, std::string>> ran;
  entry(node, ran);
  return ran;
}

}  // namespace corvetail::app
