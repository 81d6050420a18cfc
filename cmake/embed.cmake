# kivo_embed(TARGET_SOURCES_VAR INPUT NAMESPACE NAME [BROTLI] [FILE stem]); INPUT is a file or a
# library target. FILE names the generated source when several builds of one symbol share a folder.
if(NOT TARGET kivo_embed_tool)
  add_executable(kivo_embed_tool ${PROJECT_SOURCE_DIR}/cmake/tools/embed.cpp)
  target_link_libraries(kivo_embed_tool PRIVATE PkgConfig::BROTLI)
endif()
function(kivo_embed out_var input ns name)
  cmake_parse_arguments(E "BROTLI" "FILE" "" ${ARGN})
  set(flag "")
  if(E_BROTLI)
    set(flag "--brotli")
  endif()
  if(NOT E_FILE)
    set(E_FILE ${name})
  endif()
  set(file ${input})
  if(TARGET ${input})
    set(file $<TARGET_FILE:${input}>)  # a library of this build, embedded again whenever it changes
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${E_FILE}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND kivo_embed_tool ${flag} ${file} ${out} ${ns} ${name}
    DEPENDS kivo_embed_tool ${input} VERBATIM)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()
