# Our own code builds without warnings. They are errors where the compiler is the one the
# project builds with (every preset and CI turn KIVO_WERROR on); a user's build with another
# compiler, which may warn about new things, still completes.
option(KIVO_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast
  -Wnon-virtual-dtor)
# clang's -Wconversion also covers sign changes, which GCC's does not in C++: the same set
# of warnings for both.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-Wno-sign-conversion)
endif()
if(KIVO_WERROR)
  add_compile_options(-Werror)
endif()
# GLib and GTK headers of Debian 12 are the floor we build against.
add_compile_definitions(
  GLIB_VERSION_MIN_REQUIRED=GLIB_VERSION_2_74
  GLIB_VERSION_MAX_ALLOWED=GLIB_VERSION_2_74)

if(KIVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
if(KIVO_TSAN)
  if(KIVO_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer")
  endif()
  # Instrumented code at -O0 is too slow for the tests that move hundreds of MiB.
  add_compile_options(-fsanitize=thread -O1 -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# GCC 12 reports false -Wrestrict errors inside std::string at -O3
# (https://gcc.gnu.org/bugzilla/show_bug.cgi?id=105651).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
