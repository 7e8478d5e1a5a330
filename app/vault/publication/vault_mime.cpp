/*
 * Cuts the extension from the name, lowers it and looks it up in a fixed table; the file's content
 * is never read.
 */
#include "app/vault/publication/vault_mime.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace corvetail::app {

std::string vault_mime_for_name(std::string_view file_name) {
  // The array's size has to match its entries: a smaller list would leave empty pairs at the end,
  // and a name ending in "." would then match one and get an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTable{{
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},      {"png", "image/png"},
      {"gif", "image/gif"},        {"bmp", "image/bmp"},        {"webp", "image/webp"},
      {"mp4", "video/mp4"},        {"m4v", "video/x-m4v"},      {"mov", "video/quicktime"},
      {"avi", "video/x-msvideo"},  {"mkv", "video/x-matroska"}, {"webm", "video/webm"},
      {"3gp", "video/3gpp"},
  }};
  // "clip.final.MP4" gives "MP4", then "mp4" and "video/mp4"; a file called just "png" counts as
  // an image; "name." gives an empty extension and the fallback type.
  const auto dot = file_name.rfind('.');
  std::string extension(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (const auto& [name, mime] : kTable) {
    if (name == extension) return std::string(mime);
  }
  return "application/octet-stream";
}

}  // namespace corvetail::app
