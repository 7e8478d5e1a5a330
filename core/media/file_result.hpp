#pragma once
// Results of the media file operations: a failure keeps the system's error code (its kind:
// not found, permission, no space...) beside the text shown to the user, so callers can tell
// an absent object from a broken disk.
#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace corvetail::core {

struct FileError {
  std::error_code code;
  std::string message;
};

template <class T>
using FileResult = tl::expected<T, FileError>;

inline tl::unexpected<FileError> file_error(std::error_code code, std::string message) {
  return tl::unexpected<FileError>(FileError{code, std::move(message)});
}

/// The not-found failure of the lookups: "media not found".
inline tl::unexpected<FileError> media_not_found() {
  return file_error(std::make_error_code(std::errc::no_such_file_or_directory), "media not found");
}

/// A system error as it is, its text the system's own.
inline tl::unexpected<FileError> file_error(std::error_code code) { return file_error(code, code.message()); }

}  // namespace corvetail::core
