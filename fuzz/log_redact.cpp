// Log lines as anything may write them: the cleaned text of one line, of the cleaned line
// cleaned again (as an export does) and of a whole export is always well-formed UTF-8, so no
// cut ever splits a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/util/log_redact.hpp"
#include "p2p/util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvetail;
  // Callers repair bytes before cleaning, as the logger and the export do.
  const std::string text = utf8_lossy(ByteView(data, size));
  std::string scratch;
  const std::string once(core::redact_log_text(text, scratch));
  if (!is_utf8(once)) std::abort();
  std::string again;
  if (!is_utf8(core::redact_log_text(once, again))) std::abort();
  if (!is_utf8(core::prepare_log_export(text))) std::abort();
  return 0;
}
