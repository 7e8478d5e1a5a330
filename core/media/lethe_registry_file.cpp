/*
 * Turns registry entries into JSON text and back, and keeps that text on disk. Loading reads the
 * bytes up to a cap, parses them strictly, builds each entry through EntryReader and then prunes
 * the stale ones; saving renders the entries and replaces the file in one step. Errors travel
 * upwards as Result values: load_lethe_registry logs them and answers with an empty registry,
 * while save_lethe_registry hands them to its caller. The functions share no state, so the
 * registry passes between them by value or reference.
 */
#include "core/media/lethe_registry_file.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/invitation/strict_json.hpp"
#include "core/platform/atomic_file.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;
using Kind = StrictJson::Kind;

// Far above any real registry; a corrupt file cannot make the read exhaust memory.
constexpr std::size_t kRegistryFileCap = 64u << 20;

/// The members of one entry object, each key at most once.
class EntryReader {
 public:
  // Refuses repeated keys up front, so that find can stop at its first match. The reader keeps
  // only a pointer to the value, so the parsed document must outlive it.
  static Result<EntryReader> of(const StrictJson& value) {
    if (value.kind != Kind::Object) return fail("entry is not an object");
    std::set<std::string> seen;
    for (const auto& member : value.members) {
      if (!seen.insert(member.key).second) return fail("duplicate key `" + member.key + "`");
    }
    return EntryReader(value);
  }

  // Null means that the key is absent; a key holding JSON null still gives a pointer, to a value
  // of kind Null. Keys that nobody asks for are not reported, so extra fields in an entry are
  // ignored.
  const StrictJson* find(std::string_view key) const {
    for (const auto& member : value_->members) {
      if (member.key == key) return &member.value;
    }
    return nullptr;
  }

  // On success the pointer is never null, so callers dereference it without a check of their own.
  Result<const StrictJson*> required(std::string_view key, Kind kind) const {
    const auto* found = find(key);
    if (!found) return fail("missing field `" + std::string(key) + "`");
    if (found->kind != kind) return fail("wrong type for `" + std::string(key) + "`");
    return found;
  }

  // Parses the number's text as an unsigned decimal, so a sign, a fraction or an exponent is
  // refused instead of rounded. For an 8-bit field 255 is taken and 256 refused; 1.5 is refused
  // because parsing stops at the point, before the end of the text.
  template <class Int>
  Result<Int> integer(std::string_view key) const {
    auto found = required(key, Kind::Number);
    if (!found) return tl::unexpected(found.error());
    const auto& text = (*found)->text;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Covers three cases: no digits or more than 64 bits, characters left over, and a value too
    // large for Int. The last must be ruled out before the cast below, which would otherwise drop
    // the high bits.
    if (error != std::errc() || end != text.data() + text.size() || value > std::numeric_limits<Int>::max()) {
      return fail("`" + std::string(key) + "` out of range: " + text);
    }
    return static_cast<Int>(value);
  }

  Result<std::vector<std::string>> texts(std::string_view key) const {
    auto found = required(key, Kind::Array);
    if (!found) return tl::unexpected(found.error());
    std::vector<std::string> out;
    for (const auto& item : (*found)->items) {
      if (item.kind != Kind::String) return fail("`" + std::string(key) + "` holds a non-string");
      out.push_back(item.text);
    }
    return out;
  }

 private:
  explicit EntryReader(const StrictJson& value) : value_(&value) {}
  const StrictJson* value_;
};

/// A text, or an object whose single key names the value and holds null.
Result<LetheReachability> read_reachability(const StrictJson* value) {
  // A missing field is accepted as Unknown, but one that is present and unreadable fails the
  // entry.
  if (!value) return LetheReachability::Unknown;
  const std::string* name = nullptr;
  if (value->kind == Kind::String) name = &value->text;
  // {"abc": null} gives the name "abc"; a second key or a value other than null leaves `name`
  // unset and ends in the error below.
  if (value->kind == Kind::Object && value->members.size() == 1 && value->members[0].value.kind == Kind::Null) {
    name = &value->members[0].key;
  }
  if (!name) return fail("unreadable `reachability`");
  auto reachability = reachability_from_text(*name);
  if (!reachability) return fail("unknown reachability `" + *name + "`");
  return *reachability;
}

/// The value of `result` into `out`; false (with the error kept) when it failed.
template <class T>
bool take(Result<T> result, T& out, std::optional<Error>& error) {
  // On failure `out` keeps the value it had.
  if (!result) {
    error = std::move(result.error());
    return false;
  }
  out = std::move(*result);
  return true;
}

