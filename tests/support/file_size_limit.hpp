// Makes a file write fail half-way, as a full disk would, for as long as the object lives.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace tkm::testing_support {

// While it lives, a write that would grow a file beyond `bytes` fails with EFBIG ("File too
// large") instead of raising SIGXFSZ; the previous limit and signal handling return afterwards.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uintmax_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous_action_);
    ::getrlimit(RLIMIT_FSIZE, &previous_limit_);
    rlimit limit = previous_limit_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_limit_);
    ::sigaction(SIGXFSZ, &previous_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool applied() const { return applied_; }

 private:
  struct sigaction previous_action_ {};
  rlimit previous_limit_{};
  bool applied_ = false;
};

}  // namespace tkm::testing_support
