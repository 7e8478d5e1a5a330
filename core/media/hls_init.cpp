#include "core/media/hls_init.hpp"

#include "core/media/hls_segment.hpp"

namespace corvetail::core {

namespace {

// The ftyp of a file that has none: isom, minor version 0, compatible isom, iso6, mp41.
Bytes default_ftyp() {
  Bytes payload = to_bytes("isom");
  put_u32(payload, 0);
  append(payload, as_bytes("isomiso6mp41"));
  return make_box("ftyp", payload);
}

bool is_container(std::string_view type) {
  return type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts" || type == "udta" ||
         type == "mvex";
}

bool is_entry_table(std::string_view type) {
  return type == "stts" || type == "stsc" || type == "stss" || type == "ctts" || type == "stco" || type == "co64";
}

// Empties the sample tables among the children in [begin, end) of `moov`, descending into the
// containers. Only 32-bit size fields are read: the walk of a container ends at a child whose
// size field is below 8 (64-bit and to-the-end forms included) or that runs past the container.
void empty_tables(Bytes& moov, std::size_t begin, std::size_t end) {
  std::size_t at = begin;
  while (end >= at + 8) {
    const std::uint32_t size = load_u32(moov, at);
    if (size < 8 || size > end - at) return;
    const std::string_view type = as_text(ByteView(moov).subspan(at + 4, 4));
    if (is_container(type)) {
      empty_tables(moov, at + 8, at + size);
    } else if (type == "meta" && size >= 12) {
      empty_tables(moov, at + 12, at + size);
    } else if (is_entry_table(type) && size >= 16) {
      store_u32(moov.data() + at + 12, 0);
    } else if (type == "stsz" && size >= 20) {
      store_u32(moov.data() + at + 16, 0);
    }
    at += size;
  }
}

// Clears the duration of the first mvhd among the moov's direct children.
void clear_movie_duration(Bytes& moov) {
  std::size_t at = 8;
  while (moov.size() >= at + 8) {
    const std::uint32_t size = load_u32(moov, at);
    if (size < 8 || size > moov.size() - at) return;
    if (as_text(ByteView(moov).subspan(at + 4, 4)) == "mvhd") {
      const std::uint8_t version = size > 8 ? moov[at + 8] : 0;
      if (version == 1 && size >= 40) store_u64(moov.data() + at + 32, 0);
      if (version != 1 && size >= 28) store_u32(moov.data() + at + 24, 0);
      return;
    }
    at += size;
  }
}

Bytes movie_extends(const std::vector<Mp4Track>& tracks) {
  Bytes trexes;
  for (const Mp4Track& track : tracks) {
    Bytes trex;
    put_u32(trex, 0);  // version and flags
    put_u32(trex, track.track_id);
    put_u32(trex, 1);  // default sample description index
    put_u32(trex, 0);  // default sample duration
    put_u32(trex, 0);  // default sample size
    put_u32(trex, 0);  // default sample flags
    append(trexes, make_box("trex", trex));
  }
  return make_box("mvex", trexes);
}

}  // namespace

Result<Bytes> build_init_segment(ByteView file, const std::optional<BoxHeader>& ftyp, const BoxHeader& moov,
                                 const std::vector<Mp4Track>& tracks) {
  if (moov.header_length != 8) return fail(kMoov64BitText);
  const ByteView moov_bytes = box_bytes(file, moov);
  Bytes copy(moov_bytes.begin(), moov_bytes.end());
  empty_tables(copy, 8, copy.size());
  clear_movie_duration(copy);
  const Bytes mvex = movie_extends(tracks);
  if (copy.size() + mvex.size() > 0xFFFFFFFFu) return fail("moov too large for an init segment");
  store_u32(copy.data(), static_cast<std::uint32_t>(copy.size() + mvex.size()));

  Bytes init;
  if (ftyp) {
    append(init, box_bytes(file, *ftyp));
  } else {
    init = default_ftyp();
  }
  init.reserve(init.size() + copy.size() + mvex.size());
  append(init, copy);
  append(init, mvex);
  return init;
}

}  // namespace corvetail::core
