# Renders the SVG at each size as <size>.png.
# cmake -DRSVG=<rsvg-convert> -DSRC=<icon.svg> -DDIR=<folder> -DSIZES=<list> -P render_icons.cmake
foreach(size ${SIZES})
  execute_process(COMMAND ${RSVG} -w ${size} -h ${size} ${SRC} -o ${DIR}/${size}.png
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
