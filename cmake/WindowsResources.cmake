# tarvex_windows_resources(target): compiles the version resource and the
# application manifest into a Windows executable.
if(NOT WIN32)
  function(tarvex_windows_resources target)
  endfunction()
  return()
endif()

enable_language(RC)
file(STRINGS ${PROJECT_SOURCE_DIR}/engine/branding.h website_line REGEX "WEBSITE_URL = ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" TARVEX_WEBSITE_URL "${website_line}")
set(TARVEX_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(TARVEX_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(TARVEX_MANIFEST "${PROJECT_SOURCE_DIR}/cmake/windows/app.manifest")
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/version.rc.in ${PROJECT_BINARY_DIR}/version.rc @ONLY)
if(CMAKE_RC_COMPILER MATCHES "windres")
  # Resource scripts are UTF-8.
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -c 65001")
endif()

function(tarvex_windows_resources target)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version.rc)
endfunction()
