#pragma once
// A fragment leaves the disk whole: its file and its ".mime" side file, under every Lethe root
// it may lie in (the configured ones and the default one, since a move between them may have
// stopped half-way). Removal errors are ignored; the files simply stay.
#include <filesystem>
#include <string_view>

namespace corvetail::app::downloads {

void remove_lethe_fragment_files(const std::filesystem::path& data_folder, std::string_view cid);

}  // namespace corvetail::app::downloads
