// The media server through curl and raw sockets: the heads byte for byte, sealed ranges against
// dd of the plaintext, a head in two writes, a hostile ".mime", and many clients at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/store/media_hls.hpp"
#include "tests/app/media_server/media_server_fixture.hpp"

namespace corvetail::app::testing {
namespace {

// Asks a live server, through curl and once over a raw socket, and compares the answer with what
// the test put on disk or in the store beforehand. Each test starts from the fixture's own folder,
// store, key and port, so an object is stored first and the CID that put_plain or put_sealed
// returns goes into the URL. Heads are compared whole where the order of lines and the absence of
// others matter, and by single lines elsewhere. Calls to curl() must run one after another,
// because each replaces the same curl.head and curl.body.
TEST_F(MediaServerTest, HeadsByteForByte) {
  const std::string object = patterned_bytes(1000, 1);
  const auto cid = put_plain(object, "image/png");
  // Only the last character differs: an 'a' becomes 'b', anything else becomes 'a'. The length
  // stays right, so a check of the length or of a prefix alone would let this key through.
  std::string wrong_key = key_;
  wrong_key.back() = wrong_key.back() == 'a' ? 'b' : 'a';
  const std::string wrong_base = "http://127.0.0.1:" + std::to_string(port_) + "/" + wrong_key;
  const std::string keyless = "http://127.0.0.1:" + std::to_string(port_);
  // 31536000 seconds are 365 days. A CID is the hash of the stored bytes, so a cached copy cannot
  // go stale under the same name.
  const std::string immutable = "Cache-Control: public, max-age=31536000, immutable\r\n";
  // Without the right key the 404 carries no Access-Control-Allow-Origin line; the 404 for an
  // unknown route after the right key does.
  const std::string no_key = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  // Expected only behind the right key. A POST with the wrong key gets the 404 above, which pins
  // the order: key first, then method.
  const std::string not_get = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
  // There is no ".mime" file beside a thumbnail, and these five bytes are no real picture: the row
  // below expects image/jpeg and a length of 5 all the same.
  write_text(folder_ / "thumbs" / cid, "jpeg!");
  // `arguments` goes into the shell command unquoted, so "-X POST" becomes two words; `url` is put
  // in single quotes. `head` and `body` are the complete expected answer, not a part of it.
  struct Case {
    std::string name, arguments, url, head, body;
  };
  // The object has 1000 bytes, so its last position is 999. For example 990-2000 is cut to
  // 990-999, which is 10 bytes, the same as object.substr(990).
  const Case cases[] = {
      {"no key", "", keyless + "/media/" + cid, no_key, ""},
      {"key alone", "", base(), no_key, ""},
      {"last key character wrong", "", wrong_base + "/media/" + cid, no_key, ""},
      {"POST with key", "-X POST", base() + "/media/" + cid, not_get, ""},
      {"POST without key", "-X POST", wrong_base + "/media/" + cid, no_key, ""},
      // curl -I writes the head as the body too.
      {"HEAD with key", "-I", base() + "/media/" + cid, not_get, not_get},
      {"HEAD without key", "-I", keyless + "/media/" + cid, no_key, no_key},
      {"bad CID", "", base() + "/media/" + cid + "g", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", ""},
      {"empty CID", "", base() + "/media/", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", ""},
      {"unknown route", "", base() + "/other/" + cid,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + origin_line() + "\r\n", ""},
      {"200", "", base() + "/media/" + cid + "?t=1",
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n" + origin_line() +
           "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object},
      {"206", "-r 990-2000", base() + "/media/" + cid,
       "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 10\r\nContent-Range: bytes "
       "990-999/1000\r\n" +
           origin_line() + "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object.substr(990)},
      // A start at or past the end is answered with the last byte, and a suffix range (like a
      // list of ranges) with the whole object: the forms the page's players are served with.
      {"206 past the end", "-r 5000-", base() + "/media/" + cid,
       "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 1\r\nContent-Range: bytes "
       "999-999/1000\r\n" +
           origin_line() + "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object.substr(999)},
      {"206 from the size on", "-r 1000-", base() + "/media/" + cid,
       "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 1\r\nContent-Range: bytes "
       "999-999/1000\r\n" +
           origin_line() + "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object.substr(999)},
      {"200 for a suffix range", "-r -100", base() + "/media/" + cid,
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n" + origin_line() +
           "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object},
      {"200 for a list of ranges", "-r 0-1,5-6", base() + "/media/" + cid,
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n" + origin_line() +
           "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object},
      // What RFC 9110 lets a server ignore is served whole: a last byte before the first, a
      // suffix longer than the object, a number past 64 bits. A last byte far past the end
      // (but within 64 bits) is cut to the object's.
      {"200 for a last byte before the first", "-r 20-10", base() + "/media/" + cid,
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n" + origin_line() +
           "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object},
      {"200 for a suffix beyond the start", "-r -5000", base() + "/media/" + cid,
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n" + origin_line() +
           "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object},
      {"200 for an end past 64 bits", "-r 0-99999999999999999999", base() + "/media/" + cid,
       "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1000\r\n" + origin_line() +
           "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object},
      {"206 for the largest end", "-r 998-18446744073709551615", base() + "/media/" + cid,
       "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 2\r\nContent-Range: bytes "
       "998-999/1000\r\n" +
           origin_line() + "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object.substr(998)},
      {"206 for the largest start", "-r 18446744073709551615-", base() + "/media/" + cid,
       "HTTP/1.1 206 Partial Content\r\nContent-Type: image/png\r\nContent-Length: 1\r\nContent-Range: bytes "
       "999-999/1000\r\n" +
           origin_line() + "Accept-Ranges: bytes\r\n" + immutable + "X-Content-Type-Options: nosniff\r\n\r\n",
       object.substr(999)},
      {"debug fetch", "", base() + "/debug/fetch/",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + origin_line() + "\r\n", ""},
      {"stored thumbnail", "", base() + "/thumb/" + cid,
       "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n" + origin_line() + immutable +
           "X-Content-Type-Options: nosniff\r\n\r\n",
       "jpeg!"},
  };
  for (const auto& c : cases) {
    // curl runs without -f, so a 404 or 405 still exits with 0 and passes the status check inside
    // curl().
    const auto answer = curl(c.arguments, c.url);
    EXPECT_EQ(answer.head, c.head) << c.name;
    EXPECT_EQ(answer.body, c.body) << c.name;
  }
}

TEST_F(MediaServerTest, MissingObjectIsRefusedAfterItsShortHold) {
  // 64 hex digits are a well-formed CID, so the answer is 404 and not the 400 of a bad one. The
  // wait must end within curl's 60 s, or curl() reports a failed exit.
  const auto answer = curl("", base() + "/media/" + std::string(64, 'e'));
  EXPECT_EQ(answer.head, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + origin_line() + "\r\n");
}

TEST_F(MediaServerTest, SealedRangeEqualsDdOfThePlaintext) {
  // The media folder holds only the sealed bytes, while the positions in a Range count plaintext
  // bytes.
  const std::string plain = patterned_bytes(200'000, 2);
  const auto cid = put_sealed(plain, "video/mp4");
  write_text(folder_ / "plain.bin", plain);
  const auto expected = folder_ / "expected.bin";
  // The two iflag words make dd count skip and count in bytes instead of blocks. Both ends of an
  // HTTP range are included, so 65000 bytes from 1000 on are 1000-65999.
  const auto [dd_output, dd_status] =
      run_command("dd if='" + (folder_ / "plain.bin").string() + "' of='" + expected.string() +
                  "' iflag=skip_bytes,count_bytes skip=1000 count=65000 status=none 2>&1");
  ASSERT_EQ(dd_status, 0) << dd_output;
  const auto ranged = curl("-r 1000-65999", base() + "/media/" + cid);
  EXPECT_NE(ranged.head.find("Content-Range: bytes 1000-65999/200000\r\n"), std::string::npos) << ranged.head;
  EXPECT_EQ(ranged.body, read_text(expected));
  const auto whole = curl("", base() + "/media/" + cid);
  EXPECT_NE(whole.head.find("Content-Length: 200000\r\n"), std::string::npos) << whole.head;
  // Compared inside EXPECT_TRUE so that a failure does not print 200,000 bytes twice.
  EXPECT_TRUE(whole.body == plain) << "the whole sealed object must come back as its plaintext, tag left out";
}

// A sealed object of its tag alone or less has no plaintext byte: asked whole or by any range
// it is not found, never a range that ends before it starts.
TEST_F(MediaServerTest, SealedObjectNoLongerThanItsTagIsNotFound) {
  for (const std::size_t length : {15, 16}) {
    // 15 % 2 is 1, so the 15-byte stub is all 'y' and the 16-byte one all 'x'.
    const std::string stub(length, static_cast<char>('x' + length % 2));
    const auto cid = put_plain(stub, "image/png");
    // The key's row in the store is what put_sealed adds beyond a plain object; here it marks a
    // stub that was never really sealed.
    ASSERT_TRUE(core::upsert_media_key(*store_, cid, std::string(88, 'a'), "", 1));
    // A plain object answers a start past its end with its last byte. Here there is no last byte
    // to fall back on, so each form must end in the same 404.
    for (const char* range : {"", "-r 0-", "-r 5-", "-r 0-0"}) {
      EXPECT_EQ(curl(range, base() + "/media/" + cid).head,
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + origin_line() + "\r\n")
          << length << " bytes " << range;
    }
  }
}

TEST_F(MediaServerTest, HostileMimeIsServedAsOctetStream) {
  // The line break goes into the ".mime" file as it stands. Copied into the head unchecked, it
  // would end the Content-Type line and add "X: y" as a header of its own.
  const auto cid = put_plain(patterned_bytes(100, 3), "text/html\r\nX: y");
  const auto answer = curl("", base() + "/media/" + cid);
  EXPECT_NE(answer.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << answer.head;
  EXPECT_EQ(answer.head.find("X: y"), std::string::npos) << answer.head;
  // With nosniff a browser keeps to the declared type and does not guess HTML from the bytes.
  EXPECT_NE(answer.head.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
}

// A head whose Range line comes in a second write is read to its blank line.
TEST_F(MediaServerTest, HeadSplitInTwoWrites) {
  const std::string object = patterned_bytes(5000, 4);
  const auto cid = put_plain(object, "image/png");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // With TCP_NODELAY the second small write is not held back until the first is acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Ends after a complete header line but without the blank line, so a reader that took any line
  // end for the end of the head would answer too early, and without the range.
  const std::string first = "GET /" + key_ + "/media/" + cid + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string second = "Range: bytes=10-19\r\n\r\n";
  ASSERT_EQ(::send(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
  // Nothing may be answered before the head is whole: the server is still waiting for it.
  pollfd readable{fd, POLLIN, 0};
  // poll gives 0 when 200 ms pass with nothing to read; an early answer or a close would make it
  // 1.
  EXPECT_EQ(::poll(&readable, 1, 200), 0);
  ASSERT_EQ(::send(fd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
  std::string answer;
  char chunk[4096];
  // Reads until the server closes. The request does not ask for that, so the test relies on the
  // server closing after its answer.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << answer.substr(0, 200);
  // Bytes 10-19 are ten bytes, substr(10, 10). The blank line in front proves that the body holds
  // nothing before them.
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + object.substr(10, 10)));
}

TEST_F(MediaServerTest, PlaylistOnlyWithPieceNames) {
  const std::string video(64, '1');
  const std::string playlist = "#EXTM3U\n#EXT-X-MAP:URI=\"init_" + std::string(64, 'a') +
                               ".mp4\"\n#EXTINF:4.0,\nseg_" + std::string(64, 'b') + ".m4s\n#EXT-X-ENDLIST\n";
  // No media file is stored for this video: the playlist is served from its row in the store
  // alone.
  ASSERT_TRUE(core::upsert_media_hls(*store_, video, playlist, std::string(64, 'a'), {std::string(64, 'b')}, 1));
  const auto served = curl("", base() + "/hls/" + video + "/playlist.m3u8");
  // Unlike the media objects, a playlist is sent with no-cache, so a cache must ask again before
  // reusing it.
  EXPECT_EQ(served.head, "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
                             std::to_string(playlist.size()) + "\r\n" + origin_line() +
                             "Cache-Control: no-cache\r\n\r\n");
  EXPECT_EQ(served.body, playlist);
  const std::string other(64, '2');
  // The store takes this row, yet its playlist names an address instead of a piece, so the refusal
  // happens when it is served.
  ASSERT_TRUE(core::upsert_media_hls(*store_, other, "#EXTM3U\n#EXTINF:4.0,\nhttp://elsewhere/a.ts\n", "", {}, 1));
  const std::string not_found = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + origin_line() + "\r\n";
  EXPECT_EQ(curl("", base() + "/hls/" + other + "/playlist.m3u8").head, not_found);
  EXPECT_EQ(curl("", base() + "/hls/" + video + "/x/playlist.m3u8").head, not_found);
  // Wrong twice over: the hash is not 64 characters long and a segment's name ends in .m4s.
  EXPECT_EQ(curl("", base() + "/hls/" + video + "/seg_abc.mp4").head, not_found);
}

// 600 clients at once, more than the 512 connections served together: every one is answered.
TEST_F(MediaServerTest, SixHundredParallelClients) {
  const std::string object = patterned_bytes(300'000, 5);
  const auto cid = put_plain(object, "video/mp4");
  constexpr int kClients = 600;
  constexpr int kPerCurl = 300;  // curl's own limit of parallel transfers
  std::string commands;
  // 600 / 300 gives two curl processes. kClients must stay a multiple of kPerCurl, since a
  // remainder would be dropped here and missed in the final count.
  for (int group = 0; group < kClients / kPerCurl; ++group) {
    std::string config;
    for (int i = 0; i < kPerCurl; ++i) {
      // Numbers run on across the groups: group 1 starts at client-300, so no two transfers share
      // a file and the last loop finds them all.
      const auto out = folder_ / ("client-" + std::to_string(group * kPerCurl + i));
      config += "url = \"" + base() + "/media/" + cid + "\"\noutput = \"" + out.string() + "\"\n";
    }
    const auto config_path = folder_ / ("curl-" + std::to_string(group) + ".conf");
    write_text(config_path, config);
    // --parallel-immediate opens new connections at once instead of waiting to reuse one, and the
    // closing '&' lets both groups overlap.
    commands += "curl -s --no-progress-meter --max-time 120 --parallel --parallel-immediate --parallel-max " + std::to_string(kPerCurl) +
                " -K '" + config_path.string() + "' & ";
  }
  // The raised limit holds for this shell and its curls, not for the server in the test process. A
  // bare wait returns 0 whatever the curls returned, so a failed transfer shows only in the count
  // below.
  const auto [output, status] = run_command("ulimit -n 4096; " + commands + "wait");
  ASSERT_EQ(status, 0) << output;
  int complete = 0;
  for (int i = 0; i < kClients; ++i) {
    // A file that is missing, cut short or mixed up differs from the object and is not counted.
    if (read_text(folder_ / ("client-" + std::to_string(i))) == object) ++complete;
  }
  EXPECT_EQ(complete, kClients);
}

}  // namespace
}  // namespace corvetail::app::testing
