# Makes the program's multi-size icon from the shield's SVG (cmake -P).
# Each size is drawn from the SVG itself, so the small ones stay sharp, then
# centred on a transparent square (the shield is taller than wide). ImageMagick
# stores the 256-pixel image as PNG and the others as 32-bit bitmaps.
# Variables: SVG, ICO, RSVG_CONVERT, MAGICK.
get_filename_component(work "${ICO}" DIRECTORY)
set(work "${work}/shield-icon")
file(MAKE_DIRECTORY "${work}")
set(pngs)
foreach(size 16 24 32 48 64 256)
  set(png "${work}/shield-${size}.png")
  execute_process(COMMAND "${RSVG_CONVERT}" -h ${size} -o "${work}/drawn-${size}.png" "${SVG}"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${MAGICK}" "${work}/drawn-${size}.png" -background none -gravity center
                          -extent ${size}x${size} "PNG32:${png}"
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND pngs "${png}")
endforeach()
# No time stamps in the PNG data: the same SVG gives the same icon.
execute_process(COMMAND "${MAGICK}" ${pngs} -define png:exclude-chunk=date,time "${ICO}"
                COMMAND_ERROR_IS_FATAL ANY)
