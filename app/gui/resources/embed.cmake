# Writes the bytes of INPUT as a C++ array named NAME into OUTPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}.\n#include <cstddef>\n#include <cstdint>\nextern const std::uint8_t ${NAME}[] = {${bytes}};\nextern const std::size_t ${NAME}_size = sizeof(${NAME});\n")
