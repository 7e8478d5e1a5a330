/*
 * Finds the moov by hopping over top-level boxes, then takes one of two routes. With no mdat
 * before it, the file's head up to the end of the moov is parsed; otherwise ftyp and moov are read
 * separately and joined, and the init built from them must match the expected CID. Both public
 * entry points run the same steps and differ in the availability they pass, where the expected CID
 * comes from and how they report the outcome.
 */
#include "app/media_server/segments/mp4_layout_index.hpp"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <variant>

#include "app/media_server/segments/manifest_lines.hpp"
#include "app/media_server/segments/object_ranges.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_hls.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, so a position near the 64-bit limit sticks at the maximum instead of
  // wrapping to a small offset that would pass the range checks.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

LayoutFailed failed(std::string message) { return LayoutFailed{std::move(message), false}; }

// Where the top-level scan found the index.
struct IndexPlace {
  std::optional<PlainRange> ftyp;
  bool mdat_before = false;
  std::uint64_t index_start = 0, index_end = 0;
};

// Walks the top-level headers, one window of at most 16 bytes each, up to the moov.
std::variant<IndexPlace, NeedBytes, LayoutFailed> find_index(const ObjectFile& file, const ByteAvailability& available) {
  IndexPlace place;
  std::uint64_t position = 0;
  for (int headers = 0;; ++headers) {
    // Bounds the walk for a file made of many tiny boxes: after 32 headers without a moov it
    // fails.
    if (headers == kMaxTopLevelHeaders) return failed(fmt::format("sin moov en las primeras {} cajas", kMaxTopLevelHeaders));
    if (position >= available.total_size) {
      return failed(fmt::format("el archivo acaba en {} sin moov de nivel superior", available.total_size));
    }
    // Sixteen bytes hold a box's size and type plus the optional 64-bit size. Near the end the
    // window is clipped: at position 92 of 100 bytes it is [92, 100).
    const PlainRange window{position, std::min(saturating_add(position, 16), available.total_size)};
    // Only the first missing header can be named, since the next box's position depends on this
    // one's size. The caller may therefore get this answer several times before the moov is found.
    if (!available.covers(window)) return NeedBytes{.reason = NeedBytes::Reason::BoxHeader, .ranges = {window}};
    const auto bytes = file.read(window.first, window.second - window.first);
    if (!bytes) return failed(fmt::format("no se pudo leer la cabecera de caja en {}", position));
    const auto box = core::read_box_header(*bytes, position, available.total_size);
    if (!box) return failed(fmt::format("cabecera de caja ilegible: {}", box.error().message));
    if (box->is("ftyp") && !place.ftyp) place.ftyp = PlainRange{box->start, box->end()};
    if (box->is("mdat")) {
      // Size zero means the box runs to the end of the file, so no moov can follow and the walk
      // stops here.
      if (box->size_was_zero) {
        return failed(fmt::format("mdat hasta el final del archivo en {} sin moov por delante", box->start));
      }
      place.mdat_before = true;
    }
    if (box->is("moov")) {
      place.index_start = box->start;
      place.index_end = box->end();
      return place;
    }
    // Jumps over the box's content without reading it: after an ftyp at [0, 32) the next window is
    // [32, 48).
    position = box->end();
  }
}

LayoutOutcome front_index(const ObjectFile& file, const ByteAvailability& available, std::uint64_t index_end) {
  // The cap applies to the end offset, not to the moov's own size, because this route reads
  // everything from byte 0.
  if (index_end > kIndexReadCap) {
    return failed(fmt::format("el índice delante acaba en {}, más allá del tope de lectura", index_end));
  }
  if (!available.covers(0, index_end)) {
    return NeedBytes{.reason = NeedBytes::Reason::FrontIndex, .index_end = index_end, .ranges = {{0, index_end}}};
  }
  const auto head = file.read(0, index_end);
  if (!head) return failed(fmt::format("no se pudo leer la cabeza [0, {})", index_end));
  auto layout = core::parse_mp4_prefix(*head, available.total_size);
  if (!layout) return failed(fmt::format("layout con el índice delante no computable: {}", layout.error().message));
  return IndexAtFront{std::move(*layout)};
}

// The CID the publisher gave the init: over its sealed bytes when the video is sealed.
std::string init_cid_of(const Bytes& init, bool sealed) {
  // The computed CID must be formed as the publisher formed it. Convergent encryption gives the
  // same sealed bytes for the same init, so sealing it again here reproduces a comparable CID.
  return sealed ? core::media_cid(core::encrypt_convergent(init).sealed) : core::hls_piece_hash(init);
}

