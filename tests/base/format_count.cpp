// Compiled, never run: with KIVO_WRONG_COUNT the patterns and their arguments differ in
// count, which must not build; without it the same calls with the right counts must.
#include "base/text.h"

namespace kivo_desktop {

std::string titles(const std::string& product) {
#if KIVO_WRONG_COUNT == 1
  return fmt("{} update", product, 2);
#elif KIVO_WRONG_COUNT == 2
  return fmt("{} update {}", product);
#else
  return fmt("{} update", product) + fmt("{{{}}}", 2);
#endif
}

}  // namespace kivo_desktop
