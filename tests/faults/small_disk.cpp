/*
 * Gives tests a small tmpfs that can be filled to a chosen amount of free space.
 * enter_private_mounts must run first, giving the process a mount namespace whose mounts are
 * private, so a tmpfs mounted there does not reach the rest of the system. SmallDisk mounts the
 * tmpfs, leave_free fills it with one preallocated filler file, and make_room deletes that file
 * again.
 */
#include "faults/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kivo_test {

namespace {

bool write_proc(const char* file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  // Flushing before reading the stream state makes a failed write to the proc file show in the
  // result.
  return static_cast<bool>(out);
}

std::string why(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> enter_private_mounts() {
  // A plain mount namespace is tried first; only if that fails is a user namespace made to gain
  // the right to create one.
  if (::unshare(CLONE_NEWNS) != 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return why("no mount namespace");
    // Linux requires "deny" in setgroups before an unprivileged process writes gid_map; "0 uid 1"
    // maps root inside the namespace to the caller's one id.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "no user namespace mapping";
  }
  // Mounts made here stay here.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return why("mounts not private");
  return std::nullopt;
}

SmallDisk::SmallDisk(std::filesystem::path folder, std::uint64_t bytes)
    : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // On failure mounted_ stays false, and the destructor then unmounts nothing.
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  filler_ = folder_ / ".filler";
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts even while files on the tmpfs are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

void SmallDisk::leave_free(std::uint64_t bytes) {
  // The old filler is removed first, so free space is measured without it.
  make_room();
  struct statvfs st {};
  if (::statvfs(folder_.c_str(), &st) != 0) std::abort();
  // Free bytes are blocks available to the caller times the fragment size; for example, 1,024
  // blocks of 4,096 bytes give 4 MiB.
  std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  // If no more than `bytes` is free, nothing is filled.
  if (free <= bytes) return;
  int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The filler preallocates free minus bytes; a failed open or fallocate aborts the test process.
  if (fd < 0 || ::fallocate(fd, 0, 0, static_cast<off_t>(free - bytes)) != 0) std::abort();
  ::close(fd);
}

void SmallDisk::make_room() { std::filesystem::remove(filler_); }

}  // namespace kivo_test
