# Renders the SVG at every size of the .ico file.
foreach(size ${SIZES})
  execute_process(COMMAND ${RSVG} -w ${size} -h ${size} ${SRC} -o ${DIR}/ico-${size}.png
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
