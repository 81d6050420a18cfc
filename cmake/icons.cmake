# Each edition's icons, drawn from the SVG source in icons-<edition>/ at build time: PNGs at
# the desktop's usual sizes (the window icon and the installed theme icons) and icon.ico.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)
set(KIVO_ICON_SIZES 16 24 32 48 64 128 256 512)
set(kivo_ico_sizes 16 24 32 48 64 128 256)

# kivo_edition_icons(EDITION): target kivo_icons_<EDITION>; the PNGs are
# ${PROJECT_BINARY_DIR}/icons-<EDITION>/<size>.png.
function(kivo_edition_icons edition)
  set(src ${PROJECT_SOURCE_DIR}/icons-${edition}/icon.svg)
  set(dir ${PROJECT_BINARY_DIR}/icons-${edition})
  set(pngs "")
  foreach(size ${KIVO_ICON_SIZES})
    list(APPEND pngs ${dir}/${size}.png)
  endforeach()
  set(ico_pngs "")
  foreach(size ${kivo_ico_sizes})
    list(APPEND ico_pngs ${dir}/${size}.png)
  endforeach()
  add_custom_command(
    OUTPUT ${pngs} ${dir}/icon.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -DRSVG=${RSVG_CONVERT} -DSRC=${src} -DDIR=${dir} "-DSIZES=${KIVO_ICON_SIZES}"
            -P ${PROJECT_SOURCE_DIR}/cmake/render_icons.cmake
    COMMAND ${ICOTOOL} -c -o ${dir}/icon.ico ${ico_pngs}
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/render_icons.cmake
    VERBATIM)
  add_custom_target(kivo_icons_${edition} DEPENDS ${dir}/icon.ico)
endfunction()
