#pragma once
// The I/O error of a failed system call, with the kind that its errno stands for.
#include "p2p/core/io_error.hpp"

namespace corvetail::p2p {

/// "Connection refused (os error 111)" of kind ConnectionRefused, and so on.
IoError io_error_from_errno(int code);
/// The error of the last failed system call on this thread.
IoError last_os_error();

}  // namespace corvetail::p2p
