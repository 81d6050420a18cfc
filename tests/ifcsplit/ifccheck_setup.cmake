# Copies the independent IFC reader out of the read-only shared folder and installs its
# packages (npm ci), once; later runs reuse the copy while its lock file is unchanged.
# cmake -DSOURCE=<shared/tools/ifccheck> -DDEST=<build folder> -P ifccheck_setup.cmake
if(EXISTS ${DEST}/node_modules/web-ifc/package.json AND EXISTS ${DEST}/package-lock.json)
  file(SHA256 ${SOURCE}/package-lock.json want)
  file(SHA256 ${DEST}/package-lock.json have)
  if(want STREQUAL have)
    return()
  endif()
endif()
file(REMOVE_RECURSE ${DEST})
file(COPY ${SOURCE}/ DESTINATION ${DEST} NO_SOURCE_PERMISSIONS PATTERN node_modules EXCLUDE)
execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm ci failed in ${DEST}")
endif()
