# Packages of each edition made by CPack from its install component (cmake/install.cmake):
#   DEB   a .deb for the distribution's package manager (KIVO_PACKAGE=deb: no update key);
#   STGZ  the per-user installer that the self-update downloads (KIVO_PACKAGE=user: the key).
# cpack --config build/<preset>/CPackConfig.cmake makes them into build/<preset>/packages.
set(CPACK_PACKAGE_NAME kivo)
set(CPACK_PACKAGE_VENDOR Tarvex)
set(CPACK_PACKAGE_CONTACT "Tarvex Kivo desktop team <desktop@tarvex.example>")
set(CPACK_PACKAGE_VERSION ${KIVO_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the Kivo construction platform")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL ${KIVO_EDITIONS})
set(CPACK_STRIP_FILES ON)
if(KIVO_PACKAGE STREQUAL "deb")
  set(CPACK_GENERATOR DEB)
elseif(KIVO_PACKAGE STREQUAL "user")
  set(CPACK_GENERATOR STGZ)
else()
  set(CPACK_GENERATOR "DEB;STGZ")  # a test build's packages, for the packaging tests
endif()
# Read by packaging/cpack_options.cmake when a generator runs.
set(CPACK_KIVO_HAS_UPDATE_KEY OFF)
if(NOT KIVO_UPDATER_PUBKEY STREQUAL "")
  set(CPACK_KIVO_HAS_UPDATE_KEY ON)
endif()
set(CPACK_KIVO_TESTS ${KIVO_TESTS})
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/cpack_post.cmake)

# .deb: one package per edition, installed under /usr; its dependencies come from the
# shared libraries the program links (dpkg-shlibdeps).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Per-user installer: one self-extracting archive per edition, our header on top.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STGZ_HEADER_FILE ${PROJECT_SOURCE_DIR}/packaging/installer.sh.in)

foreach(component ${KIVO_EDITIONS} review-next)
  string(REGEX REPLACE "-next$" "" edition ${component})
  set(version ${KIVO_VERSION})
  if(component STREQUAL "review-next")
    set(version ${KIVO_NEXT_VERSION})
  endif()
  kivo_edition(${edition})
  string(TOUPPER ${edition} key)
  string(TOUPPER ${component} ckey)
  set(CPACK_COMPONENT_${ckey}_DISPLAY_NAME "${KIVO_${key}_PRODUCT_NAME}")
  set(CPACK_COMPONENT_${ckey}_DESCRIPTION
      "${KIVO_${key}_PRODUCT_NAME}: desktop companion of the Kivo construction platform")
  set(CPACK_DEBIAN_${ckey}_PACKAGE_NAME kivo-${edition})
  set(CPACK_ARCHIVE_${ckey}_FILE_NAME kivo-${edition}-${version}-installer)
endforeach()

include(CPack)
