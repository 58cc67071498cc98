# Runs the layer check on a fixture tree and compares what it reports, and whether it fails, with the
# expectation. Run as: cmake -DCHECK=<CheckLayers.cmake> -DROOT=<fixture> -DEXPECTED=<file> -DFAILS=ON|OFF -P
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${ROOT} -P ${CHECK}
                RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
string(APPEND _out "${_err}")
# Line numbers of the check itself do not matter, nor the path it was run from.
string(REGEX REPLACE "CMake Error at [^\n]*CheckLayers.cmake:[0-9]+" "CMake Error at CheckLayers.cmake:NN" _out "${_out}")
string(STRIP "${_out}" _out)
file(READ ${EXPECTED} _expected)
string(STRIP "${_expected}" _expected)
if(FAILS AND _result EQUAL 0)
  message(FATAL_ERROR "the check passed on ${ROOT}:\n${_out}")
elseif(NOT FAILS AND NOT _result EQUAL 0)
  message(FATAL_ERROR "the check failed on ${ROOT}:\n${_out}")
endif()
if(NOT _out STREQUAL _expected)
  message(FATAL_ERROR "the check reported:\n${_out}\ninstead of:\n${_expected}")
endif()
