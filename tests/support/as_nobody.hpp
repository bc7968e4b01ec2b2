// Runs a piece of a test as the unprivileged user "nobody": root passes every permission
// check, so a read-only folder or an unreadable file only holds for another user.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "child_process.hpp"

namespace tkm::testing_support {

inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process that has become "nobody" and returns the text it gave. The
// child is forked from the test: it must not wait on threads of the parent.
inline std::string as_nobody(const std::function<std::string()>& body) {
  return text_from_child([&] { return ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? body() : "setuid failed"; });
}

}  // namespace tkm::testing_support
