/*
 * Turns one stored video file into an HLS playlist with its pieces, in a single pass that keeps no
 * state between calls. regenerate_hls reads the file, opens it if the store has a key record,
 * plans the cut on the plain bytes and hands the plan to one of two packers. A failure to read,
 * open or plan ends the call with a warning and no package.
 */
#include "app/swarm_task/media_v1/regenerate_hls.hpp"

#include <spdlog/spdlog.h>

#include <fstream>

#include "app/media_server/segments/whole_video_segments.hpp"
#include "app/program/log_text.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/hls_plan.hpp"
#include "core/store/media_keys.hpp"

namespace corvetail::app::swarm_task {
namespace {

// The size is checked before the buffer is allocated, so a file past the cap costs no memory. A
// file that cannot be opened, or that shrinks after the size was taken, ends as a short read.
tl::expected<Bytes, std::string> read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return tl::unexpected(error.message());
  if (size > kWholeVideoReadCap) return tl::unexpected(fmt::format("{} bytes, past the whole-video cap", size));
  std::ifstream in(path, std::ios::binary);
  Bytes bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return tl::unexpected(std::string("short read"));
  }
  return bytes;
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would never end; the callers here pass names with a
// fixed prefix.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Each piece sealed as its publisher sealed it; the playlist then names the sealed ids.
RegeneratedHls sealed_package(core::HlsPlan plan) {
  RegeneratedHls out{std::move(plan.playlist), {}};
  auto sealed_init = core::encrypt_convergent(plan.init).sealed;
  // The id is taken from the sealed bytes, so it must be computed before they are moved into the
  // package. The segments below keep the same order.
  out.package.key = core::media_cid(sealed_init);
  out.package.bytes = std::move(sealed_init);
  replace_all(out.playlist, fmt::format("init_{}.mp4", plan.init_hash), fmt::format("init_{}.mp4", out.package.key));
  for (std::size_t i = 0; i < plan.segments.size(); ++i) {
    auto sealed = core::encrypt_convergent(plan.segments[i].bytes).sealed;
    out.package.piece_keys.push_back(core::media_cid(sealed));
    out.package.pieces.push_back(std::move(sealed));
    if (i < plan.segment_hashes.size()) {
      // When two segments share a hash, the first pass renames both playlist entries and the
      // second finds nothing left to replace.
      replace_all(out.playlist, fmt::format("seg_{}.m4s", plan.segment_hashes[i]),
                  fmt::format("seg_{}.m4s", out.package.piece_keys.back()));
    }
  }
  return out;
}

// The playlist stays as planned, because the pieces keep the plan's own hashes as their keys.
RegeneratedHls plain_package(core::HlsPlan plan) {
  RegeneratedHls out{std::move(plan.playlist), {std::move(plan.init_hash), std::move(plan.init), {}, {}}};
  out.package.piece_keys = std::move(plan.segment_hashes);
  for (auto& segment : plan.segments) out.package.pieces.push_back(std::move(segment.bytes));
  return out;
}

}  // namespace

std::optional<RegeneratedHls> regenerate_hls(core::SqliteStore& store, const std::string& cid,
                                             const std::filesystem::path& path) {
  const auto short_cid = truncate_utf8(cid, 16);
  auto file = read_file(path);
  if (!file) {
    spdlog::warn("[HLS-REGEN] read failed for {}: {}", short_cid, file.error());
    return std::nullopt;
  }
  auto key = core::get_media_key(store, cid);  // a lookup error counts as no record
  // The lookup can fail or succeed without finding a row; both become an empty record here, and
  // the file's bytes then go to the planner as they are.
  const std::optional<core::MediaKeyRow> record = key && *key ? **key : std::optional<core::MediaKeyRow>();
  if (record) {
    auto plain = core::decrypt_convergent(*file, record->key_hex);
    if (!plain) {
      spdlog::warn("[HLS-REGEN] no se pudo abrir {} ({}): sin regeneración", short_cid, core::to_string(plain.error()));
      return std::nullopt;
    }
    *file = std::move(*plain);
  }
  auto plan = core::build_hls_plan(*file);
  if (!plan) {
    spdlog::warn("[HLS-REGEN] segment_video failed for {}: {}", short_cid, plan.error().message);
    return std::nullopt;
  }
  // A key record alone does not lead to sealed pieces: with scheme 0 the file was opened with its
  // key, yet its pieces are packed plain.
  if (record && record->scheme != 0) return sealed_package(std::move(*plan));
  return plain_package(std::move(*plan));
}

}  // namespace corvetail::app::swarm_task
