/*
 * Moves UDP datagrams between memory and a socket with as few system calls as the kernel allows.
 * For sending, a caller asks `slot` for room, writes a packet, calls `commit`, and later `send`
 * drains the batch from `next_` on, dropping to plainer calls when a faster one is refused.
 * `ReceiveBatch` fills fixed slots in one call, and `keep` cuts each into datagrams that point
 * into the buffer, so the next `receive` invalidates them.
 */
#include "p2p/transports/quic/datagram_io.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvetail::p2p::quic {

namespace {

// Reads `errno`, so it must run straight after the failed call.
bool socket_full() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// What a kernel or device without UDP segmentation offload answers to a segmented send.
bool offload_refused() { return errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP; }

}  // namespace

// A fully sent batch is restarted for the new destination. A partly sent one still accepts packets
// behind the rest, but its used bytes return only once it is drained. With `max_size` 1452, 44
// packets take 63888 of 64512 bytes, and a 45th gets null.
std::uint8_t* SendBatch::slot(std::size_t max_size, const sockaddr_storage& to, socklen_t to_length) {
  if (empty()) {
    clear();
    to_ = to;
    to_length_ = to_length;
  } else if (sizes_.size() == kMaxPackets || used_ + max_size > kCapacity || to_length != to_length_ ||
             std::memcmp(&to, &to_, to_length) != 0) {
    return nullptr;
  }
  return buffer_.data() + used_;
}

// `size` must not exceed the `max_size` given to `slot`. Packets lie back to back, which
// `send_run` relies on. Without a commit, the next `slot` offers the same place again.
void SendBatch::commit(std::size_t size) {
  offsets_.push_back(used_);
  sizes_.push_back(static_cast<std::uint16_t>(size));
  used_ += size;
}

void SendBatch::clear() {
  sizes_.clear();
  offsets_.clear();
  used_ = 0;
  next_ = 0;
}

// The packets from `next_` that one segmented send can carry: all of one size, except a last
// one that may be shorter.
std::size_t SendBatch::run_length() const {
  // Sizes 1452, 1452, 900, 1452 give a run of 3: the shorter packet joins and ends it, and the
  // last one waits for the next run.
  const std::uint16_t segment = sizes_[next_];
  std::size_t end = next_ + 1;
  while (end < sizes_.size() && sizes_[end] <= segment) {
    if (sizes_[end++] < segment) break;
  }
  return end - next_;
}

SendBatch::Sent SendBatch::send_run(int fd, std::size_t count) {
  // One span covers the whole run: offsets 0, 1452, 2904 with a last size of 900 give 3804 bytes.
  iovec bytes{at(next_), offsets_[next_ + count - 1] + sizes_[next_ + count - 1] - offsets_[next_]};
  msghdr message{};
  message.msg_name = &to_;
  message.msg_namelen = to_length_;
  message.msg_iov = &bytes;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))]{};
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_UDP;
  header->cmsg_type = UDP_SEGMENT;
  header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  // The kernel cuts the span every `segment` bytes, so a short packet in the middle would shift
  // every boundary after it.
  const std::uint16_t segment = sizes_[next_];
  std::memcpy(CMSG_DATA(header), &segment, sizeof(segment));
  if (::sendmsg(fd, &message, 0) >= 0) return Sent::All;
  return socket_full() ? Sent::SocketFull : Sent::Refused;
}

