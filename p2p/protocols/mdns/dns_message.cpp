/*
 * Turns the bytes of one DNS datagram into a DnsMessage, or into an error that says what stopped
 * it. One Reader walks the message front to back: decode_dns_message reads the six header words,
 * then passes the same Reader to the question and record readers, so each section starts where the
 * last one ended and none can be skipped or reordered. The Reader holds a view, so the datagram
 * must outlive decoding; decoded names and TXT strings are copies.
 */
#include "p2p/protocols/mdns/dns_message.hpp"

#include <algorithm>
#include <optional>

#include "p2p/util/byte_order.hpp"

namespace corvetail::p2p {

namespace {

constexpr std::size_t kMaxNameLength = 255;

class Reader {
 public:
  explicit Reader(ByteView message) : message_(message) {}

  std::size_t position() const { return position_; }
  void seek(std::size_t position) { position_ = position; }

  tl::expected<std::uint8_t, DnsDecodeError> u8(const char* field) {
    if (position_ + 1 > message_.size()) return fail(field);
    return message_[position_++];
  }
  tl::expected<std::uint16_t, DnsDecodeError> u16(const char* field) {
    if (position_ + 2 > message_.size()) return fail(field);
    const std::uint16_t value = load_be16(message_.data() + position_);
    position_ += 2;
    return value;
  }
  tl::expected<std::uint32_t, DnsDecodeError> u32(const char* field) {
    auto high = u16(field);
    if (!high) return tl::unexpected(high.error());
    auto low = u16(field);
    if (!low) return tl::unexpected(low.error());
    return std::uint32_t{*high} << 16 | *low;
  }
  tl::expected<ByteView, DnsDecodeError> take(std::size_t count, const char* field) {
    // Written as a subtraction so that a large count cannot overflow the sum. It relies on
    // position_ never being past the end, so seek() must get a position within the message.
    if (count > message_.size() - position_) return fail(field);
    ByteView taken = message_.subspan(position_, count);
    position_ += count;
    return taken;
  }

  // A name at the current position; compression pointers must point before themselves.
  tl::expected<DnsName, DnsDecodeError> name() {
    DnsName labels;
    // Starts at 1 for the root byte, so the limit applies to the uncompressed form: labels of 63,
    // 63, 63 and 61 bytes give 1 + 3 * 64 + 62 = 255 and pass, one byte more fails.
    std::size_t wire_length = 1;
    std::size_t cursor = position_;
    std::optional<std::size_t> resume;  // where reading goes on after the first pointer
    std::size_t lowest_pointer = cursor;
    for (;;) {
      if (cursor >= message_.size()) return fail("name");
      std::uint8_t length = message_[cursor];
      if ((length & 0xC0) == 0xC0) {
        if (cursor + 1 >= message_.size()) return fail("name pointer");
        // The low 14 bits of the two bytes are an offset from the start of the message: C0 0C
        // gives 12, the first byte after the header.
        std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | message_[cursor + 1];
        // The first target must lie before the name and each later one before the previous target,
        // so the jumps run out even when labels read after a jump lead back to the same pointer.
        if (target >= lowest_pointer) return tl::unexpected(DnsDecodeError{"name pointer does not point backwards"});
        if (!resume) resume = cursor + 2;
        lowest_pointer = target;
        cursor = target;
        continue;
      }
      if ((length & 0xC0) != 0) return tl::unexpected(DnsDecodeError{"unsupported label type"});
      if (length == 0) {
        position_ = resume ? *resume : cursor + 1;
        return labels;
      }
      wire_length += length + 1;
      if (wire_length > kMaxNameLength) return tl::unexpected(DnsDecodeError{"name longer than 255 bytes"});
      if (cursor + 1 + length > message_.size()) return fail("label");
      labels.emplace_back(reinterpret_cast<const char*>(&message_[cursor + 1]), length);
      cursor += 1 + length;
    }
  }

 private:
  static tl::unexpected<DnsDecodeError> fail(const char* field) {
    return tl::unexpected(DnsDecodeError{std::string("message ends inside ") + field});
  }

