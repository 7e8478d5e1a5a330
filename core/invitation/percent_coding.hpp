#pragma once
// Percent-encoding of link query values. The writer escapes every byte but ASCII letters,
// digits and "-", ".", "_", "~" as "%XX" (upper-case hex). The reader forgives: "%" with two hex
// digits (either case) becomes that byte, anything else ("%" alone, "+") stays as written, and
// bytes that are not UTF-8 become U+FFFD.
#include <string>
#include <string_view>

namespace corvetail::core {

std::string percent_encode_component(std::string_view text);

std::string percent_decode_lossy(std::string_view text);

}  // namespace corvetail::core
