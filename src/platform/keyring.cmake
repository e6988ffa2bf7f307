# The desktop's keyring through libsecret. The account store knows only the interface in
# keyring.h; the programs link this library and hand the store its keyring.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(zv_keyring STATIC ${CMAKE_CURRENT_LIST_DIR}/keyring.cpp)
target_link_libraries(zv_keyring PUBLIC zv_platform PRIVATE PkgConfig::LIBSECRET)
