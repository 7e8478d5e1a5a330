// A video fetched on demand between two real programs on loopback, as the viewer asks for it:
// A sends a 64 MiB H.264/AAC video (made here by ffmpeg) to a group B has joined, and B's
// program, asked for it by the interface's command, fetches it from A.
//   BM_OnDemandFetch: B's `set_media_attention` and `fetch_media_on_demand` (origin "user"), as the
//                     viewer sends them when it opens the video, until B's program announces
//                     "media-ready" for the object; B's copy is thrown away between iterations
//                     (its thumbnail and HLS pieces, fetched by B when the message came, stay).
//   BM_TcpCopy:       the reference, in the same run: A's stored object over one plain TCP
//                     connection on loopback, read from disk and written to a file.
//   BM_SeekToMiddle:  the same fetch, and at once a seek to the object's middle; time until
//                     B's media server has served the playlist's middle segment whole.
// The last lines give the fetch's bytes per second as a ratio of the copy's (aim: 0.4 or more)
// and the seek's time.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_listener.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/real_program.hpp"
#include "bench/summary.hpp"

namespace {

using namespace corvetail::bench;

// ---- the two programs, the group and the video, made once for the whole run ------------------

/// The largest file under `root`: A's video among its thumbnails and HLS pieces.
fs::path largest_file(const fs::path& root) {
  fs::path largest;
  std::uintmax_t size = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.file_size() > size) {
      size = entry.file_size();
      largest = entry.path();
    }
  }
  return largest;
}

/// The lines of a program's log that say why a download failed its content check.
std::string content_check_failures(const fs::path& log) {
  std::ifstream in(log);
  std::string found;
  for (std::string line; std::getline(in, line);) {
    if (line.find("CID mismatch") != std::string::npos) found += line.substr(line.find("[MEDIA")) + "; ";
  }
  return found;
}

struct Setup {
  fs::path work;
  std::optional<Program> a, b;
  std::string group, cid, author, media_base;
  std::vector<std::string> pieces;  // the message's thumbnail and HLS pieces
  fs::path stored;  // A's sealed object
  std::uint64_t size = 0;
  std::string middle_segment;
  std::uint64_t middle_offset = 0;

  Setup() {
    std::string pattern = (fs::temp_directory_path() / "corvetail-bench-fetch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no scratch folder");
    work = pattern;
    leftovers().work = work;
    const fs::path video = work / "travesia.mp4";
    // Noise keeps the encoder near its bit rate: 60 s at 8.9 Mbit/s is about 64 MiB.
    run_or_give_up("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 -t 60 "
                   "-vf noise=alls=20:allf=t -c:v libx264 -preset ultrafast -b:v 8900k -maxrate 8900k -bufsize 4M -g 50 "
                   "-pix_fmt yuv420p -c:a aac -shortest " + video.string());
    a.emplace(work / "a", "A");
    b.emplace(work / "b", "B");
    for (auto* node : {&*a, &*b}) {
      node->call_when_started("acknowledge_seed_phrase", json::object());
      node->call_when_started("set_display_name", {{"name", node == &*a ? "Ana" : "Beto"}});
    }
    // B keeps to what it is asked for: nothing fetched ahead of the measurement.
    b->call_when_started("set_prefetch_enabled", {{"enabled", false}});
    connect_b_to_a();
    join_group();
    send_video(video);
    fs::remove(video);  // A holds its own copy now; the disk is not the bench's alone
    locate_middle_segment();
  }

  ~Setup() {
    a.reset();
    b.reset();
    fs::remove_all(work);
  }

