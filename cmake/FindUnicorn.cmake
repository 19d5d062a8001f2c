# Finds Unicorn 2.1 or newer through pkg-config and defines Unicorn::Unicorn.
#
# The project-local prefix that scripts/setup.sh fills on Debian 12
# (UNICORN_PREFIX, default .deps/unicorn in the source tree) is searched
# before the system's pkg-config paths. Unicorn 2.0 is refused: it sends every
# guest store through a slow path, so firmware that stores runs an order of
# magnitude slower. Where the library's directory holds its static archive
# (both Debian packages ship one), that is linked (UNICORN_STATIC, on by
# default): the dynamic loader's relocation of Unicorn's symbols would cost
# every start of tm4c-emu some 4-5 ms. Otherwise consumers link the shared
# library by its full path, and CMake puts its directory into the build
# tree's run path, so the programs run without LD_LIBRARY_PATH.
#
# Sets Unicorn_FOUND, Unicorn_VERSION and the target Unicorn::Unicorn.

if(Unicorn_FIND_VERSION)
  set(UNICORN_MIN_VERSION ${Unicorn_FIND_VERSION})
else()
  set(UNICORN_MIN_VERSION 2.1)
endif()
set(UNICORN_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.deps/unicorn"
  CACHE PATH "Unicorn prefix searched before the system's (filled by scripts/setup.sh)")
set(_unicorn_how "run scripts/setup.sh, which installs it (on Debian 12 into .deps/unicorn)")

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config is needed to find Unicorn: ${_unicorn_how}")
endif()

get_filename_component(_unicorn_pc_dir "${UNICORN_PREFIX}/lib/pkgconfig" ABSOLUTE)
if(EXISTS "${_unicorn_pc_dir}")
  if(DEFINED ENV{PKG_CONFIG_PATH} AND NOT "$ENV{PKG_CONFIG_PATH}" STREQUAL "")
    set(ENV{PKG_CONFIG_PATH} "${_unicorn_pc_dir}:$ENV{PKG_CONFIG_PATH}")
  else()
    set(ENV{PKG_CONFIG_PATH} "${_unicorn_pc_dir}")
  endif()
endif()

# The version is part of the query so that a build tree that once found an
# old Unicorn looks again on the next configure.
pkg_check_modules(UNICORN21 QUIET IMPORTED_TARGET GLOBAL "unicorn>=${UNICORN_MIN_VERSION}")

option(UNICORN_STATIC "Link Unicorn's static archive where it lies beside the shared library" ON)

if(UNICORN21_FOUND)
  set(Unicorn_VERSION "${UNICORN21_VERSION}")
  set(_unicorn_archive "${UNICORN21_LIBDIR}/libunicorn.a")
  if(TARGET Unicorn::Unicorn)
    # found before in this configure
  elseif(UNICORN_STATIC AND EXISTS "${_unicorn_archive}")
    # The archive's own dependencies, as the .pc file's Libs.private names them.
    set(_unicorn_deps ${UNICORN21_STATIC_LIBRARIES})
    list(REMOVE_ITEM _unicorn_deps unicorn)
    add_library(Unicorn::Unicorn STATIC IMPORTED GLOBAL)
    set_target_properties(Unicorn::Unicorn PROPERTIES
      IMPORTED_LOCATION "${_unicorn_archive}"
      INTERFACE_INCLUDE_DIRECTORIES "${UNICORN21_INCLUDEDIR}"
      INTERFACE_LINK_LIBRARIES "${_unicorn_deps}")
    set(UNICORN21_LINK_LIBRARIES "${_unicorn_archive}")
  else()
    add_library(Unicorn::Unicorn ALIAS PkgConfig::UNICORN21)
  endif()
  if(NOT Unicorn_FIND_QUIETLY)
    message(STATUS "Found Unicorn ${Unicorn_VERSION}: ${UNICORN21_LINK_LIBRARIES}")
  endif()
  set(Unicorn_FOUND TRUE)
  return()
endif()

set(Unicorn_FOUND FALSE)
execute_process(
  COMMAND "${PKG_CONFIG_EXECUTABLE}" --modversion unicorn
  OUTPUT_VARIABLE _unicorn_found_version
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE _unicorn_status)
if(_unicorn_status EQUAL 0)
  set(_unicorn_problem "Unicorn ${_unicorn_found_version} found, but ${UNICORN_MIN_VERSION} or newer is needed")
else()
  set(_unicorn_problem "Unicorn ${UNICORN_MIN_VERSION} or newer not found")
endif()
if(Unicorn_FIND_REQUIRED)
  message(FATAL_ERROR "${_unicorn_problem}: ${_unicorn_how}.")
elseif(NOT Unicorn_FIND_QUIETLY)
  message(STATUS "${_unicorn_problem}: ${_unicorn_how}.")
endif()
