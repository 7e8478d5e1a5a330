/*
 * Guards the node lists with a text check before reading or rewriting them, so that a file which
 * fails the check lists nothing and is left untouched.
 */
#include "app/commands/network/node_list_file.hpp"

#include <spdlog/spdlog.h>

#include <fstream>
#include <iterator>

#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

/// A missing file counts as readable (and empty).
bool readable_as_text(const std::filesystem::path& file) {
  std::error_code error;
  // Only a lookup that succeeds and finds nothing counts as missing; when the lookup itself fails,
  // opening the file decides.
  if (!std::filesystem::exists(file, error) && !error) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && is_utf8(bytes);
}

}  // namespace

std::vector<std::string> read_node_list(const std::filesystem::path& file) {
  if (!readable_as_text(file)) return {};
  return read_list_file(file);
}

bool edit_node_list(const std::filesystem::path& file, const std::function<bool(std::vector<std::string>&)>& change) {
  bool readable = true;
  update_node_list(file, [&](std::vector<std::string>& entries) {
    // Checked inside the update's callback, under the same lock as the rewrite, so no other locked
    // edit can slip in between. When it fails, `change` is never called and false stops the write.
    readable = readable_as_text(file);
    return readable && change(entries);
  });
  if (!readable) spdlog::warn("[NODES] {} no se puede leer como texto: se deja como está", file.filename().string());
  return readable;
}

}  // namespace corvetail::app
