# Writes a C++ source defining a text file's bytes as a character array (with a closing zero byte) and
# its length. Run as: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DHEADER=include -P EmbedText.cmake
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hexLength)
math(EXPR _size "${_hexLength} / 2")
set(_bytes "")
set(_position 0)
while(_position LESS _hexLength)
  # Twenty bytes per line.
  string(SUBSTRING "${_hex}" ${_position} 40 _chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _chunk "${_chunk}")
  string(APPEND _bytes "    ${_chunk}\n")
  math(EXPR _position "${_position} + 40")
endwhile()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "const char ${SYMBOL}[] = {\n${_bytes}    '\\0'};\n"
  "const unsigned ${SYMBOL}Size = ${_size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
