#pragma once
// The pack download thread.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "aiget/aiget.h"
#include "aiget/manifest.h"
#include "net/http_client.h"

namespace kivo_desktop::framework {
class App;
}

namespace kivo_desktop::ai {

// The HTTP client of a run: redirects to http too (every file is pinned by its digest), a
// 256 KiB receive buffer.
net::HttpSettings pack_http_settings();

struct DownloadTiming {
  // Waits after a failure are 20, 40, 60 or 80 of these ticks; `paused` is checked before each.
  std::chrono::milliseconds tick{100};
  net::HttpSettings http = pack_http_settings();
};

// Timing as the product uses it; in test builds the driver may shorten it.
DownloadTiming download_timing(const framework::App& app);

struct DownloadJob {
  std::vector<PackItem> items;
  std::filesystem::path folder;
  std::shared_ptr<PackProgress> progress;
  std::shared_ptr<std::mutex> handoff;
  std::shared_ptr<std::atomic<bool>> resume;
  std::shared_ptr<ErrorText> error;
  std::shared_ptr<std::atomic<bool>> running;
  DownloadTiming timing;
};

// The thread body: runs until the pack is in place, a run fails, or a pause ends it.
void download_pack(DownloadJob job);

}  // namespace kivo_desktop::ai
