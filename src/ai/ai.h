#pragma once
// The local AI: its folder, readiness, the running server and the page commands.
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "aifolder/aifolder.h"
#include "framework/command.h"

namespace kivo_desktop::framework {
class App;
}  // namespace kivo_desktop::framework

namespace kivo_desktop::ai {

struct AiReadiness {
  bool ready = false;   // the AI folder in use is complete
  bool vision = false;  // ...and holds the picture projector
};
// Worked out from the files at every call.
AiReadiness current_ai_readiness(const framework::App& app);
// {"ready":..,"vision":..}
std::string ready_json(bool ready, bool vision);

struct EngineProcess;

// Managed state: the running local AI server, if any. Whoever takes the server out of the
// state terminates it, so the program holds at most one.
struct Ai {
  Ai();
  ~Ai();
  std::mutex lock;
  std::unique_ptr<EngineProcess> engine;  // guarded by lock
};

// Takes the running server out of `Ai` and kills it. Waits for a start in progress; once the
// application ends, such a start gives up at once.
void stop_local_ai(framework::App& app);

// Page commands: kivo_ai_ready is a main-thread handler, the other two are tasks.
void kivo_ai_ready(framework::CommandCall call);
void kivo_ai_add(framework::CommandCall call);
void kivo_ai(framework::CommandCall call);

}  // namespace kivo_desktop::ai
