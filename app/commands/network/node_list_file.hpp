#pragma once
// The two node lists the user looks after from Ajustes, "bootstrap_nodes.txt" and
// "nerve_nodes.txt" in the account folder, as the commands read and rewrite them: entries are
// trimmed non-empty lines compared as exact texts, and a rewrite puts them back joined by one
// line feed, with none after the last. Other tasks rewrite the same files; every rewrite here
// runs under the file's own lock (node_files.hpp), so concurrent edits never lose an entry.
// A file that exists but cannot be read as UTF-8 text is never replaced on the strength of
// that failed read. Blocking file work.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvetail::app {

/// The entries in file order; a missing file, or one that cannot be read as text, lists none.
std::vector<std::string> read_node_list(const std::filesystem::path& file);

/// Lets `change` edit the entries and writes them back when it answers true. False, with a
/// warning, when the file could not be read as text (it is left as it is); write errors are
/// dropped, the lists being hints.
bool edit_node_list(const std::filesystem::path& file, const std::function<bool(std::vector<std::string>&)>& change);

}  // namespace corvetail::app
