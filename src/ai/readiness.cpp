// The readiness of the AI folder in use, worked out from its files.
#include "ai/ai.h"
#include "framework/json_writer.h"

namespace kivo_desktop::ai {

AiReadiness current_ai_readiness(const framework::App& app) {
  auto folder = ai_folder(app);
  if (!folder) return {};
  AiReadiness r;
  r.ready = ai_installed(*folder);
  r.vision = r.ready && is_file(*folder / mmproj_file);
  return r;
}

std::string ready_json(bool ready, bool vision) {
  framework::JsonWriter w;
  w.begin_object().key("ready").value(ready).key("vision").value(vision).end_object();
  return w.take();
}

}  // namespace kivo_desktop::ai
