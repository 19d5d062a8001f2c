# The images carry debug information and their flash bytes do not depend on
# it: builds the firmware tree once more without -g and compares every .bin
# of the real build with its copy, byte for byte.
# The copy is made with the real build's generator: Ninja and Make hand the
# linker the objects in different orders, which moves code.
#   cmake -DSOURCE_DIR=... -DFIRMWARE_DIR=... -DWORK_DIR=... -DREADELF=... -DGENERATOR=... -P debug_info_test.cmake
foreach(var SOURCE_DIR FIRMWARE_DIR WORK_DIR READELF GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(images firmware/reset_test firmware/echo firmware/reset_test_board firmware/echo_board chip/rom)

foreach(image ${images})
  execute_process(COMMAND ${READELF} -S ${FIRMWARE_DIR}/${image}.elf OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT sections MATCHES "\\.debug_info" OR NOT sections MATCHES "\\.debug_line")
    message(FATAL_ERROR "${image}.elf has no DWARF debug information (.debug_info, .debug_line)")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
          -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/arm-none-eabi.cmake
          -DCMAKE_BUILD_TYPE=MinSizeRel -DTM4C_DEBUG_INFO=OFF
  OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the build without debug information failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the build without debug information failed")
endif()

foreach(image ${images})
  execute_process(COMMAND ${READELF} -S ${WORK_DIR}/${image}.elf OUTPUT_VARIABLE sections)
  if(sections MATCHES "\\.debug_info")
    message(FATAL_ERROR "${image}.elf of the build without -g has debug information: the comparison would prove nothing")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${FIRMWARE_DIR}/${image}.bin ${WORK_DIR}/${image}.bin
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "${image}.bin differs between the builds with and without debug information")
  endif()
endforeach()
message(STATUS "reset_test, echo, their board images and rom: debug information present, .bin files identical without it")
