# tarvex_windows_resources(target): compiles the version resource and the
# application manifest into a Windows executable. tarvex_windows_icon(target):
# the program's icon, below.
if(NOT WIN32)
  function(tarvex_windows_resources target)
  endfunction()
  function(tarvex_windows_icon target)
  endfunction()
  return()
endif()

enable_language(RC)
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/branding.h website_line REGEX "WEBSITE_URL = ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" TARVEX_WEBSITE_URL "${website_line}")
# The version, as Windows writes it (four parts), from project(VERSION).
set(TARVEX_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(TARVEX_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(TARVEX_MANIFEST "${PROJECT_BINARY_DIR}/app.manifest")
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/app.manifest.in ${TARVEX_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
if(CMAKE_RC_COMPILER MATCHES "windres")
  # Resource scripts are UTF-8.
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
endif()

function(tarvex_windows_resources target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
endfunction()

# tarvex_windows_icon(target): gives the program the shield as its icon, in the
# sizes Explorer, the taskbar and the title bar ask for. The .ico is made at
# build time from assets/shield.svg (rsvg-convert draws each size, ImageMagick
# squares it and packs the sizes into one file); the distributed executable
# cannot be built without it.
find_program(TARVEX_RSVG_CONVERT rsvg-convert)
find_program(TARVEX_MAGICK NAMES magick convert)
function(tarvex_windows_icon target)
  if(NOT TARVEX_RSVG_CONVERT OR NOT TARVEX_MAGICK)
    if(TARVEX_RELEASE_EXE)
      message(FATAL_ERROR "The program's icon needs rsvg-convert (librsvg) and ImageMagick")
    endif()
    message(WARNING "No rsvg-convert or ImageMagick: ${target} gets no icon")
    return()
  endif()
  set(svg ${PROJECT_SOURCE_DIR}/assets/shield.svg)
  set(ico ${PROJECT_BINARY_DIR}/shield.ico)
  add_custom_command(OUTPUT ${ico}
    COMMAND ${CMAKE_COMMAND} -DSVG=${svg} -DICO=${ico} -DRSVG_CONVERT=${TARVEX_RSVG_CONVERT}
            -DMAGICK=${TARVEX_MAGICK} -P ${PROJECT_SOURCE_DIR}/cmake/ShieldIcon.cmake
    DEPENDS ${svg} ${PROJECT_SOURCE_DIR}/cmake/ShieldIcon.cmake
    COMMENT "Making the program's icon from shield.svg")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/icon.rc CONTENT "1 ICON \"${ico}\"\n")
  set_source_files_properties(${PROJECT_BINARY_DIR}/icon.rc PROPERTIES OBJECT_DEPENDS ${ico})
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/icon.rc)
endfunction()
