// A page of 50 message views (the answer of a message page, the commonest large answer) written
// by our JSON writer, beside nlohmann-json's dump() of the same page already held as an
// ordered_json value. Both produce the same text, which is checked before timing; the last line
// gives dump()'s time as a multiple of ours (aim: >= 1.5).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/records/message_info.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"

namespace {

using corvetail::app::MessageInfo;

// The index decides which optional parts a view carries, so the page mixes light and heavy
// messages: of 50, 25 have media, 9 of those also have HLS data, and 10 are replies.
MessageInfo message_view(int index) {
  MessageInfo m;
  // The number stays at 12 digits for every index of the page, so all ids have the same length.
  m.id = "0f8fad5b-d9cb-469f-a165-" + std::to_string(708677289500 + index);
  m.group_id = "5d41402abc4b2a76b9719d911017c592";
  // The quotes inside the second name make the writers escape, and the accented letter in the
  // first is multi-byte UTF-8.
  m.sender_name = index % 3 == 0 ? "Ana María" : "Jorge \"el de la bici\"";
  m.sender_peer_id = "12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm";
  // Holds two-, three- and four-byte UTF-8 characters and a newline to escape; dump() by default
  // leaves UTF-8 unescaped, so our writer must do the same to match.
  m.text = "¿Quedamos mañana a las 10? Llevo la cámara 📷\nY el trípode, que el año pasado se nos olvidó.";
  m.timestamp = 1'700'000'000 + index * 37;
  m.time_str = "10:42";
  m.is_own = index % 4 == 0;
  m.media_available = true;
  if (index % 2 == 0) {
    m.media_cid = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    m.media_type = index % 6 == 0 ? "video/mp4" : "image/jpeg";
    m.media_filename = "IMG_" + std::to_string(2000 + index) + ".jpg";
    m.media_size = 3'482'112 + static_cast<std::uint64_t>(index);
    m.media_width = 4032;
    m.media_height = 3024;
    m.media_on_disk = true;
    m.media_start_ready = true;
    m.thumb_cid = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
    // 2,402 characters with nothing to escape, in 25 views: about 60,000 bytes of the page are
    // plain runs like this one.
    m.thumb_data_b64 = std::string(2400, 'Q') + "==";
  }
  // A multiple of 6 is also even, so HLS data appears only on views whose media is a video.
  if (index % 6 == 0) {
    m.hls_manifest = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MAP:URI=\"init.mp4\"\n";
    m.hls_init_cid = "2c26b46b68ffc68ff99b453c1d30413413422d706483bfa0f98a5e886266e7ae";
    // 63 letters and one digit make 64 characters, the length of the other content ids; this holds
    // while s stays below 10.
    for (int s = 0; s < 8; ++s) m.hls_segment_cids.push_back(std::string(63, 'a') + std::to_string(s));
  }
  if (index % 5 == 0) m.reply_to_id = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  return m;
}

// ordered_json keeps keys in the order they are assigned, and page_bytes compares the texts byte
// for byte. A field added to or moved in the writer therefore has to be added or moved here in the
// same place.
nlohmann::ordered_json as_nlohmann(const MessageInfo& m) {
  nlohmann::ordered_json j;
  j["id"] = m.id;
  j["group_id"] = m.group_id;
  j["sender_name"] = m.sender_name;
  j["sender_peer_id"] = m.sender_peer_id;
  j["text"] = m.text;
  j["timestamp"] = m.timestamp;
  j["time_str"] = m.time_str;
  j["is_own"] = m.is_own;
  j["media_cid"] = m.media_cid;
  j["media_type"] = m.media_type;
  j["media_filename"] = m.media_filename;
  j["media_size"] = m.media_size;
  j["media_width"] = m.media_width;
  j["media_height"] = m.media_height;
  j["media_available"] = m.media_available;
  j["media_on_disk"] = m.media_on_disk;
  j["media_start_ready"] = m.media_start_ready;
  j["thumb_cid"] = m.thumb_cid;
  // From here on a key is left out when its value is empty, while those above are always written.
  // View 1, for instance, has a media_cid key but no thumb_data_b64.
  if (!m.thumb_data_b64.empty()) j["thumb_data_b64"] = m.thumb_data_b64;
  if (!m.hls_manifest.empty()) j["hls_manifest"] = m.hls_manifest;
  if (!m.hls_init_cid.empty()) j["hls_init_cid"] = m.hls_init_cid;
  if (!m.hls_segment_cids.empty()) j["hls_segment_cids"] = m.hls_segment_cids;
  if (!m.reply_to_id.empty()) j["reply_to_id"] = m.reply_to_id;
  if (!m.reshare_of_msg_id.empty()) j["reshare_of_msg_id"] = m.reshare_of_msg_id;
  return j;
}

std::vector<MessageInfo> make_page() {
  std::vector<MessageInfo> page;
  for (int i = 0; i < 50; ++i) page.push_back(message_view(i));
  return page;
}

// page, page_value and page_bytes are initialized in the order they stand in this file, and each
// reads those before it, so they must not be reordered.
const std::vector<MessageInfo> page = make_page();
// Built once before main(), so the timed loop pays for dump() alone and not for filling the value.
const nlohmann::ordered_json page_value = [] {
  auto array = nlohmann::ordered_json::array();
  for (const auto& m : page) array.push_back(as_nlohmann(m));
  return array;
}();
// Runs before main(), so a mismatch aborts before any benchmark starts. As the texts are equal,
// this one size serves for the throughput of both benchmarks.
const std::size_t page_bytes = [] {
  const std::string ours = corvetail::app::to_json(page);
  if (ours != page_value.dump()) {
    std::cerr << "the two writers disagree on the page; the comparison would be unfair\n";
    std::abort();
  }
  return ours.size();
}();

void BM_OurWriter(benchmark::State& state) {
  // Each iteration builds and frees a whole new string, as the dump() loop does, so both sides pay
  // for their allocations.
  for (auto _ : state) benchmark::DoNotOptimize(corvetail::app::to_json(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes));
}
BENCHMARK(BM_OurWriter);

void BM_NlohmannDump(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(page_value.dump());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes));
}
BENCHMARK(BM_NlohmannDump);

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto ours = times.find("BM_OurWriter");
    const auto reference = times.find("BM_NlohmannDump");
    // A benchmark filter can leave either one out; then there is no ratio to print. The check on
    // our time also keeps the division from a zero.
    if (ours == times.end() || reference == times.end() || ours->second <= 0) return;
    std::cout << "Page of 50 message views (" << page_bytes << " bytes): nlohmann-json dump() time / our writer time = "
              << reference->second / ours->second << "x (aim: >= 1.5)\n";
    // Above 1 our writer is faster: 30 us for dump() against 10 us for ours gives 3.
    corvetail::bench::summary_row("json", "page of 50 message views", "nlohmann dump()", reference->second / ours->second);
  });
}
