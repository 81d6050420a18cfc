// Stands in for the server program: starts only when its library is found beside it.
#include <cstdio>
extern "C" const char* fake_ggml_word();
int main() {
  std::puts(fake_ggml_word());
  return 0;
}
