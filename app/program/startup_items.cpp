#include "app/program/startup_items.hpp"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <utility>

#include "app/program/launch_args.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::app {
namespace {

// Two paths or links; anything larger is no file of ours.
constexpr std::size_t kFileMax = 256 * 1024;

std::optional<std::string> text_field(const nlohmann::json& record, const char* name) {
  const auto field = record.find(name);
  if (field == record.end() || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

// What an earlier start kept in `file`; nothing when there is none. A file that does not open is
// removed: what it held cannot be shown, and it would be met again at every start.
LaunchItems kept_in(const std::filesystem::path& file, const core::DataProtection& protection) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return {};
  nlohmann::json record;
  if (auto sealed = core::read_small_file(file, kFileMax)) {
    if (auto opened = protection.unprotect(*sealed)) record = nlohmann::json::parse(opened->begin(), opened->end(), nullptr, false);
  }
  if (!record.is_object()) {
    spdlog::warn("[INIT] lo que esperaba a la cuenta no se puede leer ({}): se quita", file.filename().string());
    std::filesystem::remove(file, error);
    return {};
  }
  return {text_field(record, "invitation"), text_field(record, "link")};
}

}  // namespace

LaunchItems launch_items(std::span<const std::string> args, const std::filesystem::path& working_folder) {
  return {invitation_file_of(args, working_folder), find_deep_link_arg(args)};
}

void StartupItems::start(LaunchItems launch, std::filesystem::path file, const core::DataProtection& protection,
                         bool account_made) {
  std::lock_guard lock(mutex_);
  auto kept = kept_in(file, protection);
  keeping_ = !account_made || !kept.empty();
  items_ = {launch.invitation ? std::move(launch.invitation) : std::move(kept.invitation),
            launch.link ? std::move(launch.link) : std::move(kept.link)};
  file_ = std::move(file);
  protection_ = &protection;
  if (!account_made && !items_.empty()) {
    spdlog::info("[INIT] la invitación o el enlace de esta apertura espera a que se cree la cuenta");
  }
  keep_locked();
}

void StartupItems::hold(LaunchItems more) {
  std::lock_guard lock(mutex_);
  if (more.invitation) items_.invitation = std::move(more.invitation);
  if (more.link) items_.link = std::move(more.link);
  keeping_ = true;
  keep_locked();
}

std::optional<std::string> StartupItems::take_invitation() {
  std::lock_guard lock(mutex_);
  auto taken = std::exchange(items_.invitation, std::nullopt);
  if (taken) keep_locked();
  return taken;
}

std::optional<std::string> StartupItems::take_deep_link() {
  std::lock_guard lock(mutex_);
  auto taken = std::exchange(items_.link, std::nullopt);
  if (taken) keep_locked();
  return taken;
}

// Writes what is held to the file, or removes the file once nothing is; a failure leaves the
// items in memory, where this run still hands them to the page.
void StartupItems::keep_locked() {
  if (!keeping_ || file_.empty() || !protection_) return;
  std::error_code error;
  if (items_.empty()) {
    std::filesystem::remove(file_, error);
    if (error) spdlog::warn("[INIT] no se pudo quitar {}: {}", file_.filename().string(), error.message());
    return;
  }
  nlohmann::json record = nlohmann::json::object();
  if (items_.invitation) record["invitation"] = *items_.invitation;
  if (items_.link) record["link"] = *items_.link;
  const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto sealed = protection_->protect(as_bytes(text));
  auto written = sealed ? core::write_file_atomically(file_, *sealed) : Result<void>(tl::unexpected(sealed.error()));
  if (!written) spdlog::warn("[INIT] no se pudo guardar {}: {}", file_.filename().string(), written.error().message);
}

}  // namespace corvetail::app
