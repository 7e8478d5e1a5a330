#pragma once
// The cleaning of every log text before it is written. Links lose their keys, query values
// and fragments (and, on loopback, the first path segment, where the media server's access key
// sits), the system's own deep links and file links lose their bodies, inline data loses its
// payload, names joined to 32-digit ids and the user names of profile folders are hidden,
// while tags, times, ids, hosts and content ids stay readable. Every hidden piece becomes "…".
//
// Four passes run in order (links, inline data, names before ids, profile folders), each over
// the previous one's output; a pass that finds nothing hands its input on without copying, so a
// clean line costs a few scans and no allocation. Input is well-formed UTF-8 (callers repair
// bytes first, with `utf8_lossy`); every cut falls on a character boundary. Pure functions,
// safe on any number of threads.
//
//   std::string scratch;
//   std::string_view clean = redact_log_text(line, scratch);   // `line` itself, or `scratch`
#include <string>
#include <string_view>

namespace corvetail::core {

/// Logged once at every start right after the logger is installed: what follows it in a log
/// file was written cleaned, what precedes it by a version that did not clean.
inline constexpr std::string_view kCleanStartMarker =
    "[REGISTRO] arranque con el registro limpio (sin enlaces, llaves, contenido ni nombres)";

/// What every hidden piece is replaced by: U+2026.
inline constexpr std::string_view kRedactionMark = "\xE2\x80\xA6";

/// The cleaned text: `text` itself when no rule applies, else a view of `scratch`, which then
/// holds the cleaned text. Cleaning a cleaned text changes nothing.
std::string_view redact_log_text(std::string_view text, std::string& scratch);

/// The text a log export saves: the lines before the first clean-start marker's line are left
/// out with a note saying how many, and every remaining line is cleaned again and ends with LF
/// (CR LF becomes LF).
std::string prepare_log_export(std::string_view log);

}  // namespace corvetail::core
