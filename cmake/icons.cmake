# The edition's icons, drawn from the SVG source in icons-<edition>/ at build time.
set(KIVO_ICON_SOURCE ${PROJECT_SOURCE_DIR}/${KIVO_ICON_FOLDER}/icon.svg)
set(KIVO_ICON_DIR ${PROJECT_BINARY_DIR}/${KIVO_ICON_FOLDER})
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(ico_sizes 16 24 32 48 64 128 256)
set(ico_pngs "")
foreach(size ${ico_sizes})
  list(APPEND ico_pngs ${KIVO_ICON_DIR}/ico-${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${KIVO_ICON_DIR}/32x32.png ${KIVO_ICON_DIR}/128x128.png ${KIVO_ICON_DIR}/128x128@2x.png
         ${KIVO_ICON_DIR}/icon.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIVO_ICON_DIR}
  COMMAND ${RSVG_CONVERT} -w 32 -h 32 ${KIVO_ICON_SOURCE} -o ${KIVO_ICON_DIR}/32x32.png
  COMMAND ${RSVG_CONVERT} -w 128 -h 128 ${KIVO_ICON_SOURCE} -o ${KIVO_ICON_DIR}/128x128.png
  COMMAND ${RSVG_CONVERT} -w 256 -h 256 ${KIVO_ICON_SOURCE} -o ${KIVO_ICON_DIR}/128x128@2x.png
  COMMAND ${CMAKE_COMMAND} -DRSVG=${RSVG_CONVERT} -DSRC=${KIVO_ICON_SOURCE} -DDIR=${KIVO_ICON_DIR}
          "-DSIZES=${ico_sizes}" -P ${PROJECT_SOURCE_DIR}/cmake/ico_pngs.cmake
  COMMAND ${ICOTOOL} -c -o ${KIVO_ICON_DIR}/icon.ico ${ico_pngs}
  DEPENDS ${KIVO_ICON_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/ico_pngs.cmake
  VERBATIM)
add_custom_target(kivo_icons ALL DEPENDS ${KIVO_ICON_DIR}/icon.ico)
