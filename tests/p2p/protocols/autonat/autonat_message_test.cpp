#include "p2p/protocols/autonat/autonat_message.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvetail::p2p::autonat {
namespace {

// The published AutoNAT v1 schema, for protoc's independent encoding.
constexpr const char* kSchema = R"(syntax = "proto2";
message Message {
  enum MessageType { DIAL = 0; DIAL_RESPONSE = 1; }
  enum ResponseStatus { OK = 0; E_DIAL_ERROR = 100; E_DIAL_REFUSED = 101; E_BAD_REQUEST = 200; E_INTERNAL_ERROR = 300; }
  message PeerInfo { optional bytes id = 1; repeated bytes addrs = 2; }
  message Dial { optional PeerInfo peer = 1; }
  message DialResponse { optional ResponseStatus status = 1; optional string statusText = 2; optional bytes addr = 3; }
  optional MessageType type = 1;
  optional Dial dial = 2;
  optional DialResponse dialResponse = 3;
}
)";

std::string escaped(ByteView value) {
  std::ostringstream out;
  out << '"';
  for (auto byte : value) out << '\\' << char('0' + (byte >> 6)) << char('0' + ((byte >> 3) & 7)) << char('0' + (byte & 7));
  out << '"';
  return out.str();
}

class ProtocFolder {
 public:
  ProtocFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("autonat-protoc-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::create_directories(path_);
    std::ofstream(path_ / "autonat.proto") << kSchema;
  }
  ~ProtocFolder() { std::filesystem::remove_all(path_); }

  // protoc's encoding of the text-format record.
  Bytes encode(const std::string& text) {
    std::ofstream(path_ / "in.txt") << text;
    const std::string command = "cd '" + path_.string() + "' && protoc --encode=Message autonat.proto < in.txt > out.bin";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path_ / "out.bin", std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  static int& counter() {
    static int value = 0;
    return value;
  }
  std::filesystem::path path_;
};

bool has_protoc() { return std::system("command -v protoc >/dev/null 2>&1") == 0; }

TEST(AutonatMessage, SameBytesAsProtoc) {
  ASSERT_TRUE(has_protoc()) << "protoc is not installed (scripts/install-deps)";
  ProtocFolder protoc;
  const PeerId peer = PeerId::random();
  const DialRequest request{peer, {addr("/ip4/192.0.2.1/tcp/4001"), addr("/ip6/::1/udp/9/quic-v1")}};
  const Bytes request_bytes = protoc.encode("type: DIAL\ndial { peer { id: " + escaped(peer.to_bytes()) +
                                            "\n addrs: " + escaped(request.addresses[0].bytes()) +
                                            "\n addrs: " + escaped(request.addresses[1].bytes()) + " } }\n");
  EXPECT_EQ(encode_dial_request(request), request_bytes);
  EXPECT_EQ(decode_dial_request(request_bytes), request);

  const DialResponse ok{addr("/ip4/192.0.2.1/tcp/4001"), std::nullopt};
  const Bytes ok_bytes =
      protoc.encode("type: DIAL_RESPONSE\ndialResponse { status: OK addr: " + escaped(ok.result->bytes()) + " }\n");
  EXPECT_EQ(encode_dial_response(ok), ok_bytes);
  EXPECT_EQ(decode_dial_response(ok_bytes), ok);

  const DialResponse refused{tl::unexpected(ProbeResponseError::DialRefused), "not-attempted no addresses"};
  const Bytes refused_bytes = protoc.encode(
      "type: DIAL_RESPONSE\ndialResponse { status: E_DIAL_REFUSED statusText: \"not-attempted no addresses\" }\n");
  EXPECT_EQ(encode_dial_response(refused), refused_bytes);
  EXPECT_EQ(decode_dial_response(refused_bytes), refused);
}

TEST(AutonatMessage, EveryErrorStatusRoundTrips) {
  for (auto error : {ProbeResponseError::DialError, ProbeResponseError::DialRefused, ProbeResponseError::BadRequest,
                     ProbeResponseError::InternalError}) {
    SCOPED_TRACE(std::string(probe_response_error_name(error)));
    const DialResponse response{tl::unexpected(error), std::nullopt};
    EXPECT_EQ(decode_dial_response(encode_dial_response(response)), response);
  }
}

TEST(AutonatMessage, UnparsableAddressesOfARequestAreLeftOut) {
  const PeerId peer = PeerId::random();
  // PeerInfo { id, addrs: <garbage>, addrs: /ip4/1.2.3.4/tcp/1 }
  const Multiaddr good = addr("/ip4/1.2.3.4/tcp/1");
  Bytes info{0x0a, static_cast<std::uint8_t>(peer.to_bytes().size())};
  append(info, peer.to_bytes());
  append(info, Bytes{0x12, 0x02, 0xff, 0xff, 0x12, static_cast<std::uint8_t>(good.bytes().size())});
  append(info, good.bytes());
  Bytes dial{0x0a, static_cast<std::uint8_t>(info.size())};
  append(dial, info);
  Bytes message{0x08, 0x00, 0x12, static_cast<std::uint8_t>(dial.size())};
  append(message, dial);
  auto decoded = decode_dial_request(message);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->addresses, std::vector<Multiaddr>{good});
}

TEST(AutonatMessage, MalformedRecordsAreInvalidData) {
  const Bytes request = encode_dial_request(DialRequest{PeerId::random(), {}});
  const Bytes response = encode_dial_response(DialResponse{addr("/ip4/1.2.3.4/tcp/1"), std::nullopt});
  struct Case {
    const char* name;
    bool is_request;
    Bytes record;
  };
  const Case cases[] = {
      {"response read as request", true, response},
      {"request read as response", false, request},
      {"dial without peer", true, Bytes{0x08, 0x00, 0x12, 0x00}},
      {"peer without id", true, Bytes{0x08, 0x00, 0x12, 0x02, 0x0a, 0x00}},
      {"invalid peer id", true, Bytes{0x08, 0x00, 0x12, 0x05, 0x0a, 0x03, 0x0a, 0x01, 0x07}},
      {"ok without address", false, Bytes{0x08, 0x01, 0x1a, 0x02, 0x08, 0x00}},
      {"ok with broken address", false, Bytes{0x08, 0x01, 0x1a, 0x06, 0x08, 0x00, 0x1a, 0x02, 0xff, 0xff}},
      {"unknown status", false, Bytes{0x08, 0x01, 0x1a, 0x03, 0x08, 0x96, 0x01}},
      {"truncated", false, Bytes(response.begin(), response.end() - 1)},
      {"group wire type", true, Bytes{0x0b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IoError error = c.is_request ? decode_dial_request(c.record).error() : decode_dial_response(c.record).error();
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
  }
}

TEST(AutonatMessage, FieldsOfAnotherWireTypeAreSkipped) {
  // type given as a length-delimited field is skipped, so the record stays a dial request.
  const PeerId peer = PeerId::random();
  Bytes record{0x0a, 0x00};
  append(record, encode_dial_request(DialRequest{peer, {}}));
  auto decoded = decode_dial_request(record);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->peer, peer);
}

}  // namespace
}  // namespace corvetail::p2p::autonat
