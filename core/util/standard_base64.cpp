#include "core/util/standard_base64.hpp"

#include <sodium.h>

namespace corvetail::core {

std::string standard_base64(ByteView bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<Bytes> standard_base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("la longitud no es múltiplo de 4 (falta el relleno «=»)");
  // The library must not be handed the null buffer an empty result has.
  if (text.empty()) return Bytes{};
  Bytes out(text.size() / 4 * 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("carácter no válido en base64");
  }
  out.resize(length);
  // The last character's unused bits must be zero, so that one text stands for one byte string.
  if (standard_base64(out) != text) return fail("bits de relleno no nulos");
  return out;
}

}  // namespace corvetail::core
