/*
 * Orders bounds against items, measures ranges, and writes and reads whole messages. Stamps travel
 * as differences, so writing and reading both carry the previous bound from range to range. The
 * decoder also uses that bound as the lower edge against which `read_range` and `read_items` check
 * order and membership. The size functions repeat the layout of the writers, so a change of format
 * has to reach the sizes, the writers and the readers together.
 */
#include "core/recon/range_set.hpp"

#include <algorithm>

#include "p2p/util/varint.hpp"

namespace corvetail::core {

namespace {

std::strong_ordering compare_bytes(const Bytes& a, const Bytes& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

std::uint64_t delta(std::uint64_t from, std::uint64_t to) { return to < from ? 0 : to - from; }

}  // namespace

std::strong_ordering compare(const ReconBound& bound, const ReconItem& item) {
  if (bound.infinite) return std::strong_ordering::greater;
  if (auto order = bound.stamp <=> item.stamp; order != 0) return order;
  // An item whose id equals the prefix compares equal, so it is not below the bound and belongs to
  // the next range.
  return compare_bytes(bound.prefix, item.id);
}

std::strong_ordering compare(const ReconBound& a, const ReconBound& b) {
  // `false` orders before `true`, so a finite bound is less than infinity, and two infinite bounds
  // are equal whatever their other fields hold.
  if (a.infinite || b.infinite) return a.infinite <=> b.infinite;
  if (auto order = a.stamp <=> b.stamp; order != 0) return order;
  return compare_bytes(a.prefix, b.prefix);
}

std::size_t items_below(std::span<const ReconItem> items, const ReconBound& bound) {
  if (bound.infinite) return items.size();
  // A binary search, which relies on `items` being sorted: the items below the bound must all come
  // first.
  const auto end = std::partition_point(items.begin(), items.end(), [&](const ReconItem& item) { return below(item, bound); });
  return static_cast<std::size_t>(end - items.begin());
}

// ---- sizes --------------------------------------------------------------------------------

std::size_t varint_len(std::uint64_t value) { return uvarint_size(value); }

std::size_t bound_size(std::uint64_t prev, const ReconBound& bound) {
  if (bound.infinite) return 1;
  // The step is one more than the advance because 0 stands for infinity. After stamp 100, a bound
  // at 100 has step 1 and takes one byte, while a bound at 227 has step 128 and takes two.
  const std::uint64_t step = bound.stamp < prev ? 1 : bound.stamp - prev + 1;
  return varint_len(step) + varint_len(bound.prefix.size()) + bound.prefix.size();
}

std::size_t item_size(std::uint64_t prev, const ReconItem& item) {
  return varint_len(delta(prev, item.stamp)) + varint_len(item.id.size()) + item.id.size();
}

std::size_t range_size(std::uint64_t prev, const ReconRange& range) {
  std::size_t size = bound_size(prev, range.upper) + 1;
  switch (range.mode) {
    case ReconMode::Skip: break;
    case ReconMode::Fingerprint: size += range.fingerprint.size() + varint_len(range.count); break;
    case ReconMode::ItemList:
      size += varint_len(range.items.size());
      // `prev` is this function's own copy. Walking it along the items does not disturb the
      // caller, whose next range counts from the upper bound and not from the last item.
      for (const auto& item : range.items) {
        size += item_size(prev, item);
        prev = item.stamp;
      }
      break;
  }
  return size;
}

// ---- encoding -----------------------------------------------------------------------------

namespace {

void write_bound(Bytes& out, std::uint64_t prev, const ReconBound& bound) {
  if (bound.infinite) {
    out.push_back(0);
    return;
  }
  // Unlike in `bound_size` the difference is not clamped, so the written length matches the
  // computed one only when stamps do not descend. A stamp of UINT64_MAX after 0 would wrap to 0,
  // the mark of infinity, which is why that stamp cannot be written.
  write_uvarint(out, bound.stamp - prev + 1);
  write_uvarint(out, bound.prefix.size());
  append(out, bound.prefix);
}

void write_payload(Bytes& out, std::uint64_t prev, const ReconRange& range) {
  switch (range.mode) {
    case ReconMode::Skip: return;
    case ReconMode::Fingerprint:
      append(out, range.fingerprint);
      write_uvarint(out, range.count);
      return;
    case ReconMode::ItemList:
      write_uvarint(out, range.items.size());
      for (const auto& item : range.items) {
        write_uvarint(out, item.stamp - prev);
        write_uvarint(out, item.id.size());
        append(out, item.id);
        prev = item.stamp;
      }
      return;
  }
}

}  // namespace

Bytes encode_range_set(const std::vector<ReconRange>& ranges) {
  Bytes out;
  // Starts at 1 for the algorithm byte.
  std::size_t size = 1;
  std::uint64_t prev = 0;
  for (const auto& range : ranges) {
    size += range_size(prev, range);
    prev = stamp_after(range.upper);
  }
  out.reserve(size);
  out.push_back(kReconFingerprintAlgorithm);
  // The second pass must start from 0 again, or the first bound would be written relative to the
  // last one.
  prev = 0;
  for (const auto& range : ranges) {
    write_bound(out, prev, range.upper);
    // Written as one byte but read back as a varint; the two agree as long as mode values stay
    // below 128.
    out.push_back(static_cast<std::uint8_t>(range.mode));
    write_payload(out, prev, range);
    prev = stamp_after(range.upper);
  }
  return out;
}

// ---- decoding -----------------------------------------------------------------------------
// Every length is checked against the bytes left before anything is reserved, so a message
// can never make the decoder hold more than its own size justifies.

ReconResult<std::uint64_t> read_varint(ByteView& input) {
  auto value = read_uvarint(input, kMaxU64VarintBytes);
  if (value) return *value;
  switch (value.error()) {
    case VarintError::Truncated: return malformed("mensaje truncado");
    case VarintError::Overlong: return malformed("varint que desborda");
    case VarintError::NotMinimal: return malformed("varint no mínimo");
  }
  return malformed("mensaje truncado");
}

namespace {

constexpr std::uint64_t kCountLimit = std::uint64_t{1} << 32;

/// Reads a length of at most 128 followed by that many bytes.
ReconResult<Bytes> read_short_bytes(ByteView& input) {
  auto length = read_varint(input);
  if (!length) return recon_fail(length.error());
  if (*length > kReconIdMax) return malformed("identificador o prefijo de más de 128 bytes");
  if (*length > input.size()) return malformed("mensaje truncado");
  Bytes out(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(*length));
  input = input.subspan(*length);
  return out;
}

ReconResult<ReconBound> read_bound(ByteView& input, std::uint64_t prev) {
  auto step = read_varint(input);
  if (!step) return recon_fail(step.error());
  if (*step == 0) return ReconBound::infinity();
  const std::uint64_t advance = *step - 1;
  // The first test keeps the sum in the second from wrapping, so their order matters. With `prev`
  // at UINT64_MAX - 5, an advance of 6 fails the first test and an advance of 5 lands on the
  // reserved stamp and fails the second.
  if (advance > kReconStampReserved - prev || prev + advance == kReconStampReserved) {
    return malformed("marca de un límite fuera de rango");
  }
  auto prefix = read_short_bytes(input);
  if (!prefix) return recon_fail(prefix.error());
  return ReconBound::at(prev + advance, std::move(*prefix));
}

ReconResult<std::uint64_t> read_count(ByteView& input) {
  auto count = read_varint(input);
  if (!count) return count;
  if (*count >= kCountLimit) return malformed("cuenta enorme");
  return count;
}

ReconResult<std::vector<ReconItem>> read_items(ByteView& input, const ReconBound& lower, const ReconBound& upper) {
  auto count = read_count(input);
  if (!count) return recon_fail(count.error());
  // A listed item takes at least three bytes.
  if (*count > input.size() / 3) return malformed("cuenta de la lista mayor que el mensaje");
  std::vector<ReconItem> items;
  items.reserve(*count);
  std::uint64_t stamp = lower.stamp;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto step = read_varint(input);
    if (!step) return recon_fail(step.error());
    if (*step > kReconStampReserved - stamp || stamp + *step == kReconStampReserved) {
      return malformed("marca de un elemento fuera de rango");
    }
    stamp += *step;
    auto id = read_short_bytes(input);
    if (!id) return recon_fail(id.error());
    if (id->empty()) return malformed("identificador vacío");
    ReconItem item{stamp, std::move(*id)};
    // Strictly ascending, so a repeated item fails just like a misplaced one.
    if (!items.empty() && !(items.back() < item)) return malformed("lista desordenada o con repetidos");
    // The range is half open: an item equal to `lower` belongs here, one equal to `upper` does
    // not.
    if (compare(lower, item) > 0 || !below(item, upper)) return malformed("elemento fuera de su tramo");
    items.push_back(std::move(item));
  }
  return items;
}

ReconResult<ReconRange> read_range(ByteView& input, const ReconBound& lower, bool after_skip) {
  auto upper = read_bound(input, lower.stamp);
  if (!upper) return recon_fail(upper.error());
  // Bounds must strictly grow, so no range can be empty in the item order. For the first range
  // this refuses stamp 0 with an empty prefix.
  if (compare(*upper, lower) <= 0) return malformed("límites no crecientes");
  auto mode = read_varint(input);
  if (!mode) return recon_fail(mode.error());
  switch (*mode) {
    case 0:
      if (after_skip) return malformed("dos Skip seguidos");
      return ReconRange::skip(std::move(*upper));
    case 1: {
      ReconFingerprint fingerprint{};
      if (input.size() < fingerprint.size()) return malformed("mensaje truncado");
      std::copy_n(input.begin(), fingerprint.size(), fingerprint.begin());
      input = input.subspan(fingerprint.size());
      auto count = read_count(input);
      if (!count) return recon_fail(count.error());
      return ReconRange::summary(std::move(*upper), *count, fingerprint);
    }
    case 2: {
      auto items = read_items(input, lower, *upper);
      if (!items) return recon_fail(items.error());
      return ReconRange::listing(std::move(*upper), std::move(*items));
    }
    default: return malformed("modo desconocido");
  }
}

}  // namespace

ReconResult<std::vector<ReconRange>> decode_range_set(ByteView input) {
  if (input.empty()) return malformed("mensaje vacío");
  if (input[0] != kReconFingerprintAlgorithm) {
    return recon_fail({ReconError::Kind::UnknownFingerprintAlgorithm, {}, input[0], 0});
  }
  input = input.subspan(1);
  std::vector<ReconRange> ranges;
  // No item sorts below stamp 0 with an empty prefix, so the first range goes through the same
  // checks as the others.
  ReconBound lower = ReconBound::at(0);
  while (!input.empty()) {
    const bool after_skip = !ranges.empty() && ranges.back().mode == ReconMode::Skip;
    auto range = read_range(input, lower, after_skip);
    if (!range) return recon_fail(range.error());
    ranges.push_back(std::move(*range));
    // Infinity has to be the end of the input. This also keeps `lower` finite, so `read_range` can
    // count from its stamp directly.
    if (ranges.back().upper.infinite) {
      if (!input.empty()) return malformed("bytes sobrantes");
      return ranges;
    }
    lower = ranges.back().upper;
  }
  // Reached when the bytes run out after a finite bound, or when the algorithm byte stood alone.
  return malformed("falta el tramo hasta el infinito");
}

}  // namespace corvetail::core
