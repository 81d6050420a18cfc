// Stands in for the engine's versioned shared library.
extern "C" const char* fake_ggml_word() { return "engine-ok"; }