// Sends up to `count` packets one datagram each; `count` becomes how many left.
SendBatch::Sent SendBatch::send_each(int fd, std::size_t& count) {
  if (multiple_) {
    std::array<mmsghdr, kMaxPackets> messages{};
    std::array<iovec, kMaxPackets> bytes{};
    for (std::size_t i = 0; i < count; ++i) {
      bytes[i] = iovec{at(next_ + i), sizes_[next_ + i]};
      messages[i].msg_hdr.msg_name = &to_;
      messages[i].msg_hdr.msg_namelen = to_length_;
      messages[i].msg_hdr.msg_iov = &bytes[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned int>(count), 0);
    if (sent >= 0) {
      // The kernel may take fewer than asked. If 6 of 10 leave, `send` advances by 6 and tries the
      // other 4 again.
      count = static_cast<std::size_t>(sent);
      return Sent::All;
    }
    if (errno == ENOSYS) {
      multiple_ = false;
    } else {
      count = 1;  // the first packet was refused
      return socket_full() ? Sent::SocketFull : Sent::Refused;
    }
  }
  count = 1;
  if (::sendto(fd, at(next_), sizes_[next_], 0, reinterpret_cast<const sockaddr*>(&to_), to_length_) >= 0) {
    return Sent::All;
  }
  return socket_full() ? Sent::SocketFull : Sent::Refused;
}

bool SendBatch::send(int fd) {
  while (next_ < sizes_.size()) {
    std::size_t count = run_length();
    Sent sent;
    if (offload_ && count > 1) {
      sent = send_run(fd, count);
      if (sent == Sent::Refused && offload_refused()) {
        // `next_` has not moved, so the same packets go out again through `send_each`.
        offload_ = false;
        continue;
      }
    } else {
      // Without offload, everything left goes in one call; with it, only this lone packet.
      if (!offload_) count = sizes_.size() - next_;
      sent = send_each(fd, count);
    }
    // `next_` still marks the first unsent packet, where a later `send` resumes.
    if (sent == Sent::SocketFull) return false;
    // Sent, or refused for good (an unreachable address, an ICMP error of an earlier send):
    // refused packets are lost as on the path.
    next_ += count;
  }
  clear();
  return true;
}

ReceiveBatch::ReceiveBatch() { received_.reserve(kSlots); }

// Fields change only after the kernel agrees. The resize can move the buffer, so datagrams read
// earlier must no longer be in use.
bool ReceiveBatch::enable_coalescing(int fd) {
  const int on = 1;
  if (::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) != 0) return false;
  coalescing_ = true;
  slots_ = kCoalescedSlots;
  slot_size_ = kCoalescedSlotSize;
  buffer_.resize(slots_ * slot_size_);
  return true;
}

// Keeps the `size` bytes read into `slot`, as the datagrams they hold.
void ReceiveBatch::keep(std::size_t slot, const msghdr& header, std::size_t size) {
  // A cut-off datagram is dropped whole.
  if ((header.msg_flags & MSG_TRUNC) != 0) return;
  std::size_t datagram = size;
  auto& readable = const_cast<msghdr&>(header);  // the macros take no const header
  for (cmsghdr* c = CMSG_FIRSTHDR(&readable); c != nullptr; c = CMSG_NXTHDR(&readable, c)) {
    if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int run_size = 0;
      std::memcpy(&run_size, CMSG_DATA(c), sizeof(run_size));
      // Without a run size the slot counts as one datagram. A zero must not get through, or the
      // loop below would never advance. For 3804 bytes and a run size of 1452 it yields 1452, 1452
      // and 900.
      if (run_size > 0) datagram = static_cast<std::size_t>(run_size);
    }
  }
  const std::uint8_t* data = buffer_.data() + slot * slot_size_;
  for (std::size_t at = 0; at < size; at += datagram) {
    received_.push_back(Datagram{data + at, std::min(datagram, size - at), &from_[slot], header.msg_namelen});
  }
}

bool ReceiveBatch::receive(int fd) {
  received_.clear();
  // Built anew for each call, because the kernel overwrites the lengths and flags in the headers.
  std::array<mmsghdr, kSlots> messages{};
  std::array<iovec, kSlots> slots{};
  for (std::size_t i = 0; i < slots_; ++i) {
    slots[i] = iovec{buffer_.data() + i * slot_size_, slot_size_};
    msghdr& header = messages[i].msg_hdr;
    header.msg_name = &from_[i];
    header.msg_namelen = sizeof(from_[i]);
    header.msg_iov = &slots[i];
    header.msg_iovlen = 1;
    if (coalescing_) {
      header.msg_control = control_[i].bytes;
      header.msg_controllen = sizeof(control_[i].bytes);
    }
  }
  if (multiple_) {
    const int got = ::recvmmsg(fd, messages.data(), static_cast<unsigned int>(slots_), 0, nullptr);
    // Only ENOSYS leads to the single read below; other errors return false. True can still come
    // with an empty `datagrams()`, when `keep` dropped what was read.
    if (got >= 0 || errno != ENOSYS) {
      for (int i = 0; i < got; ++i) keep(static_cast<std::size_t>(i), messages[i].msg_hdr, messages[i].msg_len);
      return got > 0;
    }
    multiple_ = false;
  }
  const ssize_t got = ::recvmsg(fd, &messages[0].msg_hdr, 0);
  if (got < 0) return false;
  keep(0, messages[0].msg_hdr, static_cast<std::size_t>(got));
  return true;
}

}  // namespace corvetail::p2p::quic