Result<LethePeer> read_entry(const StrictJson& value) {
  auto reader = EntryReader::of(value);
  if (!reader) return tl::unexpected(reader.error());
  auto peer_text = reader->required("peer_id", Kind::String);
  if (!peer_text) return tl::unexpected(peer_text.error());
  auto peer_id = p2p::PeerId::from_str((*peer_text)->text);
  if (!peer_id) return fail("invalid `peer_id`: " + peer_id.error().to_string());
  // The values go by position, so they must stay in step with the order LethePeer takes them in.
  // Only the peer id is final here; the reads below fill in the rest.
  LethePeer peer{*peer_id, {}, 0, 0, 0, {}, 0, LetheReachability::Unknown};
  std::optional<Error> error;
  // The && chain stops at the first field that fails, so later fields are not read and `error`
  // holds that field's message whenever `read` is false.
  const bool read = take(reader->texts("shard_prefixes"), peer.shard_prefixes, error) &&
                    take(reader->integer<std::uint8_t>("shard_bits"), peer.shard_bits, error) &&
                    take(reader->integer<std::uint32_t>("capacity_gb"), peer.capacity_gb, error) &&
                    take(reader->integer<std::uint32_t>("used_gb"), peer.used_gb, error) &&
                    take(reader->texts("multiaddrs"), peer.multiaddrs, error) &&
                    take(reader->integer<std::uint64_t>("last_seen"), peer.last_seen, error) &&
                    take(read_reachability(reader->find("reachability")), peer.reachability, error);
  if (!read) return tl::unexpected(*error);
  return peer;
}

}  // namespace

// ordered_json keeps the keys in the order they are set here. The names must match those
// read_entry asks for: a renamed key would make the saved file fail to load, except
// `reachability`, which would silently come back as Unknown.
std::string lethe_registry_json(const std::vector<LethePeer>& entries) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& entry : entries) {
    nlohmann::ordered_json object;
    object["peer_id"] = entry.peer_id.to_base58();
    object["shard_prefixes"] = entry.shard_prefixes;
    object["shard_bits"] = entry.shard_bits;
    object["capacity_gb"] = entry.capacity_gb;
    object["used_gb"] = entry.used_gb;
    object["multiaddrs"] = entry.multiaddrs;
    object["last_seen"] = entry.last_seen;
    object["reachability"] = std::string(reachability_text(entry.reachability));
    array.push_back(std::move(object));
  }
  // Indent -1 gives a single line. The replace handler writes U+FFFD for invalid UTF-8, where the
  // default one would throw, so a bad byte in an address cannot stop a save.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<LethePeer>> parse_lethe_registry_json(std::string_view text) {
  auto document = parse_strict_json(text);
  if (!document) return tl::unexpected(document.error());
  if (document->kind != Kind::Array) return fail("the registry is not an array");
  std::vector<LethePeer> entries;
  for (const auto& item : document->items) {
    auto entry = read_entry(item);
    // entries.size() counts the entries accepted so far, which is the zero-based position of the
    // failing one: after two good entries the third is reported as "entry 2".
    if (!entry) return fail("entry " + std::to_string(entries.size()) + ": " + entry.error().message);
    entries.push_back(std::move(*entry));
  }
  return entries;
}

LetheRegistry load_lethe_registry(const fs::path& path, std::uint64_t now) {
  std::error_code missing;
  // Returns without a warning only when the file is known to be absent, as on a first run. If the
  // check itself fails, `missing` is set and the read goes ahead and reports its own error.
  if (!fs::exists(path, missing) && !missing) return {};
  auto bytes = read_small_file(path, kRegistryFileCap);
  if (!bytes) {
    spdlog::warn("[LETHE] no pude leer registry de {}: {}", path.string(), bytes.error().message);
    return {};
  }
  auto entries = parse_lethe_registry_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!entries) {
    spdlog::warn("[LETHE] JSON corrupto en {} ({}), arranco con registry vacío", path.string(),
                 entries.error().message);
    return {};
  }
  // Counted before the entries are moved away, since the log line needs it: 10 read and 7 kept
  // means 3 dropped.
  const auto read = entries->size();
  auto fresh = prune_lethe_registry(LetheRegistry(std::move(*entries)), now);
  if (!fresh.entries().empty()) {
    spdlog::info("[LETHE] Registry hidratado de disco: {} entries vivas ({} descartadas por TTL)",
                 fresh.entries().size(), read - fresh.entries().size());
  }
  return fresh;
}

Result<void> save_lethe_registry(const fs::path& path, const std::vector<LethePeer>& entries) {
  const auto text = lethe_registry_json(entries);
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    // A folder that already exists makes create_directories return false but leaves `error` clear,
    // so `error` is tested and not the return value.
    if (error) return fail("no se pudo crear la carpeta " + path.parent_path().string() + ": " + error.message());
  }
  auto temp = path;
  // Swaps the last extension, so lethe_registry.json gets lethe_registry.json.tmp in the same
  // folder, which keeps the final rename within one directory.
  temp.replace_extension(".json.tmp");
  return write_file_atomically(path, as_bytes(text), temp);
}

}  // namespace corvetail::core