  ByteView message_;
  std::size_t position_ = 0;
};

// Expands to several statements and declares target in the enclosing scope, so it needs a braced
// block and a name not yet used there.
#define DNS_TRY(target, expression)                               \
  auto target##_result = (expression);                            \
  if (!target##_result) return tl::unexpected(target##_result.error()); \
  auto target = std::move(*target##_result)

tl::expected<DnsQuestion, DnsDecodeError> read_question(Reader& reader) {
  DNS_TRY(name, reader.name());
  DNS_TRY(type, reader.u16("question type"));
  DNS_TRY(qclass, reader.u16("question class"));
  return DnsQuestion{std::move(name), type, qclass};
}

// Splits the data into length-prefixed strings: 02 61 62 00 gives "ab" and an empty string, and
// empty data gives no strings.
tl::expected<DnsRecord::Txt, DnsDecodeError> read_txt(ByteView data) {
  DnsRecord::Txt txt;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t length = data[at];
    if (at + 1 + length > data.size()) return tl::unexpected(DnsDecodeError{"TXT string runs past its record"});
    txt.strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                             data.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
    at += 1 + length;
  }
  return txt;
}

tl::expected<DnsRecord, DnsDecodeError> read_record(Reader& reader) {
  DNS_TRY(name, reader.name());
  DNS_TRY(type, reader.u16("record type"));
  DNS_TRY(rclass, reader.u16("record class"));
  DNS_TRY(ttl, reader.u32("record TTL"));
  DNS_TRY(length, reader.u16("record data length"));
  std::size_t start = reader.position();
  DNS_TRY(data, reader.take(length, "record data"));
  DnsRecord record{std::move(name), type, rclass, ttl, DnsRecord::Other{}};
  if (type == kDnsTypePtr) {
    // The target may hold pointers into the whole message, which the data slice cannot resolve, so
    // a copy of the reader decodes it in place. The outer reader already stands after the record
    // data and stays there.
    Reader target_reader = reader;
    target_reader.seek(start);
    DNS_TRY(target, target_reader.name());
    if (target_reader.position() != start + length) return tl::unexpected(DnsDecodeError{"PTR data length mismatch"});
    record.data = DnsRecord::Ptr{std::move(target)};
  } else if (type == kDnsTypeTxt) {
    DNS_TRY(txt, read_txt(data));
    record.data = std::move(txt);
  }
  return record;
}

tl::expected<void, DnsDecodeError> read_records(Reader& reader, std::uint16_t count, std::vector<DnsRecord>& out) {
  // Nothing is reserved from count, which the sender chooses. A record takes at least 11 bytes, so
  // an inflated count ends in an error once the message runs out.
  for (std::uint16_t i = 0; i < count; ++i) {
    DNS_TRY(record, read_record(reader));
    out.push_back(std::move(record));
  }
  return {};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

tl::expected<DnsMessage, DnsDecodeError> decode_dns_message(ByteView bytes) {
  Reader reader(bytes);
  DnsMessage message;
  DNS_TRY(id, reader.u16("header"));
  DNS_TRY(flags, reader.u16("header"));
  DNS_TRY(questions, reader.u16("header"));
  DNS_TRY(answers, reader.u16("header"));
  DNS_TRY(authorities, reader.u16("header"));
  DNS_TRY(additionals, reader.u16("header"));
  message.id = id;
  message.flags = flags;
  for (std::uint16_t i = 0; i < questions; ++i) {
    DNS_TRY(question, read_question(reader));
    message.questions.push_back(std::move(question));
  }
  if (auto read = read_records(reader, answers, message.answers); !read) return tl::unexpected(read.error());
  if (auto read = read_records(reader, authorities, message.authorities); !read) return tl::unexpected(read.error());
  if (auto read = read_records(reader, additionals, message.additionals); !read) return tl::unexpected(read.error());
  // Bytes left after the last counted record are ignored.
  return message;
}

std::string dns_name_text(const DnsName& name) {
  std::string text;
  for (const auto& label : name) text += label + ".";
  return text.empty() ? "." : text;
}

bool dns_names_equal_ignore_case(const DnsName& a, const DnsName& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](char p, char q) { return ascii_lower(p) == ascii_lower(q); });
  });
}

}  // namespace corvetail::p2p
