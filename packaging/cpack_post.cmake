# After CPack: the per-user installers are executables that only their owner may change
# (CPack makes self-extracting archives writable by everyone).
foreach(file ${CPACK_PACKAGE_FILES})
  if(file MATCHES "\\.sh$")
    file(CHMOD ${file} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
