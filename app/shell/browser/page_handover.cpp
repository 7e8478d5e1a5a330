/*
 * Carries a secret per port from one start of the program to the next, in a sealed JSON file.
 * begin loads the records, puts this start's own at the front and saves them; shown and claim then
 * work on that front record under the mutex. The first claim creates the outgoing secret, and the
 * next begin on the port with a different launch key makes it the incoming one. keep takes no
 * lock: begin calls it before anyone else has the object, and claim while holding the mutex.
 */
#include "app/shell/browser/page_handover.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/platform/atomic_file.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kHandoverSealedMax = 16 * 1024;

SecretBytes random_secret() {
  SecretBytes bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return bytes;
}

// Only the key's SHA-256 goes into the record: enough to recognise the same key at a later start
// without storing the key. The digest takes 32 bytes, which SecretBytes must have room for.
SecretBytes key_id_of(const SecretBytes& launch_key) {
  SecretBytes id{};
  crypto_hash_sha256(id.data(), launch_key.data(), launch_key.size());
  return id;
}

std::optional<SecretBytes> secret_field(const nlohmann::json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || !found->is_string()) return std::nullopt;
  return secret_from_hex(found->get<std::string>());
}

// The records of a kept file, in their order; a record that does not read is left out.
std::vector<PageHandover::Record> records_of(std::string_view text) {
  std::vector<PageHandover::Record> records;
  const auto kept = nlohmann::json::parse(text, nullptr, false);
  if (!kept.is_object() || !kept.contains("ports") || !kept["ports"].is_array()) return records;
  for (const auto& entry : kept["ports"]) {
    if (!entry.is_object() || !entry.contains("port") || !entry["port"].is_number_unsigned()) continue;
    const auto port = entry["port"].get<std::uint64_t>();
    const auto key_id = secret_field(entry, "key");
    const auto ticket = secret_field(entry, "ticket");
    if (port == 0 || port > 65535 || !key_id || !ticket) continue;
    // Port, key and ticket are required, while "in" and "out" may be absent: a start nobody has
    // claimed has no "out".
    records.push_back({static_cast<std::uint16_t>(port), *key_id, *ticket, secret_field(entry, "in"),
                       secret_field(entry, "out")});
  }
  return records;
}

std::vector<PageHandover::Record> read_records(const std::filesystem::path& path, const core::DataProtection& protection) {
  auto sealed = core::read_small_file(path, kHandoverSealedMax);
  if (!sealed) return {};
  auto opened = protection.unprotect(*sealed);
  if (!opened) {
    // Sealed for another user or damaged: the records start again, and open pages meet the next
    // start by its printed address once.
    spdlog::warn("[VENTANA] el traspaso de la página guardado no se abre: se empieza de nuevo");
    return {};
  }
  auto records = records_of(as_text(*opened));
  // Wiped only after parsing, since records_of reads this buffer through a view.
  sodium_memzero(opened->data(), opened->size());
  return records;
}

}  // namespace

PageHandover::PageHandover(std::filesystem::path path, std::shared_ptr<const core::DataProtection> protection,
                           std::vector<Record> records)
    : path_(std::move(path)), protection_(std::move(protection)), records_(std::move(records)) {}

std::unique_ptr<PageHandover> PageHandover::begin(const std::filesystem::path& data_root,
                                                  std::shared_ptr<const core::DataProtection> protection,
                                                  std::uint16_t port, const SecretBytes& launch_key) {
  // Has to succeed before random_secret is used. Null is returned here and when the first save
  // fails, so a caller that gets an object knows its record was written.
  if (sodium_init() < 0) return nullptr;
  const auto path = data_root / kPageHandoverFile;
  auto records = read_records(path, *protection);
  const auto key_id = key_id_of(launch_key);
  const auto kept = std::find_if(records.begin(), records.end(), [port](const Record& r) { return r.port == port; });
  // The default for a port not seen before: a new ticket, nothing handed in and nothing claimed.
  Record record{port, key_id, random_secret(), std::nullopt, std::nullopt};
  if (kept != records.end()) {
    if (sodium_memcmp(kept->key_id.data(), key_id.data(), key_id.size()) == 0) {
      // Ticket, incoming and outgoing secrets all carry over, so a start that was already claimed
      // stays claimed.
      record = *kept;  // a restart with the same key: the same start for the page
    } else {
      // If start 1 was claimed with secret A, start 2 gets A as its incoming secret. If nobody
      // claims start 2, it has no outgoing one, and start 3 still receives A, so an unclaimed
      // start does not break the chain.
      record.handed_in = kept->out ? kept->out : kept->handed_in;
    }
    // Comes after the last read through kept, which the erase invalidates. Reinserting at the
    // front then keeps one record per port, the latest started first.
    records.erase(kept);
  }
  records.insert(records.begin(), record);
  // Cuts from the back, so the ports started longest ago are forgotten and this start's record
  // stays.
  if (records.size() > kHandoverPortsKept) records.resize(kHandoverPortsKept);
  std::unique_ptr<PageHandover> handover(new PageHandover(path, std::move(protection), std::move(records)));
  if (!handover->keep()) return nullptr;
  return handover;
}

StartHandover PageHandover::shown() const {
  // claim may be writing the same record from another thread, so both values are copied out under
  // the lock.
  std::lock_guard lock(mutex_);
  return {records_.front().ticket, records_.front().handed_in};
}

// The first call succeeds whatever with_ticket says. Later calls get the same secret again with
// the ticket and nothing without it, so repeating a claim never changes the secret.
std::optional<SecretBytes> PageHandover::claim(bool with_ticket) {
  std::lock_guard lock(mutex_);
  auto& record = records_.front();
  if (record.out) {
    if (!with_ticket) return std::nullopt;
    return record.out;
  }
  // The first claim takes the start. Kept at once: the next start proves this secret to the page
  // that holds it. Should keeping fail, that page still has this start, and meets the next one by
  // its printed address.
  record.out = random_secret();
  if (!keep()) spdlog::warn("[VENTANA] no se pudo guardar el traspaso de la página al siguiente arranque");
  return record.out;
}

// Writes every record, not just the front one, because the file is replaced whole.
bool PageHandover::keep() const {
  nlohmann::json ports = nlohmann::json::array();
  for (const auto& record : records_) {
    nlohmann::json entry{{"port", record.port}, {"key", hex_of(record.key_id)}, {"ticket", hex_of(record.ticket)}};
    // Left out when unset, so that reading the file back gives an empty optional again.
    if (record.handed_in) entry["in"] = hex_of(*record.handed_in);
    if (record.out) entry["out"] = hex_of(*record.out);
    ports.push_back(std::move(entry));
  }
  auto text = nlohmann::json{{"ports", std::move(ports)}}.dump();
  auto sealed = protection_->protect(as_bytes(text));
  // Holds tickets and secrets in hex, so it is wiped before either outcome of the sealing is
  // handled.
  sodium_memzero(text.data(), text.size());
  if (!sealed) {
    spdlog::warn("[VENTANA] no se pudo sellar el traspaso de la página: {}", sealed.error().message);
    return false;
  }
  if (auto written = core::write_file_atomically(path_, *sealed); !written) {
    spdlog::warn("[VENTANA] no se pudo guardar el traspaso de la página: {}", written.error().message);
    return false;
  }
  return true;
}

}  // namespace corvetail::app
