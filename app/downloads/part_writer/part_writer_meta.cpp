#include "app/downloads/part_writer/part_writer_meta.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/media/object_names.hpp"

namespace corvetail::app::downloads {

PartialMeta live_meta_to_partial_meta(const LivePartialMeta& live) {
  return PartialMeta{live.total_size, live.mime_type,   live.bytes_received, core::bitmap_to_hex(live.written),
                     live.chunk_size, live.start_ranges, live.head_only};
}

std::string encode_part_writer_meta(const PartWriter& writer) {
  std::string text;
  text.reserve(128);
  write_partial_meta(live_meta_to_partial_meta(writer.live_meta()), text);
  return text;
}

Result<void> save_part_writer_meta(const std::filesystem::path& meta_path, const std::string& text) {
  auto file = PartFile::open(meta_path);
  if (!file) return tl::unexpected(file.error());
  if (::ftruncate(file->descriptor(), 0) != 0) return fail(std::strerror(errno));
  return file->write_at(0, as_bytes(text));
}

}  // namespace corvetail::app::downloads
