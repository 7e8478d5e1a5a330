#include "app/state/media/granted_paths.hpp"

namespace corvetail::app {
namespace {

// A relative path would follow the process's working folder, which the shell never hands out.
std::filesystem::path normal_form(const std::filesystem::path& path) {
  if (!path.is_absolute()) return {};
  return path.lexically_normal();
}

}  // namespace

void GrantedPaths::grant(const std::filesystem::path& path) {
  auto normal = normal_form(path);
  if (normal.empty()) return;
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(normal));
}

void GrantedPaths::revoke(const std::filesystem::path& path) {
  const auto normal = normal_form(path);
  std::lock_guard lock(mutex_);
  paths_.erase(normal);
}

bool GrantedPaths::is_granted(const std::filesystem::path& path) const {
  const auto normal = normal_form(path);
  if (normal.empty()) return false;
  std::lock_guard lock(mutex_);
  return paths_.contains(normal);
}

}  // namespace corvetail::app
