#pragma once
// The PDF documents: opened PDFs and their copies, the recent and made lists, PDFs from the
// command line and from a later launch, and the page commands over them.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "framework/app.h"
#include "framework/command.h"

namespace kivo_desktop::pdffile {

// The run's opened PDFs and reserved copies; an entry's index names it to the page.
// Entries are only appended. Each call takes the lock for one short step.
class Opened {
 public:
  explicit Opened(std::vector<std::filesystem::path> initial = {}) : entries_(std::move(initial)) {}

  std::uint64_t count() const;
  std::vector<std::filesystem::path> paths() const;
  // One index per path; an equal entry is reused (the first such), others are appended.
  std::vector<std::uint64_t> add(const std::vector<std::filesystem::path>& paths);
  // Always a new entry; its index.
  std::uint64_t append(std::filesystem::path path);
  // The entry's path, or "no file".
  Result<std::filesystem::path> entry(std::uint64_t index) const;

 private:
  mutable std::mutex m_;
  std::vector<std::filesystem::path> entries_;
};

// PDF paths among this launch's arguments (the first one skipped), in canonical form.
std::vector<std::filesystem::path> pdf_args(const std::vector<std::string>& args,
                                            const std::filesystem::path& base);
// The same for a later launch, relative to that launch's working folder.
std::vector<std::filesystem::path> handoff_pdf_args(const std::vector<std::string>& args,
                                                    const std::string& cwd);
// The single-instance callback: opens a later launch's PDFs and tells the page.
void forward_second_instance_pdfs(framework::App& app, const std::vector<std::string>& args,
                                  const std::string& cwd);

// Puts the paths at the front of the recent list; failures are ignored.
void add_recent_pdfs(framework::App& app, const std::vector<std::filesystem::path>& paths);

void kivo_pdf_count(framework::CommandCall call);
void kivo_pdf_opened(framework::CommandCall call);
void kivo_pdf_read(framework::CommandCall call);
void kivo_pdf_copy(framework::CommandCall call);
void kivo_pdf_write(framework::CommandCall call);
void kivo_pdf_recent(framework::CommandCall call);
void kivo_pdf_reopen(framework::CommandCall call);

}  // namespace kivo_desktop::pdffile
