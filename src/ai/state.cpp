#include "ai/ai.h"
#include "ai/engine.h"
#include "framework/app.h"

namespace kivo_desktop::ai {

Ai::Ai() = default;
Ai::~Ai() = default;

void stop_local_ai(framework::App& app) {
  auto* state = app.find_state<Ai>();
  if (!state) return;
  std::unique_ptr<EngineProcess> engine;
  std::lock_guard guard(state->lock);
  engine = std::move(state->engine);
  // Killed before the lock is released, so no start can slip in between.
  if (engine) engine->child.terminate();
}

}  // namespace kivo_desktop::ai