  // B dials A's TCP listeners until A is among B's peers. The program dials no loopback address,
  // so the run needs the one-machine LAN of tests/isolated_network.sh --lan (10.77.0.1, whose
  // traffic between two programs of this machine still goes over loopback).
  void connect_b_to_a() {
    const auto info = a->call_when_started("get_node_info", json::object());
    const std::string peer = info.value("peer_id", "");
    static const std::regex tcp(R"(^/ip4/([0-9.]+)/tcp/(\d+)$)");
    std::vector<std::string> targets;
    for (const auto& listener : info.value("listeners", json::array())) {
      std::smatch match;
      const std::string text = listener.is_string() ? listener.get<std::string>() : "";
      if (!std::regex_match(text, match, tcp)) continue;
      const auto target = match[1].str() + ":" + match[2].str();
      if (match[1] != "127.0.0.1") targets.push_back(target);
    }
    for (const auto& target : targets) {
      b->call_when_started("connect_to_node", {{"address", target}});
      const auto limit = Clock::now() + std::chrono::seconds(15);
      while (Clock::now() < limit) {
        if (b->call("get_peers").dump().find(peer) != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::cout << "B did not reach A at " << target << "\n";
    }
    give_up("B reached A at none of its TCP listeners off loopback (run through tests/isolated_network.sh --lan): " + info.dump());
  }

  void join_group() {
    const auto created = a->call_when_started("create_new_group", {{"name", "Travesías"}, {"description", ""}, {"tags", json::array()}});
    group = created.value("id", "");
    if (group.empty()) give_up("A's group has no id: " + created.dump());
    const auto invitation =
        a->call_when_started("export_invitation", {{"groupIds", {group}}, {"destPath", nullptr}, {"copyToClipboard", true}});
    const std::string content = invitation.value("content", "");
    if (content.empty()) give_up("A's invitation is empty: " + invitation.dump());
    // The invitation is a link or the text of an invitation file, as a person would paste it.
    const bool link = content.starts_with("corvetail://");
    const auto joined = link ? b->call_when_started("accept_deep_link_invitation", {{"url", content}, {"groupIds", {group}}})
                             : b->call_when_started("accept_invitation_content", {{"content", content}, {"groupIds", {group}}});
    // A group not yet known is shelved by the acceptance, then entered, as the page does.
    if (!joined.is_array() || joined.empty() || !joined[0].value("error", "").empty()) give_up("B's acceptance: " + joined.dump());
    if (joined[0].value("shelved", false)) {
      const auto entered = b->call_when_started("join_saved_invitation", {{"groupId", group}});
      if (!entered.value("error", "").empty()) give_up("B could not enter the group: " + entered.dump());
    }
    b->call_when_started("switch_group", {{"groupId", group}});
  }

  void send_video(const fs::path& video) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    const auto sent = a->call_when_started(
        "send_media_file", {{"groupId", group}, {"filePath", a->upload(video)}, {"mimeType", "video/mp4"}, {"batchTs", now.count()}});
    cid = sent.value("media_cid", "");
    author = sent.value("sender_peer_id", "");
    if (cid.empty()) give_up("A's send answered " + sent.dump().substr(0, 400));
    stored = largest_file(work / "a" / "media");
    if (stored.empty()) give_up("A's stored object " + cid + " is not in its media folder");
    size = fs::file_size(stored);
    const auto limit = Clock::now() + kStepLimit;
    for (;;) {
      const auto messages = b->call("get_messages", {{"groupId", group}, {"limit", 50}});
      if (messages.is_array()) {
        for (const auto& message : messages) {
          if (message.value("media_cid", "") == cid) return note_pieces(message);
        }
      }
      if (Clock::now() > limit) {
        give_up("A's video message never reached B (B's peers " + b->call("get_peers").dump() + ", its messages " +
                messages.dump().substr(0, 300) + ")");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  void note_pieces(const json& message) {
    for (const char* field : {"thumb_cid", "hls_init_cid"}) {
      if (const std::string piece = message.value(field, ""); !piece.empty()) pieces.push_back(piece);
    }
    for (const auto& segment : message.value("hls_segment_cids", json::array())) pieces.push_back(segment.get<std::string>());
  }

  /// The pieces the message announced beside the video that B does not hold.
  std::vector<std::string> missing_pieces() {
    const auto sources = b->call("get_media_sources", {{"cids", pieces}});
    std::vector<std::string> missing;
    for (const auto& piece : pieces) {
      if (!sources.is_object() || !sources.value(piece, json::object()).value("in_disk", false)) missing.push_back(piece);
    }
    return missing;
  }

  /// As the player does for the pieces it shows. A piece A had still to cut from its video when
  /// B first asked was answered "not found" (A's answer does not wait for the cut) and parked
  /// by B; a person's own request lifts the park.
  void ask_for(const std::vector<std::string>& missing) {
    for (const auto& piece : missing) {
      b->call("fetch_media_on_demand", {{"cid", piece}, {"groupId", group}, {"author", author}, {"origin", "user"}});
    }
  }

  // The playlist B's media server gives for the video, and the segment in its middle.
  void locate_middle_segment() {
    const auto base = b->call_when_started("get_media_server_base", json::object());
    if (!base.is_string()) give_up("B has no media server: " + base.dump());
    static const std::regex origin(R"(^http://(?:127\.0\.0\.1|localhost):(\d+)(/.*)$)");
    std::smatch match;
    const std::string text = base.get<std::string>();
    if (!std::regex_match(text, match, origin)) give_up("B's media server is at " + text);
    media_port = static_cast<std::uint16_t>(std::stoi(match[1]));
    media_base = match[2];
    const auto playlist = http(media_port, "GET", media_base + "/hls/" + cid + "/playlist.m3u8", "", "");
    if (playlist.status != 200) give_up("B's media server answers " + std::to_string(playlist.status) + " for the playlist");
    std::vector<std::string> segments;
    std::istringstream lines(playlist.body);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') segments.push_back(line);
    }
    if (segments.size() < 3) give_up("B's playlist lists " + std::to_string(segments.size()) + " segments");
    middle_segment = segments[segments.size() / 2];
    middle_offset = size / 2;
  }

  /// Whether B's scheduler lists the object as running or as a partial download.
  bool listed_on_b() {
    const auto overview = b->call("get_downloads_overview");
    for (const char* list : {"active", "partials"}) {
      for (const auto& entry : overview.value(list, json::array())) {
        if (entry.value("cid", "") == cid) return true;
      }
    }
    return false;
  }

  /// Whether B's download of the object ended with "media-ready" (false: it ended without).
  /// The event is awaited, not polled for: the fetch's time ends when B announces it. The list
  /// of downloads is looked at between waits only to tell a download that ended without it.
  bool settled_ready(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
      if (b->wait_ready(cid, std::chrono::milliseconds(100))) return true;
      if (!listed_on_b()) return b->wait_ready(cid, std::chrono::seconds(1));
      if (Clock::now() > until) give_up("B's download of the video did not end in time");
    }
  }

  /// B without the object. Whatever download of it runs ends first (the one B starts by itself
  /// when the message arrives included): a download is never thrown away mid-way here, as a
  /// cancel sent then also ends the next fetch of the same object.
  void forget_on_b() {
    if (!settled_ready(std::chrono::seconds(600))) std::cout << "B's own download of the video ended without media-ready\n";
    // B takes in the rest of what the message announced (thumbnail, HLS pieces) by itself too,
    // as any received message: a viewer opens the video once that is done, not while B still
    // fetches its pieces over the same connection. Deleting the group's media keeps them.
    const auto pieces_limit = Clock::now() + kStepLimit;
    auto next_ask = Clock::now() + std::chrono::seconds(5);
    for (auto missing = missing_pieces(); !missing.empty(); missing = missing_pieces()) {
      if (Clock::now() > pieces_limit) {
        give_up("B never fetched " + std::to_string(missing.size()) + " of the pieces the video's message announced");
      }
      if (Clock::now() > next_ask) {
        ask_for(missing);
        next_ask = Clock::now() + std::chrono::seconds(5);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The viewer closes while the video is whole, so it is not left as an abandoned one.
    b->call("set_media_attention", {{"cid", nullptr}});
    b->call("delete_group_media", {{"groupId", group}});
    const auto limit = Clock::now() + kStepLimit;
    while (listed_on_b()) {
      if (Clock::now() > limit) give_up("B still lists the video after deleting the group's media");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    b->forget_ready(cid);
    const auto left = largest_file(work / "b" / "media");
    if (!left.empty() && fs::file_size(left) == size) give_up("B still holds " + left.string() + " after deleting the group's media");
  }

  void skip_unfetched(benchmark::State& state) {
    const auto why = "the fetch ended without media-ready: " + content_check_failures(work / "b" / "corvetail.log");
    state.SkipWithError(why.c_str());
  }

  /// As the viewer opens a video that is not here: its attention first, then the fetch.
  void fetch_on_demand() {
    b->call("set_media_attention", {{"cid", cid}});
    const auto answer = b->call("fetch_media_on_demand", {{"cid", cid}, {"groupId", group}, {"author", author}, {"origin", "user"}});
    if (answer.is_object() && answer.contains("refused")) give_up("fetch_media_on_demand refused: " + answer["refused"].dump());
    // The answer comes before the download is listed (it is, once the source told its size):
    // until then an unlisted object is a download not yet begun, not one that ended.
    const auto limit = Clock::now() + kStepLimit;
    while (!b->wait_ready(cid, std::chrono::milliseconds(10)) && !listed_on_b()) {
      if (Clock::now() > limit) give_up("B never listed the download fetch_media_on_demand started");
    }
  }

  std::uint16_t media_port = 0;
};

std::unique_ptr<Setup> made;

Setup& setup() {
  if (!made) made = std::make_unique<Setup>();
  return *made;
}

void BM_OnDemandFetch(benchmark::State& state) {
  auto& nodes = setup();
  for (auto _ : state) {
    state.PauseTiming();
    nodes.forget_on_b();
    state.ResumeTiming();
    nodes.fetch_on_demand();
    if (!nodes.settled_ready(std::chrono::seconds(600))) return nodes.skip_unfetched(state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * nodes.size));
}
BENCHMARK(BM_OnDemandFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TcpCopy(benchmark::State& state) {
  auto& nodes = setup();
  corvetail::bench::LoopbackListener listener;
  const fs::path copy = nodes.work / "tcp-copy";
  constexpr std::size_t kBlock = 2 * 1024 * 1024;
  std::vector<char> buffer(kBlock);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    std::thread sender([&] {
      const int fd = listener.accept();
      std::ifstream in(nodes.stored, std::ios::binary);
      std::vector<char> block(kBlock);
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        send_all(fd, std::string(block.data(), static_cast<std::size_t>(in.gcount())));
      }
      ::close(fd);
    });
    const int fd = listener.connect();
    std::ofstream out(copy, std::ios::binary);
    for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) out.write(buffer.data(), n);
    ::close(fd);
    out.close();
    sender.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * nodes.size));
}
BENCHMARK(BM_TcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SeekToMiddle(benchmark::State& state) {
  auto& nodes = setup();
  for (auto _ : state) {
    state.PauseTiming();
    nodes.forget_on_b();
    state.ResumeTiming();
    nodes.fetch_on_demand();
    nodes.b->call("seek_media_download", {{"cid", nodes.cid}, {"byteOffset", nodes.middle_offset}});
    const auto served = http(nodes.media_port, "GET", nodes.media_base + "/hls/" + nodes.cid + "/" + nodes.middle_segment, "", "");
    if (served.status != 200 || served.body.empty()) {
      return state.SkipWithError(("the middle segment answered " + std::to_string(served.status)).c_str());
    }
    state.PauseTiming();
    const bool whole = nodes.settled_ready(std::chrono::seconds(600));
    state.ResumeTiming();
    if (!whole) return nodes.skip_unfetched(state);
  }
}
BENCHMARK(BM_SeekToMiddle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void print_ratio(const corvetail::bench::BenchTimes& times) {
  const auto fetch = times.find("BM_OnDemandFetch/iterations:3/real_time");
  const auto copy = times.find("BM_TcpCopy/iterations:3/real_time");
  const auto seek = times.find("BM_SeekToMiddle/iterations:3/real_time");
  if (fetch == times.end() || copy == times.end() || fetch->second <= 0) return;
  const double mib = static_cast<double>(setup().size) / (1024.0 * 1024.0);
  std::cout << mib << " MiB video fetched on demand (aim: 0.4 or more):\n"
            << "  fetch " << fetch->second << " ms (" << mib / (fetch->second / 1000.0) << " MiB/s) against a TCP copy's "
            << copy->second << " ms (" << mib / (copy->second / 1000.0) << " MiB/s), ratio " << copy->second / fetch->second
            << "x\n";
  if (seek != times.end()) std::cout << "  seek to the middle until its segment is served: " << seek->second << " ms\n";
  char figures[200];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f MiB/s; seek to middle served in %.0f ms", mib / (fetch->second / 1000.0),
                mib / (copy->second / 1000.0), seek != times.end() ? seek->second : -1.0);
  corvetail::bench::summary_row("media_fetch", "64 MiB video on demand, A to B", "TcpCopy", copy->second / fetch->second, figures);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = corvetail::bench::run_with_ratios(argc, argv, print_ratio);
  made.reset();  // the programs stopped and the scratch folder gone
  return status;
}
