// Runs a piece of a test in a child process forked from it, for what must not touch the test
// itself: another user, a mount namespace of its own, a memory peak measured alone.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tkm::testing_support {

// Runs `body` in a child process and returns the text it gave ("pipe failed" when none could
// be passed back). The child is forked from the test: it must not wait on threads of the parent.
inline std::string text_from_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string text = body();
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