LayoutOutcome end_index(const ObjectFile& file, const ByteAvailability& available, const IndexPlace& place, bool sealed,
                        const std::function<std::optional<std::string>()>& expected_init_cid) {
  // A file without an ftyp counts as length 0, which makes the slices below start directly at the
  // moov.
  const std::uint64_t ftyp_length = place.ftyp ? place.ftyp->second - place.ftyp->first : 0;
  if (saturating_add(place.index_end - place.index_start, ftyp_length) > kIndexReadCap) {
    return failed(fmt::format("el índice al final en [{}, {}) pasa del tope de lectura", place.index_start, place.index_end));
  }
  std::vector<PlainRange> wanted;
  if (place.ftyp) wanted.push_back(*place.ftyp);
  wanted.emplace_back(place.index_start, place.index_end);
  // Asks only for the parts not yet on disk, while the front route asks for its whole range.
  if (auto missing = available.missing(wanted); !missing.empty()) {
    return NeedBytes{.reason = NeedBytes::Reason::EndIndex,
                     .index_start = place.index_start,
                     .index_end = place.index_end,
                     .ranges = std::move(missing)};
  }
  const auto bytes = file.read_ranges(wanted);
  if (!bytes) {
    return failed(fmt::format("no se pudo leer el ftyp y el índice en [{}, {})", place.index_start, place.index_end));
  }
  const ByteView all(*bytes);
  std::optional<core::BoxAt> ftyp;
  // The bytes are joined in the order of `wanted`, so ftyp must be pushed first. With a 32-byte
  // ftyp and a 4000-byte moov, `all` holds them at [0, 32) and [32, 4032), while each BoxAt keeps
  // the box's real file offset.
  if (place.ftyp) ftyp = core::BoxAt{place.ftyp->first, all.first(ftyp_length)};
  auto layout = core::hls_layout_from_boxes(ftyp, core::BoxAt{place.index_start, all.subspan(ftyp_length)},
                                           available.total_size);
  if (!layout) return failed(fmt::format("layout con el índice al final no computable: {}", layout.error().message));
  const auto init = core::hls_init_from_prefix(*layout, all);
  if (!init) return failed("el init del índice al final no se pudo montar");
  const std::string computed = init_cid_of(*init, sealed);
  // Asked for only now, once an init has been built, so a front index never costs a manifest
  // lookup. No expected CID is a failure, not a pass.
  const auto expected = expected_init_cid();
  if (!expected) return failed("sin manifiesto con el que validar el init del índice al final");
  if (computed != *expected) {
    // The true flag lets callers tell a CID mismatch from the other failures, which leave it
    // false.
    return LayoutFailed{fmt::format("el init montado del índice al final da CID {} y el manifiesto dice {}",
                                    utf8_first_chars(computed, 16), utf8_prefix(*expected, 16)),
                        true};
  }
  return IndexAtEnd{place.index_start, place.index_end, std::move(*layout)};
}

LayoutOutcome layout_of(const ObjectFile& file, const std::optional<std::string>& key, const ByteAvailability& available,
                        const std::function<std::optional<std::string>()>& expected_init_cid) {
  auto found = find_index(file, available);
  if (auto* need = std::get_if<NeedBytes>(&found)) return std::move(*need);
  if (auto* failure = std::get_if<LayoutFailed>(&found)) return std::move(*failure);
  const IndexPlace& place = std::get<IndexPlace>(found);
  // An mdat met before the moov decides the route; the mere position of the moov does not.
  if (!place.mdat_before) return front_index(file, available, place.index_end);
  return end_index(file, available, place, key.has_value(), expected_init_cid);
}

std::string ranges_text(const std::vector<PlainRange>& ranges) {
  std::string out = "[";
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    // Two ranges come out as "[(0, 16), (40, 56)]", and none as "[]".
    out += fmt::format("{}({}, {})", k == 0 ? "" : ", ", ranges[k].first, ranges[k].second);
  }
  return out + "]";
}

}  // namespace

LayoutOutcome compute_layout(const std::filesystem::path& path, const std::optional<std::string>& key,
                             const ByteAvailability& available, core::SqliteStore& store, std::string_view video_cid) {
  const auto file = ObjectFile::open(path, key);
  if (!file) return CannotOpen{};
  // The lambda holds references to the arguments, which is sound because it is called only while
  // layout_of runs. A failed read, no manifest and a manifest without an init line all give
  // nothing.
  return layout_of(*file, key, available, [&]() -> std::optional<std::string> {
    const auto manifest = core::get_hls_manifest(store, video_cid);
    if (!manifest || !*manifest) return std::nullopt;
    return manifest_init_cid(**manifest);
  });
}

Result<CompleteLayout> compute_layout_complete(const std::filesystem::path& path, const std::optional<std::string>& key,
                                               std::uint64_t length, const std::optional<std::string>& expected_init_cid) {
  const auto file = ObjectFile::open(path, key);
  if (!file) return fail("el archivo no se pudo abrir");
  // `length` must be the plaintext length, as it bounds the box walk and is passed to the layout
  // parser as the file's total size.
  LayoutOutcome outcome = layout_of(*file, key, whole_file_availability(length), [&] { return expected_init_cid; });
  if (auto* front = std::get_if<IndexAtFront>(&outcome)) return CompleteLayout{std::move(front->layout), false};
  if (auto* end = std::get_if<IndexAtEnd>(&outcome)) return CompleteLayout{std::move(end->layout), true};
  // Reached if the availability still reports a gap; the ranges go into the text because this
  // result has no field for them.
  if (auto* need = std::get_if<NeedBytes>(&outcome)) return fail("faltan bytes del índice en " + ranges_text(need->ranges));
  if (auto* failure = std::get_if<LayoutFailed>(&outcome)) return fail(failure->message);
  return fail("el archivo no se pudo abrir");
}

}  // namespace corvetail::app
