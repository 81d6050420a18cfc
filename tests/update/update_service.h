#pragma once
// A stand-in update service on 127.0.0.1: the update endpoint and one installer download.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kivo_test {

class UpdateService {
 public:
  UpdateService();
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The endpoint with the updater's placeholders, for --update-endpoint.
  std::string endpoint_template() const;
  std::string installer_url() const;

  // What the endpoint answers: a status and a JSON body (none for 204).
  void answer(int status, std::string body);
  // The installer served at installer_url(); without announce_size it goes out chunked.
  void installer(std::string bytes, bool announce_size);
  // An installer of `size` filler bytes, made while they are sent.
  void filler_installer(std::uint64_t size, bool announce_size);
  // A download answer that fails with this status.
  void installer_fails(int status);
  // Held: the endpoint waits before it answers; the download stops after `after` bytes.
  void hold_check();
  void hold_download(std::size_t after);
  void release();

  // Paths asked for, in order.
  std::vector<std::string> requests() const;

 private:
  void wait_released(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  int status_ = 204;
  std::string body_;
  std::string installer_;
  std::uint64_t filler_size_ = 0;  // not 0: the installer is that many filler bytes
  bool announce_size_ = true;
  int installer_status_ = 200;
  bool hold_check_ = false;
  std::size_t hold_after_ = SIZE_MAX;
  bool released_ = false;
  std::vector<std::string> requests_;
};

}  // namespace kivo_test
