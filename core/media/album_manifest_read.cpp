/*
 * Reads manifest JSON field by field, testing each value's type before taking it, since nlohmann's
 * get throws on a mismatch. parse_album_json settles the required fields first, then hands the
 * file list to read_album_manifest_files and the tree to read_manifest_tree, whose folders are
 * read recursively.
 */
#include "core/media/album_manifest_read.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "core/util/media_names.hpp"

namespace corvetail::core {
namespace {

// Entries that are not strings, or that is_safe_media_name refuses, are dropped; the rest keep
// their order and duplicates. A missing or non-array "files" gives an empty list.
std::vector<std::string> content_ids(const nlohmann::json& object) {
  std::vector<std::string> out;
  const auto files = object.find("files");
  if (files == object.end() || !files->is_array()) return out;
  for (const auto& item : *files) {
    if (item.is_string() && is_safe_media_name(item.get_ref<const std::string&>())) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<ManifestFolder> folders_of(const nlohmann::json& object) {
  std::vector<ManifestFolder> out;
  const auto folders = object.find("folders");
  if (folders == object.end() || !folders->is_array()) return out;
  for (const auto& item : *folders) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    if (id == item.end() || !id->is_string()) continue;
    const auto name = item.find("name");
    out.push_back({id->get<std::string>(), name != item.end() && name->is_string() ? name->get<std::string>() : "Carpeta",
                   content_ids(item), folders_of(item)});
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> signed_integer(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // nlohmann keeps a parsed non-negative integer as unsigned, and 9223372036854775808 would turn
  // negative in the conversion below.
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

ManifestTree read_manifest_tree(const nlohmann::json& tree) {
  if (!tree.is_object()) return {};
  return {content_ids(tree), folders_of(tree)};
}

std::optional<ParsedManifest> parse_album_json(std::string_view text) {
  // The false turns parse exceptions off; a syntax error gives a discarded value instead.
  const auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
  // A missing or non-integer "fmt" counts as 1, so a manifest with "fmt": "2" is accepted but its
  // tree is ignored below.
  const auto format = signed_integer(manifest, "fmt").value_or(1);
  if (format != 1 && format != 2) return std::nullopt;
  const auto name = manifest.find("name");
  if (name == manifest.end() || !name->is_string()) return std::nullopt;
  const auto v = signed_integer(manifest, "v");
  if (!v) return std::nullopt;
  ParsedManifest out;
  out.name = name->get<std::string>();
  out.v = *v;
  out.ts = signed_integer(manifest, "ts").value_or(0);
  if (const auto files = manifest.find("files"); files != manifest.end()) out.files = read_album_manifest_files(*files);
  if (const auto tree = manifest.find("tree"); format == 2 && tree != manifest.end() && tree->is_object()) {
    out.tree = read_manifest_tree(*tree);
  }
  return out;
}

}  // namespace corvetail::core
