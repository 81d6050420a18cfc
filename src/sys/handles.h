#pragma once
// Owners for the C handles the program holds: descriptors, folder streams, spawn settings,
// GLib and GObject references, transfers and archive readers. Each handle is released by
// its owner's end, never by hand.
#include <archive.h>
#include <curl/curl.h>
#include <dirent.h>
#include <glib-object.h>
#include <spawn.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <utility>

namespace kivo_desktop::sys {

// A file descriptor, closed when its owner goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the result (a failed close may mean lost data).
  int close() { return ::close(release()); }

 private:
  int fd_;
};

// A deleter that calls Free on a handle that is there.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

using DirPtr = std::unique_ptr<DIR, FreeWith<::closedir>>;

struct SpawnFileActions {
  posix_spawn_file_actions_t a;
  SpawnFileActions() { posix_spawn_file_actions_init(&a); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&a); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t a;
  SpawnAttributes() { posix_spawnattr_init(&a); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&a); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// GLib and GObject. A GObjectPtr owns one reference; a floating one must be sunk first.
template <class T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;
// Takes a new reference.
template <class T>
GObjectPtr<T> ref(T* p) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(p)));
}
using GCharPtr = std::unique_ptr<char, FreeWith<g_free>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
// A list's cells only; the items are someone else's.
using GListPtr = std::unique_ptr<GList, FreeWith<g_list_free>>;

// A source on the main context, removed by its owner.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) reset(std::exchange(other.id_, 0));
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  void reset(guint id = 0) {
    if (id_) g_source_remove(id_);
    id_ = id;
  }
  // For a source whose callback is ending it by returning G_SOURCE_REMOVE.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

// libcurl: a transfer, a parsed address, and text that libcurl allocated.
using CurlPtr = std::unique_ptr<CURL, FreeWith<curl_easy_cleanup>>;
using CurlUrlPtr = std::unique_ptr<CURLU, FreeWith<curl_url_cleanup>>;
using CurlTextPtr = std::unique_ptr<char, FreeWith<curl_free>>;

// Archive readers: libarchive's, and libzip's archive (dropped unchanged) and entry.
using ArchiveReadPtr = std::unique_ptr<archive, FreeWith<archive_read_free>>;
using ZipPtr = std::unique_ptr<zip_t, FreeWith<zip_discard>>;
using ZipFilePtr = std::unique_ptr<zip_file_t, FreeWith<zip_fclose>>;

}  // namespace kivo_desktop::sys
