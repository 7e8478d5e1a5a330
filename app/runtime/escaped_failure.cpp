/*
 * Rethrows the stored exception so that the catch clauses can tell its type; `failure` must hold
 * one, since rethrowing a null pointer is undefined.
 */
#include "app/runtime/escaped_failure.hpp"

namespace corvetail::app {

std::string escaped_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
  }
  return "sin detalles";
}

}  // namespace corvetail::app
