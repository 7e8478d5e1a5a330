// Encode and decode of a media ChatMessage with every field filled, beside a
// plain memcpy of its encoded bytes; the last lines give each codec time as a
// multiple of the memcpy time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "core/records/chat_message.hpp"

namespace {

using corvetail::Bytes;
using corvetail::core::ChatMessage;

ChatMessage media_message() {
  ChatMessage m;
  m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.group_id = "5d41402abc4b2a76b9719d911017c592";
  m.sender_peer_id = Bytes(38, 0x24);
  m.sender_name = "Ana María";
  m.timestamp = 1'700'000'000;
  m.text = "Mirad el vídeo de ayer, con sonido 🎬";
  m.reply_to_id = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  m.media_cid = "bafkreigh2akiscaildcqabsyg3dfr6chu3fgpregiymsck7e7aqa4s52zy";
  m.media_type = "video/mp4";
  m.media_filename = "ayer.mp4";
  m.media_size = 48'213'775;
  m.media_width = 1920;
  m.media_height = 1080;
  m.thumb_cid = "bafkreib3bqjd2w4cgtr6vgfbybtv2d5jg5ffhgwxgt4dn5tbgxjvyrgu3a";
  m.thumb_data = Bytes(4096, 0xA5);
  m.hls_manifest = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  m.hls_init_cid = "bafkreif7yjvx3qhz6yhg2k6xq7uv2n4qj3sl7ffkzqzwk3kq6ja5a3hx4e";
  for (int i = 0; i < 16; ++i) {
    m.hls_segment_cids.push_back("bafkreisegment" + std::to_string(i) + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    m.hls_segment_keys.push_back(std::string(64, 'a' + i % 6));
  }
  m.reshare_of_msg_id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  m.media_enc = 2;
  m.media_key = std::string(64, 'f');
  m.hls_init_key = std::string(64, 'e');
  m.enc_body = Bytes(512, 0x3C);
  m.thumb_key = std::string(64, 'd');
  m.seal = Bytes(140, 0x5E);
  m.wire_sender = Bytes(38, 0x25);
  return m;
}

const ChatMessage message = media_message();
const Bytes encoded = corvetail::core::encode_chat_message(message);

void set_rates(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvetail::core::encode_chat_message(message));
  set_rates(state);
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvetail::core::decode_chat_message(encoded));
  set_rates(state);
}
BENCHMARK(BM_Decode);

void BM_Memcpy(benchmark::State& state) {
  for (auto _ : state) {
    Bytes copy(encoded.size());
    std::memcpy(copy.data(), encoded.data(), encoded.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  set_rates(state);
}
BENCHMARK(BM_Memcpy);

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    const auto memcpy_time = times.find("BM_Memcpy");
    if (memcpy_time == times.end() || memcpy_time->second <= 0) return;
    std::cout << "ChatMessage of " << encoded.size() << " bytes, time relative to memcpy (incl. allocation):\n";
    for (const auto& [name, time] : times) {
      if (name != "BM_Memcpy") std::cout << "  " << name << ": " << time / memcpy_time->second << "x\n";
    }
  });
}
