#pragma once
// Datagrams in batches, so a fast QUIC stream does not pay one system call per packet.
//
// Sending: the packets written for one destination gather in a `SendBatch`; `send` hands them
// to the kernel with UDP segmentation offload (one `sendmsg` for a run of packets of one size,
// the last of the run possibly shorter) where the kernel has it, else with `sendmmsg`, else one
// `sendto` each. A kernel that refuses the faster call once is not asked again. What the socket
// has no room for stays in the batch for the next `send`; a packet the kernel refuses for any
// other reason is dropped, as the path would drop it, and loss recovery sends its data again.
//
// Receiving: `ReceiveBatch` reads up to kSlots datagrams with one `recvmmsg` (one `recvmsg`
// where the kernel lacks it). A datagram longer than a slot is dropped: no node sends more than
// the 1452 bytes its path MTU discovery stops at. Where the kernel has UDP receive offload and
// coalescing is enabled, it hands over a run of datagrams of one sender as one buffer with
// their size beside it (the receiving end of a segmented send, met whole on loopback); the
// batch then reads into fewer slots of up to 64 KiB and splits each run back into datagrams.
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::quic {

class SendBatch {
 public:
  /// Most packets one batch holds: the kernel's limit of segments per offloaded send.
  static constexpr std::size_t kMaxPackets = 64;
  /// Bytes one batch holds: within one UDP datagram's payload on both IP families.
  static constexpr std::size_t kCapacity = 63 * 1024;

  /// Where the next packet of at most `max_size` bytes to `to` is written, or null when the
  /// batch must be sent first (full, or gathered for another destination).
  std::uint8_t* slot(std::size_t max_size, const sockaddr_storage& to, socklen_t to_length);
  /// Keeps the `size` bytes just written at `slot`.
  void commit(std::size_t size);
  bool empty() const { return next_ == sizes_.size(); }

  /// Sends what the batch holds; false when the socket is full (the rest stays for later).
  bool send(int fd);

  /// Test hooks: the calls the kernel is assumed to lack, as if it had refused them.
  void disable_segmentation_offload() { offload_ = false; }
  void disable_multiple_messages() { multiple_ = false; }

 private:
  enum class Sent { All, SocketFull, Refused };
  std::size_t run_length() const;
  Sent send_run(int fd, std::size_t count);
  Sent send_each(int fd, std::size_t& count);
  std::uint8_t* at(std::size_t packet) { return buffer_.data() + offsets_[packet]; }
  void clear();

  Bytes buffer_ = Bytes(kCapacity);
  std::vector<std::uint16_t> sizes_;
  std::vector<std::size_t> offsets_;
  std::size_t used_ = 0;
  std::size_t next_ = 0;  // the first packet not sent yet
  sockaddr_storage to_{};
  socklen_t to_length_ = 0;
  bool offload_ = true;
  bool multiple_ = true;
};

class ReceiveBatch {
 public:
  static constexpr std::size_t kSlots = 32;
  static constexpr std::size_t kSlotSize = 4096;
  static constexpr std::size_t kCoalescedSlots = 16;
  static constexpr std::size_t kCoalescedSlotSize = 65536;

  struct Datagram {
    const std::uint8_t* data;
    std::size_t size;
    const sockaddr_storage* from;
    socklen_t from_length;
  };

  ReceiveBatch();
  /// Asks the kernel of `fd` for coalesced runs; false where it has no receive offload (the
  /// batch then reads one datagram per slot).
  bool enable_coalescing(int fd);
  /// Reads what the socket holds, up to kSlots datagrams (kCoalescedSlots runs, coalescing);
  /// false when it held none (or reported an error of an earlier send instead).
  bool receive(int fd);
  /// The whole datagrams the last `receive` read, valid until the next one.
  const std::vector<Datagram>& datagrams() const { return received_; }

  /// Test hook: as if the kernel lacked `recvmmsg`.
  void disable_multiple_messages() { multiple_ = false; }

 private:
  // Room for the one message that gives a run's datagram size.
  struct alignas(cmsghdr) Control {
    std::uint8_t bytes[32];
  };
  void keep(std::size_t slot, const msghdr& header, std::size_t size);

  std::size_t slots_ = kSlots;
  std::size_t slot_size_ = kSlotSize;
  Bytes buffer_ = Bytes(kSlots * kSlotSize);
  std::array<sockaddr_storage, kSlots> from_{};
  std::array<Control, kSlots> control_{};
  std::vector<Datagram> received_;
  bool multiple_ = true;
  bool coalescing_ = false;
};

}  // namespace corvetail::p2p::quic
