// PDFs named on the command line, and the hand-over of a later launch's PDFs.
#include <system_error>

#include "pdffile/lists.h"
#include "pdffile/opened.h"
#include "pdffile/pdffile.h"
#include "sys/encoding.h"
#include "workfolder/transfer.h"

namespace kivo_desktop::pdffile {
namespace {

std::vector<std::filesystem::path> collect(const std::vector<std::string>& args,
                                           const std::filesystem::path& base) {
  std::vector<std::filesystem::path> out;
  // Argument 0 is skipped. Joining with / lets an absolute argument replace base, while a relative
  // one is resolved under it.
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto joined = base / std::filesystem::path(sys::utf8_lossy(args[i]));
    if (!is_pdf_file(joined)) continue;
    std::error_code ec;
    // canonical resolves links and ".." components; a path it cannot resolve is dropped without
    // error.
    auto canonical = std::filesystem::canonical(joined, ec);
    if (!ec) out.push_back(std::move(canonical));
  }
  return out;
}

std::string more_script(const std::vector<std::uint64_t>& indexes) {
  std::string list;
  for (auto i : indexes) {
    if (!list.empty()) list += ',';
    list += std::to_string(i);
  }
  // The page's hook is called only if it is defined, with the indexes as a script array: {0,3}
  // gives "[0,3]".
  return "window.__kivoPdfMore && window.__kivoPdfMore([" + list + "]);";
}

}  // namespace

std::vector<std::filesystem::path> pdf_args(const std::vector<std::string>& args,
                                            const std::filesystem::path& base) {
  return collect(args, base);
}

std::vector<std::filesystem::path> handoff_pdf_args(const std::vector<std::string>& args,
                                                    const std::string& cwd) {
  return collect(args, std::filesystem::path(cwd));
}

void forward_second_instance_pdfs(framework::App& app, const std::vector<std::string>& args,
                                  const std::string& cwd) {
  auto paths = handoff_pdf_args(args, cwd);
  add_recent_pdfs(app, paths);
  auto indexes = add_opened(app.state<Opened>(), paths);
  auto* window = app.main_window();
  // Without a main window the paths are still recorded in the recent and opened lists.
  if (!window) return;
  window->unminimize();
  window->show();
  window->set_focus();
  // The window is raised even when no PDFs came, but the page is told only about new indexes.
  if (!indexes.empty()) window->eval(more_script(indexes));
}

}  // namespace kivo_desktop::pdffile
