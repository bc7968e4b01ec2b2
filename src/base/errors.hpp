// Operating-system error texts, one wording for every module.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tkm {

// "<English description> (os error N)", e.g. "No such file or directory (os error 2)".
// English whatever the locale, so texts stay the same after GTK has called setlocale; a number
// the C library does not know gives "Unknown error N (os error N)".
std::string os_error_text(int error_number);

// The failure for an errno value, with its kind (ENOENT gives ErrorKind::not_found, EISDIR
// ErrorKind::not_regular_file).
Failure os_failure(int error_number);

}  // namespace tkm
