/*
 * Turns errno numbers into error texts and failures with a kind.
 */
#include "base/errors.hpp"

#include <cerrno>
#include <cstring>

namespace tkm {

std::string os_error_text(int error_number) {
  const char* description = strerrordesc_np(error_number);
  std::string text = description != nullptr ? description : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

// Callers can branch on the kind for two numbers only; the rest, such as EACCES, become
// ErrorKind::other and differ just in their text.
Failure os_failure(int error_number) {
  ErrorKind kind = error_number == ENOENT   ? ErrorKind::not_found
                   : error_number == EISDIR ? ErrorKind::not_regular_file
                                            : ErrorKind::other;
  return failure(kind, os_error_text(error_number));
}

}  // namespace tkm
