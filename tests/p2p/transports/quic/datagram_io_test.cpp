// Batched datagrams over loopback UDP: whichever calls the kernel is taken to have (segmentation
// offload, sendmmsg, recvmmsg, receive offload, or none of them), every packet arrives as its own
// datagram, whole and in order; a batch keeps to one destination; a datagram longer than a slot
// is dropped without losing the ones after it.
#include "p2p/transports/quic/datagram_io.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "p2p/transports/tcp/tcp_socket.hpp"

namespace corvetail::p2p::quic {
namespace {

struct BoundSocket {
  UniqueFd fd;
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
};

BoundSocket udp_on_loopback() {
  BoundSocket socket{UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))};
  auto* in = reinterpret_cast<sockaddr_in*>(&socket.address);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(socket.fd.get(), reinterpret_cast<sockaddr*>(in), sizeof(*in)), 0);
  EXPECT_EQ(::getsockname(socket.fd.get(), reinterpret_cast<sockaddr*>(&socket.address), &socket.length), 0);
  return socket;
}

// Runs of equal sizes with shorter packets closing them, a longer one starting a new run.
std::vector<Bytes> packets() {
  const std::size_t sizes[] = {1200, 1200, 1200, 700, 1200, 1452, 1452, 1452, 50, 1, 1452};
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < std::size(sizes); ++i) out.emplace_back(sizes[i], static_cast<std::uint8_t>(i + 1));
  return out;
}

void add(SendBatch& batch, const Bytes& packet, const BoundSocket& to) {
  std::uint8_t* slot = batch.slot(1452, to.address, to.length);
  ASSERT_NE(slot, nullptr);
  std::memcpy(slot, packet.data(), packet.size());
  batch.commit(packet.size());
}

std::vector<Bytes> receive_all(ReceiveBatch& batch, const BoundSocket& receiver, const BoundSocket& sender) {
  std::vector<Bytes> out;
  while (batch.receive(receiver.fd.get())) {
    for (const auto& datagram : batch.datagrams()) {
      EXPECT_EQ(datagram.from_length, sender.length);
      EXPECT_EQ(std::memcmp(datagram.from, &sender.address, sender.length), 0);
      out.emplace_back(datagram.data, datagram.data + datagram.size);
    }
  }
  return out;
}

TEST(QuicDatagramIo, EveryPacketArrivesWholeWhicheverCallsTheKernelHas) {
  struct Case {
    const char* name;
    bool offload, send_many, receive_many, coalescing;
  };
  // Coalesced, the runs of the segmented sends arrive as one buffer each and are split again.
  const Case cases[] = {
      {"segmentation offload and recvmmsg", true, true, true, false},
      {"sendmmsg and recvmmsg", false, true, true, false},
      {"one call per datagram", false, false, false, false},
      {"segmentation and receive offload, recvmmsg", true, true, true, true},
      {"segmentation and receive offload, recvmsg", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoundSocket sender = udp_on_loopback(), receiver = udp_on_loopback();
    SendBatch out;
    ReceiveBatch in;
    if (!c.offload) out.disable_segmentation_offload();
    if (!c.send_many) out.disable_multiple_messages();
    if (!c.receive_many) in.disable_multiple_messages();
    if (c.coalescing) {
      ASSERT_TRUE(in.enable_coalescing(receiver.fd.get())) << "this kernel has no UDP receive offload";
    }
    for (const Bytes& packet : packets()) add(out, packet, receiver);
    ASSERT_TRUE(out.send(sender.fd.get()));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(receive_all(in, receiver, sender), packets());
  }
}

TEST(QuicDatagramIo, ABatchHoldsOneDestinationAndIsBounded) {
  BoundSocket sender = udp_on_loopback(), first = udp_on_loopback(), second = udp_on_loopback();
  SendBatch out;
  add(out, Bytes(100, 1), first);
  EXPECT_EQ(out.slot(1452, second.address, second.length), nullptr);
  while (out.slot(1452, first.address, first.length) != nullptr) out.commit(1452);
  ASSERT_TRUE(out.send(sender.fd.get()));
  ReceiveBatch in;
  const auto received = receive_all(in, first, sender);
  EXPECT_LE(received.size(), SendBatch::kMaxPackets);
  std::size_t bytes = 0;
  for (const auto& datagram : received) bytes += datagram.size();
  EXPECT_LE(bytes, SendBatch::kCapacity);
  // Once sent, the batch takes the other destination.
  EXPECT_NE(out.slot(1452, second.address, second.length), nullptr);
}

TEST(QuicDatagramIo, ADatagramLongerThanASlotIsDroppedAndTheNextOneRead) {
  for (bool receive_many : {true, false}) {
    SCOPED_TRACE(receive_many ? "recvmmsg" : "recvfrom");
    BoundSocket sender = udp_on_loopback(), receiver = udp_on_loopback();
    const Bytes too_long(ReceiveBatch::kSlotSize + 1, 7), next(10, 8);
    for (const Bytes* datagram : {&too_long, &next}) {
      ASSERT_EQ(::sendto(sender.fd.get(), datagram->data(), datagram->size(), 0,
                         reinterpret_cast<const sockaddr*>(&receiver.address), receiver.length),
                static_cast<ssize_t>(datagram->size()));
    }
    ReceiveBatch in;
    if (!receive_many) in.disable_multiple_messages();
    EXPECT_EQ(receive_all(in, receiver, sender), std::vector<Bytes>{next});
  }
}

}  // namespace
}  // namespace corvetail::p2p::quic
