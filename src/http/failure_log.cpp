/*
 * Gets the text of a stored exception by rethrowing it and catching it by type, then logs it.
 */
#include "http/failure_log.hpp"

#include "base/log.hpp"

namespace zuvo::http {

std::string describe(std::exception_ptr e) {
  try {
    // The pointer must not be null: rethrowing a null one is undefined behaviour.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

void logFailure(std::string_view where, std::exception_ptr e) {
  log::line("http: " + std::string(where) + ": " + describe(e));
}

} // namespace zuvo::http
