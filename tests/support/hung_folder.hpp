// A folder in which every file call hangs, the way a network share that stopped answering does:
// a FUSE mount whose daemon never reads its device. Closing the device aborts the connection,
// and every call hung on it fails ("Transport endpoint is not connected").
//
// Mounting needs CAP_SYS_ADMIN and /dev/fuse, and a mount namespace of the test's own: a test
// program that uses it calls enter_private_mount_namespace() before it starts any thread (from
// a namespace-scope initializer), so that its threads see the mount and nobody else does.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace tkm::testing_support {

// "" once the process has a private mount namespace; otherwise why not.
inline std::string enter_private_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("making mounts private: ") + std::strerror(errno);
  }
  return {};
}

class HungFolder {
 public:
  // The mounted folder, or nullptr with `why_not` set.
  static std::unique_ptr<HungFolder> mount(std::string& why_not) {
    char pattern[] = "/tmp/tkm-hung-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why_not = std::string("mkdtemp: ") + std::strerror(errno);
      return nullptr;
    }
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
      why_not = std::string("/dev/fuse: ") + std::strerror(errno);
      ::rmdir(pattern);
      return nullptr;
    }
    const std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("tkm-hung", pattern, "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_not = std::string("mounting FUSE: ") + std::strerror(errno);
      ::close(device);
      ::rmdir(pattern);
      return nullptr;
    }
    return std::unique_ptr<HungFolder>(new HungFolder(pattern, device));
  }

  ~HungFolder() {
    release();
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  HungFolder(const HungFolder&) = delete;
  HungFolder& operator=(const HungFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Aborts the connection: the calls hung in the folder fail, and later ones fail at once.
  void release() {
    if (device_ >= 0) ::close(device_);
    device_ = -1;
  }

 private:
  HungFolder(std::filesystem::path path, int device) : path_(std::move(path)), device_(device) {}

  std::filesystem::path path_;
  int device_;
};

}  // namespace tkm::testing_support
