# Writes a C++ source file that holds the bytes of INPUT as the body of
# emu::RomImage(). Run as: cmake -DINPUT=... -DOUTPUT=... -P embed_file.cmake
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "embed_file: ${INPUT} does not exist")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_file: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keep the generated file readable in a diff viewer.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_file.cmake; do not edit.\n"
"#include \"board/rom_image.h\"\n\n"
"namespace emu {\nnamespace {\nconst uint8_t kBytes[] = {\n    ${bytes}\n};\n}  // namespace\n\n"
"std::span<const uint8_t> RomImage() { return kBytes; }\n\n}  // namespace emu\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
