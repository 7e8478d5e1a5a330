#pragma once
// The own media objects published in this run, in the order they were published, each with
// whether its file was found on disk when it was registered (the presence record the backup
// work starts from). One mutex, held for one lookup or change; not stored.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvetail::app {

struct OwnBackupEntry {
  std::string cid;
  std::string mime;
  std::uint64_t size = 0;
  bool fresh = true;     ///< published in this run
  bool present = false;  ///< its file was found on disk
  bool operator==(const OwnBackupEntry&) const = default;
};

class OwnBackups {
 public:
  /// Appends the object unless its content id is listed; whether it was appended.
  bool add(const std::string& cid, const std::string& mime, std::uint64_t size);
  /// Records whether the object's file is on disk.
  void set_present(const std::string& cid, bool present);
  std::optional<OwnBackupEntry> find(const std::string& cid) const;
  std::vector<OwnBackupEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<OwnBackupEntry> entries_;
};

}  // namespace corvetail::app
