/*
 * Writes a program into a fresh private temporary folder and starts programs detached from this
 * process. write_private_program makes the folder with mkdtemp, writes the bytes under a ".part"
 * name through write_new_program, then renames the file to its final name, removing both file and
 * folder on failure. start_detached uses posix_spawn: its file actions put descriptors 0 to 2 on
 * /dev/null and close the rest, and its attributes start a new session, clear the signal mask and
 * reset every signal to its default. Errors come back as text made from strerror and the error
 * number.
 */
#include "sys/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/text.h"
#include "sys/unique_fd.h"

extern char** environ;

namespace kivo_desktop::sys {
namespace {

std::string os_error(int err) { return fmt("{} (os error {})", std::strerror(err), err); }

// A new file of mode 0700 holding bytes, flushed to the disk.
Result<void> write_new_program(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL makes the open fail when the name already exists instead of writing through an existing
  // file or link, and O_CLOEXEC keeps the descriptor out of spawned children.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (fd.get() < 0) return fail(os_error(errno));
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + at, bytes.size() - at);
    // An interrupted write is retried, and a short write continues from at until every byte is
    // written.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    at += static_cast<std::size_t>(n);
  }
  // fsync comes before the rename, so the final name only ever refers to contents already on disk;
  // an error from close is reported too.
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

Result<std::filesystem::path> write_private_program(std::string_view prefix, std::string_view name,
                                                    std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // mkdtemp replaces the six X's in place, which is why a writable std::string buffer is passed.
  std::string folder = (tmp / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(folder.data())) return fail(os_error(errno));  // mode 0700
  auto path = std::filesystem::path(folder) / std::string(name);
  // The program gets its name only when complete; a failure (a full disk) leaves nothing.
  auto part = path;
  part += ".part";
  auto written = write_new_program(part, bytes);
  if (written && ::rename(part.c_str(), path.c_str()) != 0) written = fail(os_error(errno));
  if (!written) {
    ::unlink(part.c_str());
    ::rmdir(folder.c_str());
    return fail(written.error());
  }
  return path;
}

Result<void> start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnFileActions actions;
  SpawnAttributes attrs;
  for (int fd = 0; fd <= 2; ++fd) {
    if (posix_spawn_file_actions_addopen(&actions.a, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0)
      return fail(os_error(errno));
  }
  // Every descriptor from 3 up is closed in the child, leaving it only the three /dev/null
  // streams.
  posix_spawn_file_actions_addclosefrom_np(&actions.a, 3);
  posix_spawnattr_setflags(&attrs.a, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attrs.a, &none);
  // A full default set means any signal this process handles starts at its default action in the
  // child.
  posix_spawnattr_setsigdefault(&attrs.a, &all);

  std::string path = program.string();
  // argv[0] is the program's own path, with the given args after it.
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // glibc reports a failed exec here, so success means the program runs.
  int rc = posix_spawn(&pid, path.c_str(), &actions.a, &attrs.a, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno, so rc is what gets formatted.
  if (rc != 0) return fail(os_error(rc));
  return {};
}

}  // namespace kivo_desktop::sys
