# -DKIVO_CLANG_TIDY=ON runs the checks of .clang-tidy beside every compile of our sources, with
# its findings as errors. scripts/lint runs the same checks without a build.
option(KIVO_CLANG_TIDY "Run clang-tidy on our sources while building" OFF)
if(KIVO_CLANG_TIDY)
  find_program(KIVO_CLANG_TIDY_EXE NAMES clang-tidy-16 REQUIRED)
  # Sources generated into the build folder (embedded files, edition tables) are left out.
  set(CMAKE_CXX_CLANG_TIDY ${PROJECT_SOURCE_DIR}/cmake/tools/tidy_ours ${PROJECT_BINARY_DIR}
    ${KIVO_CLANG_TIDY_EXE})
endif()
