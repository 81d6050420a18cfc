/*
 * Runs a small HTTP server on a free loopback port in its own thread, with one route for update
 * checks and one for the installer download, both answering from settings that the setters change
 * under the mutex m_. Each handler first records the request path, then answers from whatever is
 * set at that moment. The hold setters make a handler wait on cv_ until release(); wait_released
 * then clears both holds, so one release lets every waiter go and each new hold needs its own hold
 * call.
 */
#include "update/update_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kivo_test {
namespace {
// 64 KiB, 65536 bytes: the most one call to next hands to the sink.
constexpr std::size_t piece = std::size_t{64} * 1024;
}

UpdateService::UpdateService() : server_(std::make_unique<httplib::Server>()) {
  // m_ stays locked for the whole answer; cv_.wait inside wait_released unlocks it, so setters and
  // release() can run during a held check.
  server_->Get("/update/.*", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(m_);
    requests_.push_back(req.path);
    if (hold_check_) wait_released(lock);
    res.status = status_;
    if (status_ != 204) res.set_content(body_, "application/json");
  });
  server_->Get("/installer", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m_);
    requests_.push_back(req.path);
    if (installer_status_ != 200) {
      res.status = installer_status_;
      res.set_content("no such installer", "text/plain");
      return;
    }
    // Example: filler_installer(200000, ...) gives size 200000 with no stored bytes; otherwise
    // size is the stored installer's length.
    const std::uint64_t size = filler_size_ ? filler_size_ : installer_.size();
    // The next piece from offset; waits first when a hold stops the download there.
    auto next = [this, size](std::uint64_t offset) {
      // The lock is taken again for every piece, so a hold set or released between pieces applies
      // to the next one.
      std::unique_lock piece_lock(m_);
      if (offset >= hold_after_) wait_released(piece_lock);
      // Example with hold_after_ 100000: offset 65536 gives end = min(size, 131072, 100000) =
      // 100000; the call at offset 100000 then waits. After a release hold_after_ is SIZE_MAX, so
      // only size and piece limit the end.
      auto end = std::min<std::uint64_t>(
          {size, offset + piece, std::max<std::uint64_t>(offset + 1, hold_after_)});
      auto n = static_cast<std::size_t>(end - offset);
      // Filler bytes are made per piece, so a large size needs no stored buffer.
      return filler_size_ ? std::string(n, 'z')
                          : installer_.substr(static_cast<std::size_t>(offset), n);
    };
    if (announce_size_) {
      res.set_content_provider(static_cast<std::size_t>(size), "application/octet-stream",
                               [next](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::string chunk = next(offset);
                                 return sink.write(chunk.data(), chunk.size());
                               });
    } else {
      // Shared so the copies of the provider keep one running byte count across calls.
      auto sent = std::make_shared<std::uint64_t>(0);
      res.set_chunked_content_provider("application/octet-stream",
                                       [next, sent, size](std::size_t, httplib::DataSink& sink) {
                                         // Once size bytes are sent, done() ends the chunked body;
                                         // with size 0 this happens on the first call.
                                         if (*sent >= size) {
                                           sink.done();
                                           return true;
                                         }
                                         std::string chunk = next(*sent);
                                         *sent += chunk.size();
                                         return sink.write(chunk.data(), chunk.size());
                                       });
    }
  });
  // The chosen port is kept for the URL builders.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to 10 seconds for the listener so the first request is not sent too early; after that
  // it goes on regardless.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

UpdateService::~UpdateService() {
  // Lets any handler blocked in wait_released return before the server stops and its thread is
  // joined.
  release();
  server_->stop();
  thread_.join();
}

std::string UpdateService::endpoint_template() const {
  return "http://127.0.0.1:" + std::to_string(port_) +
         "/update/{{target}}/{{arch}}/{{current_version}}";
}

std::string UpdateService::installer_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/installer";
}

void UpdateService::answer(int status, std::string body) {
  std::lock_guard lock(m_);
  status_ = status;
  body_ = std::move(body);
}

// Zeroing filler_size_ makes the route serve these bytes again after an earlier filler_installer.
void UpdateService::installer(std::string bytes, bool announce_size) {
  std::lock_guard lock(m_);
  installer_ = std::move(bytes);
  filler_size_ = 0;
  announce_size_ = announce_size;
}

void UpdateService::filler_installer(std::uint64_t size, bool announce_size) {
  std::lock_guard lock(m_);
  installer_.clear();
  filler_size_ = size;
  announce_size_ = announce_size;
}

void UpdateService::installer_fails(int status) {
  std::lock_guard lock(m_);
  installer_status_ = status;
}

// Resetting released_ keeps an earlier release() from letting this hold straight through.
void UpdateService::hold_check() {
  std::lock_guard lock(m_);
  hold_check_ = true;
  released_ = false;
}

void UpdateService::hold_download(std::size_t after) {
  std::lock_guard lock(m_);
  hold_after_ = after;
  released_ = false;
}

void UpdateService::release() {
  std::lock_guard lock(m_);
  released_ = true;
  cv_.notify_all();
}

// The caller must already hold m_ in lock.
void UpdateService::wait_released(std::unique_lock<std::mutex>& lock) {
  cv_.wait(lock, [&] { return released_; });
  hold_check_ = false;
  hold_after_ = SIZE_MAX;
}

std::vector<std::string> UpdateService::requests() const {
  std::lock_guard lock(m_);
  return requests_;
}

}  // namespace kivo_test
