# Copies the independent IFC reader out of the read-only shared folder and installs its
# packages (npm ci) while its lock file is new or changed; later runs only refresh the
# reader's own files. scripts/setup runs it, so that the tests download nothing.
# cmake -DSOURCE=<shared/tools/ifccheck> -DDEST=<folder> -P ifccheck_setup.cmake
set(installed FALSE)
if(EXISTS ${DEST}/node_modules/web-ifc/package.json AND EXISTS ${DEST}/package-lock.json)
  file(SHA256 ${SOURCE}/package-lock.json want)
  file(SHA256 ${DEST}/package-lock.json have)
  if(want STREQUAL have)
    set(installed TRUE)
  endif()
endif()
if(NOT installed)
  file(REMOVE_RECURSE ${DEST})
endif()
file(COPY ${SOURCE}/ DESTINATION ${DEST} NO_SOURCE_PERMISSIONS PATTERN node_modules EXCLUDE)
if(NOT installed)
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${DEST} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${DEST})
    message(FATAL_ERROR "npm ci failed in ${DEST}")
  endif()
endif()
