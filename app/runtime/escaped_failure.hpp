#pragma once
// The text a failure that escaped a task carried, for the line that says the task goes on.
#include <exception>
#include <string>

namespace corvetail::app {

/// The exception's message, a thrown text as it is, else "sin detalles".
std::string escaped_failure_text(const std::exception_ptr& failure);

}  // namespace corvetail::app
