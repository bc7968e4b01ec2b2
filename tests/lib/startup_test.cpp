// Start-up and shutdown of the real program: fatal start-up errors end with 101 and a
// report on standard error; closing the window ends the process with 0.
// Runs under Xvfb (ctest label "window"); TKM_PROGRAM names the shipped executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <tkm/identity.hpp>

// Xlib last: its macros (None, Bool, Status) clash with names inside GoogleTest.
#include <X11/Xlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Running {
  pid_t pid = -1;
  fs::path out;
  fs::path err;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tkm-startup-XXXXXX";
    home_ = mkdtemp(pattern);
  }
  void TearDown() override {
    if (running_.pid > 0) {
      kill(running_.pid, SIGKILL);
      waitpid(running_.pid, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  // Starts the program with the test's home and the given changes to the environment
  // (an empty value removes the variable).
  Running start(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = home_.string();
    env["XDG_CONFIG_HOME"] = (home_ / "config").string();
    env["XDG_DATA_HOME"] = (home_ / "data").string();
    env["XDG_CACHE_HOME"] = (home_ / "cache").string();
    env["NO_AT_BRIDGE"] = "1";
    env["GSETTINGS_BACKEND"] = "memory";
    for (const auto& [name, value] : changes) {
      if (value.empty()) {
        env.erase(name);
      } else {
        env[name] = value;
      }
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    running_.out = home_ / "stdout.txt";
    running_.err = home_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, running_.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, running_.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = TKM_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    int rc = posix_spawn(&running_.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return running_;
  }

  // The exit status, or nothing when the process is still running after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t done = waitpid(running_.pid, &status, WNOHANG);
      if (done == running_.pid) {
        running_.pid = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Whether the program's standard output shows `text` within `limit`.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (read_file(running_.out).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  fs::path home_;
  Running running_;
};

TEST_F(Startup, WithoutADisplayTheProgramStopsWith101AndAReport) {
  start({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  auto status = wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 101);
  std::string err = read_file(running_.err);
  EXPECT_NE(err.find("error while running the application: "), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(home_ / "data/org.tracklume.Tracklume/logs"));
}

TEST_F(Startup, AnUnusableDataDirectoryStopsWith101BeforeAnythingElse) {
  // XDG_DATA_HOME is a regular file: the log directory cannot be created below it.
  fs::path file = home_ / "not-a-directory";
  std::ofstream(file) << "x";
  start({{"XDG_DATA_HOME", file.string()}});
  auto status = wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 101);
  std::string err = read_file(running_.err);
  EXPECT_TRUE(std::regex_search(err, std::regex("Failed to initialize log session: \"[^\\n]*Not a directory[^\\n]*\"\\n")))
      << err;
  // The overlay server was never started.
  EXPECT_EQ(read_file(running_.out).find("listening"), std::string::npos);
}

// Finds the top-level window named "Tracklume" with a real size.
std::optional<Window> find_window(Display* display) {
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::optional<Window> found;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (std::string(name) == "Tracklume" && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.width > 100 && attributes.map_state == IsViewable) {
        found = children[i];
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

TEST_F(Startup, ClosingTheWindowEndsTheProcessWithZeroAfterTheFirstLogEntry) {
  start({});
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Windows come and go while we look (the web view's own); an error about one is no failure.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<Window> window;
  auto end = std::chrono::steady_clock::now() + 30s;
  while (!window && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    window = find_window(display);
  }
  ASSERT_TRUE(window.has_value());
  // Start-up is over once the overlay server it starts last says where it listens.
  ASSERT_TRUE(wait_for_output("overlay server listening on", 30s)) << read_file(running_.out);

  // The window manager's close request.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);

  auto status = wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << read_file(running_.err);

  fs::path logs = home_ / "data/org.tracklume.Tracklume/logs";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("tkm_log_\\d{14}\\.log")));
  std::string log = read_file(files[0]);
  std::regex first_entry(R"(\[[^\]]+\] \[\+00:00:00\.\d{3}\] \[INFO\] \[APP\] Application started - Version (\S+)\n)");
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(log, entry, first_entry)) << log;
  EXPECT_EQ(entry[1].str(), tkm::identity::version);
  std::string out = read_file(running_.out);
  EXPECT_NE(out.find("Log session started: " + files[0].string()), std::string::npos) << out;
}

}  // namespace
