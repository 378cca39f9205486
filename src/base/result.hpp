// Errors travel as values: every fallible operation returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace zuvo {

struct Error {
  std::string text;       // what the entry point prints; platform wording where it came from the OS
  std::error_code code{}; // the cause, when there is one (not_found is told apart this way)
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, std::error_code code = {}) {
  return std::unexpected(Error{std::move(text), code});
}

inline std::unexpected<Error> fail(std::error_code code) {
  return std::unexpected(Error{code.message(), code});
}

} // namespace zuvo
