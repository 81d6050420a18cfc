/*
 * Computes SHA-256 digests with OpenSSL for the pack download. file_sha256 hashes a whole file,
 * StreamSha256 hashes bytes as they are written using a thread of its own, and same_digest
 * compares hex digests. StreamSha256 copies the writer's bytes into 1 MiB blocks, queues them for
 * its thread and reuses the emptied buffers. drain waits for that thread before the shared context
 * is read or reset. update, restart and finish touch the writer's block without the lock, so they
 * belong to one calling thread.
 */
#include "aiget/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "aiget/pack_files.h"
#include "sys/file.h"

namespace kivo_desktop::ai {
namespace {

constexpr std::size_t digest_block = 1'048'576;

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string digest_hex(const Sha256& digest) {
  // Each byte gives two digits, high half first: 0x3A gives "3a", so 32 bytes make 64 characters.
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0xF]);
  }
  return out;
}

Result<Sha256> file_sha256(const std::filesystem::path& path) {
  auto file = sys::File::open(path, sys::File::Mode::read_through_links);
  if (!file) return fail(file.error());
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  // The digest library failing on memory is not something the download can recover from.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  std::vector<std::uint8_t> block(digest_block);
  for (std::uint64_t at = 0;;) {
    // A read shorter than a block is taken as the end. Example: a 2.5 MiB file is read as 1, 1 and
    // 0.5 MiB. An exact 2 MiB file ends with a read of 0 bytes, which is not hashed.
    auto n = file->read_at(at, block);
    if (!n) return fail(n.error());
    if (*n > 0 && EVP_DigestUpdate(ctx.get(), block.data(), *n) != 1) std::abort();
    if (*n < block.size()) break;
    at += *n;
  }
  Sha256 out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) std::abort();
  return out;
}

// The hashing thread takes blocks from a queue; the writer waits only when the queue is
// full, and buffers are used again.
struct StreamSha256::Impl {
  // Bytes are gathered into blocks of 1 MiB, so that the thread wakes once per block.
  static constexpr std::size_t block_bytes = 1 << 20;
  // Keeps the writer at most eight blocks ahead of the hashing thread, besides the block being
  // hashed and the one being filled.
  static constexpr std::size_t max_queued = 8;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<char>> queue;
  std::vector<std::vector<char>> spare;
  bool busy = false;  // the thread is hashing a block it took
  bool ending = false;
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx{EVP_MD_CTX_new()};
  std::vector<char> filling;  // the writer's block, not yet queued
  std::thread thread;

  Impl() {
    reset();
    thread = std::thread([this] { run(); });
  }
  void reset() {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  }
  void run() noexcept {
    std::unique_lock hold(lock);
    for (;;) {
      // Once ending is set, the thread still empties the queue before it returns.
      changed.wait(hold, [&] { return ending || !queue.empty(); });
      if (queue.empty()) return;
      std::vector<char> block = std::move(queue.front());
      queue.pop_front();
      busy = true;
      // Hashing runs unlocked so the writer can queue more meanwhile; busy tells drain that a
      // block is still going into the context.
      hold.unlock();
      if (EVP_DigestUpdate(ctx.get(), block.data(), block.size()) != 1) std::abort();
      hold.lock();
      busy = false;
      // The emptied buffer goes back to the writer, so steady writing allocates no new blocks.
      spare.push_back(std::move(block));
      changed.notify_all();
    }
  }
  // Queues the writer's block.
  void send() {
    if (filling.empty()) return;
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return queue.size() < max_queued; });
    queue.push_back(std::move(filling));
    filling = std::vector<char>();
    // A spare buffer keeps its capacity and, once cleared, becomes the next block to fill.
    if (!spare.empty()) {
      filling = std::move(spare.back());
      spare.pop_back();
      filling.clear();
    }
    changed.notify_all();
  }
  // Waits until every byte given is hashed.
  void drain() {
    send();
    std::unique_lock hold(lock);
    // Both conditions are needed: an empty queue alone may hide a block the thread took and is
    // still hashing.
    changed.wait(hold, [&] { return queue.empty() && !busy; });
  }
};

StreamSha256::StreamSha256() : impl_(std::make_unique<Impl>()) {}

StreamSha256::~StreamSha256() {
  {
    std::lock_guard hold(impl_->lock);
    // Set under the lock so the waiting thread cannot miss it; bytes still in the unsent writer's
    // block are not hashed.
    impl_->ending = true;
  }
  impl_->changed.notify_all();
  impl_->thread.join();
}

void StreamSha256::update(const char* bytes, std::size_t n) {
  // covered_ counts every byte given, whether or not it is queued yet.
  covered_ += n;
  while (n > 0) {
    std::vector<char>& block = impl_->filling;
    if (block.capacity() < Impl::block_bytes) block.reserve(Impl::block_bytes);
    // Example: 2.5 MiB given to an empty block sends two full blocks and leaves 0.5 MiB for a
    // later update or drain.
    std::size_t take = std::min(n, Impl::block_bytes - block.size());
    block.insert(block.end(), bytes, bytes + take);
    bytes += take, n -= take;
    if (block.size() == Impl::block_bytes) impl_->send();
  }
}

Result<void> StreamSha256::restart(const std::filesystem::path& path, std::uint64_t n) {
  // Drained first, so the thread is not using the context when it is reset.
  impl_->drain();
  impl_->reset();
  covered_ = 0;
  // With n of zero the digest just starts over, and the file is never opened.
  if (n == 0) return {};
  auto file = sys::File::open(path, sys::File::Mode::read_through_links);
  if (!file) return fail(file.error());
  std::vector<std::uint8_t> block(digest_block);
  while (covered_ < n) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), n - covered_));
    auto got = file->read_exact_at(covered_, std::span(block).first(want));
    if (!got) return fail(got.error());
    // update raises covered_, which moves the read offset on to the next block.
    update(reinterpret_cast<const char*>(block.data()), want);
  }
  return {};
}

Sha256 StreamSha256::finish() {
  impl_->drain();
  Sha256 out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) != 1 || len != out.size())
    std::abort();
  // Reset after the final step, so the same object can hash a new stream at once.
  impl_->reset();
  covered_ = 0;
  return out;
}

bool same_digest(std::string_view a, std::string_view b) {
  // Compares case-insensitively in ASCII, so an upper-case digest matches the lower-case one
  // digest_hex makes; the lengths must be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace kivo_desktop::ai
