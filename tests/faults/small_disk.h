#pragma once
// A full disk for the tests: a small tmpfs mounted in a mount namespace of the test's own,
// which the programs the test starts share and which ends with the test.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kivo_test {

// Gives this process a mount namespace of its own (as root, else inside a user namespace).
// Must run before the process starts a thread. Why it cannot be done, or none.
std::optional<std::string> enter_private_mounts();

// A tmpfs at a folder (created), unmounted at the end; what the folder held is hidden meanwhile.
class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path folder, std::uint64_t bytes = 4 << 20);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Fills the disk until `bytes` (whole pages) are left free.
  void leave_free(std::uint64_t bytes);
  // Frees what leave_free took.
  void make_room();
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path filler_;
  bool mounted_ = false;
};

// The text a write onto a full disk fails with.
inline constexpr char disk_full_text[] = "No space left on device (os error 28)";

}  // namespace kivo_test
