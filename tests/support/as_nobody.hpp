// Runs a piece of a test as the unprivileged user "nobody": root passes every permission
// check, so a read-only folder or an unreadable file only holds for another user.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tkm::testing_support {

inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process that has become "nobody" and returns the text it gave. The
// child is forked from the test: it must not wait on threads of the parent.
inline std::string as_nobody(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string text = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? body() : "setuid failed";
    (void)::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

}  // namespace tkm::testing_support
