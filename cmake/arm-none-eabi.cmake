# Cross toolchain: Debian's arm-none-eabi GCC for the TM4C1294NCPDT's
# Cortex-M4F with its single-precision FPU.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(ARM_GCC arm-none-eabi-gcc)
if(NOT ARM_GCC)
  message(FATAL_ERROR "arm-none-eabi-gcc not found: run scripts/setup.sh (Debian package gcc-arm-none-eabi)")
endif()

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "")

# Compiler checks link a bare program, which has no start-up of its own here.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TM4C_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
set(CMAKE_C_FLAGS_INIT "${TM4C_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TM4C_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TM4C_CPU_FLAGS}")

# Debug information (DWARF) in every image, firmware and ROM alike, so that
# GDB shows source lines on the emulator and on a board. It lives in
# sections that are not loaded: the flash bytes, and so the .bin files, are
# the same as without it (a test builds both and compares them).
# -DTM4C_DEBUG_INFO=OFF builds without it. A compile option rather than a
# *_FLAGS_INIT value, which an existing build tree's cache would ignore.
if(NOT DEFINED TM4C_DEBUG_INFO OR TM4C_DEBUG_INFO)
  add_compile_options(-g)
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
