#include "app/startup/lethe_space.hpp"

#include <system_error>

#include "app/startup/startup_settings.hpp"
#include "core/media/lethe_roots.hpp"
#include "core/store/lethe_fragments.hpp"

namespace corvetail::app {
namespace {

class StoredLetheSpace final : public core::LetheQuotaSources {
 public:
  StoredLetheSpace(core::SqliteStorePtr store, std::filesystem::path account)
      : store_(std::move(store)), account_(std::move(account)) {}

  std::uint64_t capacity_bytes() const override {
    return static_cast<std::uint64_t>(read_lethe_capacity_gb(*store_)) << 30;
  }

  // The root may not exist yet: the nearest folder that does stands on the same volume.
  std::uint64_t free_bytes() const override {
    std::error_code error;
    for (auto folder = core::lethe_dir(account_); !folder.empty(); folder = folder.parent_path()) {
      if (std::filesystem::exists(folder, error)) {
        const auto space = std::filesystem::space(folder, error);
        return error ? 0 : space.available;
      }
      if (folder == folder.parent_path()) break;
    }
    return 0;
  }

 private:
  core::SqliteStorePtr store_;
  std::filesystem::path account_;
};

}  // namespace

std::shared_ptr<core::LetheQuota> make_lethe_quota(core::SqliteStorePtr store, const std::filesystem::path& account) {
  auto usage = core::get_lethe_usage(*store);
  auto quota = core::LetheQuota::make(std::make_shared<StoredLetheSpace>(store, account), 0);
  if (usage && usage->total_size > 0) quota->set_recorded_usage(static_cast<std::uint64_t>(usage->total_size));
  return quota;
}

}  // namespace corvetail::app
