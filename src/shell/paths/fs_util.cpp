/*
 * Turns errno values into text, creates directory chains, writes whole buffers to a descriptor,
 * and checks or repairs UTF-8. System call failures come back as a Result whose message is built
 * by os_error_text. Both UTF-8 functions walk their input with utf8_sequence, which reports either
 * the length of a valid sequence or how many bytes to step over.
 */
#include "shell/paths/fs_util.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tkm {

std::string os_error_text(int error_number) {
  const char* description = strerrordesc_np(error_number);
  // strerrordesc_np gives null for a number it does not know, so 9999 reads "Unknown error 9999
  // (os error 9999)".
  std::string text = description != nullptr ? description : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

Result<void> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int error = errno;
  // Parents are created only once mkdir reports ENOENT. Comparing with parent_path stops the
  // recursion at the root, which is its own parent.
  if (error == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    error = errno;
  }
  // Reached when the directory already exists, even if another process made it in between. stat
  // follows links, so a link to a directory counts; on failure the mkdir error is reported, not
  // the one from stat.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return failure(os_error_text(error));
}

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the length of the
// maximal subpart to replace.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t length;
  // Bounds of the second byte only. The special cases below shut out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char b = byte(i + k);
    unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      // The offending byte is left out of the count and examined again as a possible start: E2 41
      // becomes one U+FFFD followed by "A".
      bad = k;
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t length = utf8_sequence(bytes, i, bad);
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(os_error_text(errno));
    }
    // Without this, a write that makes no progress would loop forever.
    if (written == 0) return failure(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t length = utf8_sequence(bytes, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tkm
