# Writes a header of the global symbols of an ELF file:
#   cmake -DNM=<nm> -DELF=<elf> -DOUT=<header> -P gen_symbols.cmake
execute_process(COMMAND ${NM} -g ${ELF} OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${listing}")
set(body "// Generated from ${ELF}: addresses of the test programs' symbols.\n#pragma once\n#include <cstdint>\nnamespace sym {\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^([0-9a-f]+) [A-Za-z] ([a-z][A-Za-z0-9_]*)$")
    string(APPEND body "inline constexpr uint32_t ${CMAKE_MATCH_2} = 0x${CMAKE_MATCH_1}u;\n")
  endif()
endforeach()
string(APPEND body "}  // namespace sym\n")
file(WRITE ${OUT} "${body}")
