# Flags and image rules shared by every firmware target.

set(TM4C_FIRMWARE_COMPILE_OPTIONS
  -Os
  -ffunction-sections -fdata-sections
  -ffreestanding -fno-common
  -fstack-usage -fcallgraph-info=su
  -Wall -Wextra -Wshadow -Werror
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
)

# Compile options of the firmware: freestanding C++17, sized for flash.
function(tm4c_firmware_flags target)
  target_compile_options(${target} PRIVATE ${TM4C_FIRMWARE_COMPILE_OPTIONS})
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()

# Link options of an image: nothing from the C library or its start-up, so
# neither a heap nor static constructors can come in unnoticed.
function(tm4c_image_link_options target linker_script map_file)
  target_link_options(${target} PRIVATE
    -nostdlib -nostartfiles
    -Wl,--gc-sections
    -Wl,--fatal-warnings
    -Wl,-Map=${map_file}
    -T${linker_script})
  target_link_libraries(${target} PRIVATE gcc)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${linker_script})
endfunction()
