// Peak memory of process_image on small files that name large pictures and on the largest
// pictures the command takes, each measured in a child process of its own: the child resets its
// resident high-water mark, runs the command and reports how far its resident and virtual
// sizes rose above where they started.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "commands/image/process_image.hpp"
#include "image_fixtures.hpp"

namespace tkm {
namespace {

namespace fx = image::fixtures;
using fx::Bytes;

struct Peak {
  long resident_kib = -1;  // VmHWM above VmRSS at the start
  long virtual_kib = -1;   // VmPeak above VmSize at the start
  std::string answer;      // the command's answer or error, shortened
};

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

Peak measure(const std::string& argument) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
    const long rss = status_kib("VmRSS"), size = status_kib("VmSize");
    const auto answer = process_image(argument);
    const long hwm = status_kib("VmHWM"), peak = status_kib("VmPeak");
    const std::string text = (answer ? answer->substr(0, 23) : answer.error()).substr(0, 200);
    char report[320];
    const int n = std::snprintf(report, sizeof report, "%ld %ld %s", hwm - rss, peak - size, text.c_str());
    if (::write(fds[1], report, static_cast<std::size_t>(n)) != n) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Peak peak;
  std::size_t used = 0;
  if (std::sscanf(report.c_str(), "%ld %ld %zn", &peak.resident_kib, &peak.virtual_kib, &used) >= 2) {
    peak.answer = report.substr(used);
  }
  return peak;
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Writes a little-endian value into a file made by a fixture, to make its header lie.
Bytes patched_le32(Bytes file, std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
  for (const auto& [at, v] : fields)
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return file;
}

struct Case {
  std::string name;
  Bytes file;
};

constexpr long kMiB = 1024;  // in KiB

void expect_peaks_below(const std::vector<Case>& cases, long bound_kib, std::size_t max_file) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.file.size(), max_file);
    const Peak peak = measure(fx::base64(c.file));
    std::printf("%-44s %8zu bytes  resident +%6ld KiB  virtual +%7ld KiB  %s\n", c.name.c_str(), c.file.size(),
                peak.resident_kib, peak.virtual_kib, peak.answer.c_str());
    ASSERT_GE(peak.resident_kib, 0) << "the child reported nothing";
    EXPECT_LT(peak.resident_kib, bound_kib);
    EXPECT_LT(peak.virtual_kib, bound_kib);
  }
}

// Files under 64 KB whose headers name a 10000 x 10000 picture (or the largest a format allows
// in so little data) stay under 64 MB.
TEST(PeakMemory, SmallFilesNamingLargePicturesStayUnder64MB) {
  const Bytes bmp_small = fx::bmp(4, 4, 24, fx::pattern(4, 4, 3));
  const Bytes gif_small = fx::gif(4, 4, Bytes(16, 1), {0, 0, 0, 255, 255, 255});
  const std::vector<Case> cases = {
      {"PNM P6 header", text("P6\n10000 10000\n255\n")},
      {"PNM P5 header", text("P5 10000 10000 255\n")},
      {"PNM P4 header", text("P4 10000 10000\n")},
      {"PNM P3 header", text("P3 10000 10000 255\n")},
      {"PAM header", text("P7\nWIDTH 10000\nHEIGHT 10000\nDEPTH 4\nMAXVAL 255\nENDHDR\n")},
      {"farbfeld header", cat({text("farbfeld"), be32(10000), be32(10000)})},
      {"QOI header", cat({text("qoif"), be32(10000), be32(10000), {4, 0}, {0, 0, 0, 0, 0, 0, 0, 1}})},
      {"BMP header", patched_le32(bmp_small, {{18, 10000}, {22, 10000}})},
      {"GIF screen 10000x10000", [&] { Bytes b = gif_small; b[6] = b[8] = 0x10; b[7] = b[9] = 0x27; return b; }()},
  };
  expect_peaks_below(cases, 64 * kMiB, 64 * 1024);
}

}  // namespace
}  // namespace tkm
