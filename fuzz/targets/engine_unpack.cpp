// The engine unpacker on fuzzed archives, into a real engine folder beside other folders. The
// first byte picks the form: 0 the rest as a ZIP archive, 1 the rest as a tar archive that is
// gzip-compressed here, 2 and 3 a ZIP or tar.gz archive written from the entries the rest
// describes. Before each run a link that leads out of the engine folder, and a name that shares
// a file outside it, stand where libraries may go. Whatever the archive holds, nothing outside the
// engine folder changes, and the engine folder holds only plain files and links to plain names
// beside them.
#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "aiget/unpack.h"
#include "common/check.h"
#include "common/scratch.h"
#include "common/text.h"
#include "common/tree.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using kivo_test::write_file;

struct Place : kivo_fuzz::Scratch {
  fs::path archive = root / "engine.zip.part";
  fs::path dest = root / "e-0123456789ab";
};

struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

constexpr std::array<const char*, 13> entry_names = {
    "llama-server",  "LLAMA-SERVER",        "libggml.so",
    "libggml.so.1",  "libggml.so.1.2",      "bin/libllama.so",
    "../libevil.so", "/tmp/libabsolute.so", "dir\\libback.so",
    "libplant.so",   "libhard.so",          "lib.so.x",
    "bin/"};
constexpr std::array<const char*, 6> link_targets = {
    "libggml.so",  "libggml.so.1",    "../outside/victim.txt",
    "/etc/passwd", "bin/libllama.so", "llama-server"};

// Writes an archive into out; what does not fit is cut off, which makes one more damaged input.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(std::string& out) : a_(archive_write_new()), out_(out) {
    out_.resize(256 * 1024);
  }
  archive* get() { return a_.get(); }
  void open() { archive_write_open_memory(a_.get(), out_.data(), out_.size(), &used_); }
  void close() {
    archive_write_close(a_.get());
    out_.resize(used_);
  }

 private:
  std::unique_ptr<archive, WriteFree> a_;
  std::string& out_;
  std::size_t used_ = 0;
};

void add_entry(archive* a, const std::string& name, int type, const std::string& data,
               const std::string& link) {
  std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
  archive_entry_set_pathname(e.get(), name.c_str());
  archive_entry_set_filetype(e.get(), static_cast<unsigned>(type));
  archive_entry_set_perm(e.get(), 0755);
  if (type == AE_IFLNK) archive_entry_set_symlink(e.get(), link.c_str());
  if (type == AE_IFREG && !link.empty()) archive_entry_set_hardlink(e.get(), link.c_str());
  if (type == AE_IFREG) archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
  if (archive_write_header(a, e.get()) != ARCHIVE_OK) return;
  if (type == AE_IFREG && !data.empty()) archive_write_data(a, data.data(), data.size());
}

// An archive of the entries the input describes.
std::string described_archive(FuzzedDataProvider& in, bool zip) {
  std::string out;
  ArchiveWriter w(out);
  if (zip) {
    archive_write_set_format_zip(w.get());
  } else {
    archive_write_set_format_pax_restricted(w.get());
    archive_write_add_filter_gzip(w.get());
  }
  w.open();
  for (int n = in.ConsumeIntegralInRange(1, 8); n > 0 && in.remaining_bytes() > 0; --n) {
    std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, entry_names.size());
    std::string name =
        pick < entry_names.size() ? entry_names[pick] : in.ConsumeRandomLengthString(24);
    static constexpr std::array<int, 4> types = {AE_IFREG, AE_IFREG, AE_IFLNK, AE_IFDIR};
    int type = types[in.ConsumeIntegralInRange<std::size_t>(0, types.size() - 1)];
    std::string link;
    if (type == AE_IFLNK || in.ConsumeIntegralInRange(0, 7) == 0) {
      std::size_t target = in.ConsumeIntegralInRange<std::size_t>(0, link_targets.size());
      link = target < link_targets.size() ? link_targets[target] : in.ConsumeRandomLengthString(24);
    }
    add_entry(w.get(), name, type, in.ConsumeRandomLengthString(64), link);
  }
  w.close();
  return out;
}

// The bytes as the one member of a gzip stream.
std::string gzipped(std::string_view bytes) {
  std::string out;
  ArchiveWriter w(out);
  archive_write_set_format_raw(w.get());
  archive_write_add_filter_gzip(w.get());
  w.open();
  add_entry(w.get(), "tar", AE_IFREG, std::string(bytes), {});
  w.close();
  return out;
}

void prepare(const Place& place) {
  fs::remove_all(place.dest);
  fs::create_directories(place.dest);
  fs::create_symlink(place.victim, place.dest / "libplant.so");
  fs::create_hard_link(place.victim, place.dest / "libhard.so");
}

// Plain files, and links to plain names in the same folder (or the planted link, unchanged).
void check_engine_folder(const Place& place) {
  for (const auto& entry : fs::directory_iterator(place.dest)) {
    std::string name = entry.path().filename();
    if (entry.is_symlink()) {
      std::string target = fs::read_symlink(entry.path()).string();
      if (name == "libplant.so" && target == place.victim.string()) continue;
      FUZZ_CHECK(!target.empty() && target.find('/') == std::string::npos && target != "..");
      continue;
    }
    FUZZ_CHECK(entry.is_regular_file());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Place place;
  std::string_view rest = kivo_fuzz::as_text(data + 1, size - 1);
  FuzzedDataProvider in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: write_file(place.archive, rest); break;
    case 1: write_file(place.archive, gzipped(rest)); break;
    default: write_file(place.archive, described_archive(in, data[0] % 4 == 2)); break;
  }
  prepare(place);
  std::string around = kivo_fuzz::tree_state(place.root, place.dest);

  auto unpacked = kivo_desktop::ai::unpack_engine_zip(place.archive, place.dest);
  FUZZ_CHECK(kivo_fuzz::tree_state(place.root, place.dest) == around);
  check_engine_folder(place);
  if (unpacked) FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(place.dest / "llama-server")));
  return 0;
}
