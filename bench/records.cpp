// Encode and decode of a media ChatMessage with every field filled, beside the code protoc
// generates for the same record (tests/data/proto/records.proto) with libprotobuf, run on the
// same record in the same run. The last lines give each of ours as a ratio of protoc's rate
// (above 1 = faster than the generated code), and whether both write the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "bench/summary.hpp"
#include "core/records/chat_message.hpp"
#include "records.pb.h"

namespace {

using corvetail::Bytes;
using Ours = corvetail::core::ChatMessage;
using Generated = ::ChatMessage;

// Built once and used as the single source: the encoded bytes and the generated class's copy both
// derive from this record, so a value changed here changes the input of all four benchmarks
// together.
Ours media_message() {
  Ours m;
  m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.group_id = "5d41402abc4b2a76b9719d911017c592";
  // The parentheses matter: this is 38 bytes of value 0x24, where braces would make a list of two
  // bytes.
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
  // Each pass adds one cid and one key, so the two lists stay equally long and index i pairs them.
  // The key's letter cycles through a to f: i = 7 gives 7 % 6 = 1, so 64 times 'b'.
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

// The same record in protoc's generated class.
Generated generated_message(const Ours& m) {
  Generated g;
  g.set_id(m.id);
  g.set_group_id(m.group_id);
  // Protobuf's C++ setters take byte fields as std::string, hence the copy through iterators here
  // and for the other Bytes members.
  g.set_sender_peer_id(std::string(m.sender_peer_id.begin(), m.sender_peer_id.end()));
  g.set_sender_name(m.sender_name);
  g.set_timestamp(m.timestamp);
  g.set_text(m.text);
  g.set_reply_to_id(m.reply_to_id);
  g.set_media_cid(m.media_cid);
  g.set_media_type(m.media_type);
  g.set_media_filename(m.media_filename);
  // The casts to unsigned keep the value only for numbers that are not negative, which holds for
  // those set in media_message.
  g.set_media_size(static_cast<std::uint64_t>(m.media_size));
  g.set_media_width(static_cast<std::uint32_t>(m.media_width));
  g.set_media_height(static_cast<std::uint32_t>(m.media_height));
  g.set_thumb_cid(m.thumb_cid);
  g.set_thumb_data(std::string(m.thumb_data.begin(), m.thumb_data.end()));
  g.set_hls_manifest(m.hls_manifest);
  g.set_hls_init_cid(m.hls_init_cid);
  // Repeated entries are written in the order they are added, so this loop has to follow our
  // list's order for the bytes to match. The order of the setters of different fields has no such
  // effect.
  for (const auto& cid : m.hls_segment_cids) g.add_hls_segment_cids(cid);
  g.set_reshare_of_msg_id(m.reshare_of_msg_id);
  g.set_media_enc(static_cast<std::uint32_t>(m.media_enc));
  g.set_media_key(m.media_key);
  g.set_hls_init_key(m.hls_init_key);
  for (const auto& key : m.hls_segment_keys) g.add_hls_segment_keys(key);
  g.set_enc_body(std::string(m.enc_body.begin(), m.enc_body.end()));
  g.set_thumb_key(m.thumb_key);
  g.set_seal(std::string(m.seal.begin(), m.seal.end()));
  g.set_wire_sender(std::string(m.wire_sender.begin(), m.wire_sender.end()));
  return g;
}

// These four are initialised in the order they stand, and each later one reads an earlier one, so
// they must not be reordered. Being built before main, they cost the timed loops nothing.
const Ours message = media_message();
const Bytes encoded = corvetail::core::encode_chat_message(message);
const Generated generated = generated_message(message);
// ParseFromString reads a std::string; with this copy both decoders get the same bytes, those of
// our encoder.
const std::string encoded_text(encoded.begin(), encoded.end());

// Call it after the timing loop, when iterations() is final. All four benchmarks count the length
// of our encoding as the bytes of one message.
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

void BM_ProtocEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(generated.SerializeAsString());
  set_rates(state);
}
BENCHMARK(BM_ProtocEncode);

void BM_ProtocDecode(benchmark::State& state) {
  for (auto _ : state) {
    // Declared inside the loop so that every pass starts from an empty message and pays for its
    // allocations; a reused object would keep its memory between parses.
    Generated decoded;
    benchmark::DoNotOptimize(decoded.ParseFromString(encoded_text));
    benchmark::ClobberMemory();
  }
  set_rates(state);
}
BENCHMARK(BM_ProtocDecode);

// Each of ours as a ratio of protoc's rate on the same record.
void ratio(const corvetail::bench::BenchTimes& times, const std::string& ours, const std::string& reference) {
  // A benchmark left out of the run, for instance by a filter flag, has no entry here, and its
  // comparison is then skipped.
  const auto a = times.find(ours);
  const auto b = times.find(reference);
  if (a == times.end() || b == times.end() || a->second <= 0) return;
  // Time per message is the inverse of rate, so the reference goes on top: 500 ns for ours against
  // 1500 ns gives 3.
  const double r = b->second / a->second;
  std::cout << "  " << ours << ": " << a->second << " ns, " << reference << ": " << b->second << " ns, ratio " << r
            << "x\n";
  char figures[80];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f ns", a->second, b->second);
  // substr(3) drops the "BM_" prefix, turning "BM_Encode" into "Encode"; a name shorter than three
  // characters would throw.
  corvetail::bench::summary_row("records", ours.substr(3) + " ChatMessage", reference.substr(3), r, figures);
}

}  // namespace

int main(int argc, char** argv) {
  return corvetail::bench::run_with_ratios(argc, argv, [](const corvetail::bench::BenchTimes& times) {
    std::cout << "ChatMessage of " << encoded.size() << " bytes; protoc's code writes "
              << (generated.SerializeAsString() == encoded_text ? "the same bytes" : "other bytes") << "\n";
    // These names must equal those of the registered functions, since the times are looked up by
    // them.
    ratio(times, "BM_Encode", "BM_ProtocEncode");
    ratio(times, "BM_Decode", "BM_ProtocDecode");
  });
}
