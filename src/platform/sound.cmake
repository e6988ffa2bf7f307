# The sound layer: the desktop's event sound (libcanberra), sound files (Qt Multimedia) and the
# PC speaker (evdev). No other code knows these libraries.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(CANBERRA REQUIRED IMPORTED_TARGET libcanberra)
add_library(zv_sound STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/beeper.cpp
)
target_link_libraries(zv_sound PUBLIC zv_platform Threads::Threads
  PRIVATE Qt6::Multimedia PkgConfig::CANBERRA)
