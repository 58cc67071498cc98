# Runs the syntax check over a made-up build of one fixture file that misses an include the build's
# precompiled header gives it, compiled as KIND says: "Grouped" inside a grouped unit, "Alone" on its own
# over the header, "Sanitized" alone with AddressSanitizer, the use in code only such a build compiles.
# The check must fail on that file, also when the folder is named through a link, and also with COMPILER
# in place of the build's compiler, as ./scripts/test runs it. "Warned" is a file the build compiles alone
# without the header, with a warning only clang gives: the check with COMPILER must fail on it too.
# "Excluded" is a file the build's compiler compiles alone without the header for a program its default
# target leaves out: the check naming that compiler must still fail on it, and leave it out once the
# default target makes it.
# Run as: cmake -DCHECK=<SyntaxCheck.cmake> -DFIXTURE=<folder> -DKIND=Grouped|Alone|Sanitized|Warned|Excluded
#               -DCXX=<compiler> [-DCOMPILER=<compiler>] -DNINJA=<ninja> -DWORK=<empty folder> -P RunCheck.cmake
file(REMOVE_RECURSE ${WORK})
set(_source ${FIXTURE}/${KIND}.cpp)
set(_flags "${CXX} -std=c++20 -Winvalid-pch -include ${WORK}/build/pch.hxx")
set(_error "error: [^\n]*sin")
if(KIND STREQUAL "Warned")
  set(_flags "${CXX} -std=c++20 -Wall -Werror")
  set(_error "error: [^\n]*fUnused")
elseif(KIND STREQUAL "Excluded")
  set(_flags "${CXX} -std=c++20")
elseif(KIND STREQUAL "Sanitized")
  string(APPEND _flags " -fsanitize=address")
endif()
file(WRITE ${WORK}/build/pch.hxx "#include <cmath>\n")
if(KIND STREQUAL "Grouped")
  set(_compiled ${WORK}/build/CMakeFiles/fixture.dir/Unity/unity_0_cxx.cxx)
  file(WRITE ${_compiled} "#include \"${_source}\"\n")
else()
  set(_compiled ${_source})
endif()
file(WRITE ${WORK}/build/compile_commands.json
     "[{\"directory\": \"${WORK}/build\", \"file\": \"${_compiled}\",\n"
     "  \"command\": \"${_flags} -o CMakeFiles/fixture.dir/${KIND}.o -c ${_compiled}\"}]\n")
file(CREATE_LINK ${FIXTURE} ${WORK}/linked SYMBOLIC)
set(_compilers -DCXX=${CXX})
if(KIND STREQUAL "Warned")
  set(_compilers "") # the build's own compiler compiled it without the warning
endif()
if(DEFINED COMPILER)
  list(APPEND _compilers -DCOMPILER=${COMPILER})
endif()
if(KIND STREQUAL "Excluded")
  # A ninja build whose default target makes another object only.
  set(_rule "rule cc\n  command = ${CXX} -std=c++20 -o $out -c $in\n")
  file(WRITE ${WORK}/build/build.ninja "${_rule}build CMakeFiles/fixture.dir/Other.o: cc other.cpp\n"
                                       "build all: phony CMakeFiles/fixture.dir/Other.o\n")
  set(_compilers -DCOMPILER=${CXX})
endif()
foreach(_compiler IN LISTS _compilers)
  foreach(_units ${FIXTURE} ${WORK}/linked)
    file(REMOVE_RECURSE ${WORK}/build/syntax_check)
    execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${WORK}/build -DNINJA=${NINJA} -DUNITS=${_units}
                            ${_compiler} -P ${CHECK}
                    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    string(APPEND _out "${_err}")
    if(_result EQUAL 0)
      message(FATAL_ERROR "the check (${_compiler}) passed on ${_source} named through ${_units}:\n${_out}")
    endif()
    if(NOT _out MATCHES "${KIND}\\.cpp:[0-9]+:[0-9]+: ${_error}")
      message(FATAL_ERROR
              "the check (${_compiler}) failed on ${_source} named through ${_units} without its error:\n${_out}")
    endif()
    # The failed command names the compiler that ran it.
    string(REGEX REPLACE "^-D[A-Z]+=" "" _ran "${_compiler}")
    string(FIND "${_out}" "&& ${_ran} " _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "the check (${_compiler}) ran another compiler on ${_source}:\n${_out}")
    endif()
  endforeach()
endforeach()
if(KIND STREQUAL "Excluded")
  # Once the default target makes the file's object, the build compiled it and the check leaves it out.
  file(WRITE ${WORK}/build/build.ninja "${_rule}build CMakeFiles/fixture.dir/${KIND}.o: cc ${_compiled}\n"
                                       "build all: phony CMakeFiles/fixture.dir/${KIND}.o\n")
  file(REMOVE_RECURSE ${WORK}/build/syntax_check)
  execute_process(COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${WORK}/build -DNINJA=${NINJA} -DUNITS=${FIXTURE}
                          -DCOMPILER=${CXX} -P ${CHECK}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  string(APPEND _out "${_err}")
  if(_result EQUAL 0 OR NOT _out MATCHES "no file below" OR _out MATCHES "${_error}")
    message(FATAL_ERROR "the check did not leave out ${_source}, which the build made:\n${_out}")
  endif()
endif()
