# Installation as a desktop program. Each edition is an install component of its own: the
# program and its web-process extension, a .desktop file named by the identifier (which is also the application id the
# window carries, so the desktop matches the window to it), the icon in the hicolor theme at
# the usual sizes and as SVG, and an AppStream metainfo file.
include(GNUInstallDirs)
string(TIMESTAMP kivo_today "%Y-%m-%d" UTC)  # follows SOURCE_DATE_EPOCH when it is set
set(KIVO_RELEASE_DATE ${kivo_today} CACHE STRING "Release date in the metainfo file (YYYY-MM-DD)")

# kivo_install_program(TARGET EDITION VERSION COMPONENT [EXCLUDE_FROM_ALL])
function(kivo_install_program target edition version component)
  kivo_edition(${edition})
  string(TOUPPER ${edition} key)
  set(product_name "${KIVO_${key}_PRODUCT_NAME}")
  set(identifier ${KIVO_${key}_IDENTIFIER})
  set(executable ${KIVO_${key}_EXECUTABLE})
  set(comment "Desktop companion of the Kivo construction platform")
  set(mime_line "")
  if(edition STREQUAL "pdf")
    set(comment "Opens PDFs with the Kivo construction platform")
    set(mime_line "MimeType=application/pdf;\n")  # "Open with Kivo PDF" in the file manager
  endif()
  set(dir ${PROJECT_BINARY_DIR}/packaging/${component})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/kivo.desktop.in ${dir}/${identifier}.desktop @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/kivo.metainfo.xml.in ${dir}/${identifier}.metainfo.xml @ONLY)

  set(all "")
  if("EXCLUDE_FROM_ALL" IN_LIST ARGN)
    set(all EXCLUDE_FROM_ALL)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component} ${all})
  kivo_install_web_process(${executable} ${component} ${all})
  install(FILES ${dir}/${identifier}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
          COMPONENT ${component} ${all})
  install(FILES ${dir}/${identifier}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          COMPONENT ${component} ${all})
  foreach(size ${KIVO_ICON_SIZES})
    install(FILES ${PROJECT_BINARY_DIR}/icons-${edition}/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${identifier}.png COMPONENT ${component} ${all})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/icons-${edition}/icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${identifier}.svg COMPONENT ${component} ${all})
endfunction()

foreach(edition ${KIVO_EDITIONS})
  kivo_install_program(kivo-${edition} ${edition} ${KIVO_VERSION} ${edition})
endforeach()
# The next release of the Review program, packaged only by the self-update tests.
if(TARGET kivo-review-${KIVO_NEXT_VERSION})
  kivo_install_program(kivo-review-${KIVO_NEXT_VERSION} review ${KIVO_NEXT_VERSION} review-next EXCLUDE_FROM_ALL)
endif()
