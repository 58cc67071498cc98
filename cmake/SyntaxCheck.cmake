# cmake -DBUILD_DIR=<build> -DNINJA=<ninja> [-DUNITS=<folders>] [-DJOBS=<n>] [-DCOMPILER=<c++>] -P SyntaxCheck.cmake:
# compiles, without code generation, sources one at a time with their own commands from
# compile_commands.json. The commands go into a ninja file of their own: files run in parallel (JOBS at a
# time, else ninja's default) and a file is checked again only when it or a header it includes changed.
# Without UNITS (the fuzz build): every source of the targets listed in <build>/clang_check_targets.txt,
# so the clang warnings (and -Werror) reach the files the fuzz targets do not link.
# With UNITS, a list of absolute folders: every file below them that the build compiles inside a grouped
# (unity) unit or alone over the shared precompiled header (a file with options of its own stays out of
# the units), with its command and without that header, as the dev build compiles it; a file that misses
# an include of its own fails here. Finding no such file fails too: the check would prove nothing.
# With COMPILER (clang++), each command runs with that compiler instead of the build's, and files the build
# compiles alone are checked too, so the clang warnings reach every file below UNITS: clang parses a file
# in about two thirds of g++'s time over the same libstdc++ headers, so a missing include fails alike. The
# build's g++-only options are taken as unknown and let pass; clang's own warnings stay errors. g++'s
# sanitizer macros, which clang 14 lacks, are defined as g++ defines them, so the code they gate is parsed.
# Where the build's compiler is COMPILER already, a file the build compiled alone without the header has
# been checked by the build itself and is left out; one whose target the build leaves out (not made by its
# default target, e.g. the concurrency tests in the AddressSanitizer build) is checked here all the same.
cmake_minimum_required(VERSION 3.25)
get_filename_component(BUILD_DIR ${BUILD_DIR} ABSOLUTE)
file(READ ${BUILD_DIR}/compile_commands.json _json)
if(DEFINED UNITS)
  # The build's paths are the real ones; a folder named through a link would match none of them.
  set(_folders "")
  foreach(folder IN LISTS UNITS)
    file(REAL_PATH ${folder} _real)
    list(APPEND _folders ${_real})
  endforeach()
  set(_out ${BUILD_DIR}/syntax_check)
  set(_label "syntax check")
else()
  file(STRINGS ${BUILD_DIR}/clang_check_targets.txt _targets)
  set(_out ${BUILD_DIR}/clang_check)
  set(_label "clang check")
endif()
set(_ninja "rule check\n  command = cd \"$dir\" && $cmd -fsyntax-only -MD -MT $out -MF $out.d && touch $out\n")
string(APPEND _ninja "  depfile = $out.d\n  deps = gcc\n  description = ${_label} $in\n")
set(_files 0)

# One file's check: its command (compiling to no object) and a stamp named after iStamp. A function, not a
# macro: a macro would take the backslashes out of the command's quoted definitions.
function(_check_file iDir iCommand iSource iStamp)
  string(REPLACE "$" "$$" _escaped "${iCommand}")
  string(REGEX REPLACE "([ :])" "$\\1" _stamp "${_out}/${iStamp}.stamp")
  string(REGEX REPLACE "([ :])" "$\\1" _input "${iSource}")
  string(APPEND _ninja "build ${_stamp}: check ${_input}\n  dir = ${iDir}\n  cmd = ${_escaped}\n")
  math(EXPR _files "${_files} + 1")
  set(_ninja "${_ninja}" PARENT_SCOPE)
  set(_files ${_files} PARENT_SCOPE)
endfunction()

# The compiler each command runs with in place of the build's: none where COMPILER names the build's own,
# which then changes nothing but the sanitizer macros below.
set(_other "")
if(DEFINED COMPILER)
  set(_other ${COMPILER})
  find_program(_named ${COMPILER} REQUIRED)
  file(REAL_PATH ${_named} _named)
  string(JSON _first GET "${_json}" 0 command)
  string(REGEX MATCH "^[^ ]+" _first "${_first}")
  find_program(_build_compiler ${_first})
  if(_build_compiler)
    file(REAL_PATH ${_build_compiler} _build_compiler)
  endif()
  if(_build_compiler STREQUAL _named)
    set(_other "")
  endif()
endif()
# The objects the build's default target makes: a file compiled alone into one of them was compiled, and
# so checked, by the build (none where there is no ninja build, as in the check's own tests).
set(_built "")
if(DEFINED UNITS AND NOT _other AND EXISTS ${BUILD_DIR}/build.ninja)
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands all OUTPUT_VARIABLE _commands
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL " -o [^ ]+ -c " _built "${_commands}")
  list(TRANSFORM _built REPLACE "^ -o ([^ ]+) -c $" "\\1")
endif()

string(JSON _count LENGTH "${_json}")
math(EXPR _last "${_count} - 1")
foreach(i RANGE ${_last})
  string(JSON _command GET "${_json}" ${i} command)
  if(NOT _command MATCHES " -o ([^ ]+) -c ([^ ]+)$")
    continue()
  endif()
  set(_object ${CMAKE_MATCH_1})
  set(_source ${CMAKE_MATCH_2})
  if(NOT _object MATCHES "CMakeFiles/([^/]+)\\.dir/")
    continue()
  endif()
  set(_target ${CMAKE_MATCH_1})
  string(JSON _dir GET "${_json}" ${i} directory)
  if(_other)
    set(_driver ${_other})
    if(_source MATCHES "\\.c$")
      string(REGEX REPLACE "\\+\\+$" "" _driver "${_driver}") # a C file goes to clang's C driver
    endif()
    set(_compiler "${_driver} -Wno-unknown-warning-option -Wno-ignored-optimization-argument")
  else()
    string(REGEX MATCH "^[^ ]+" _compiler "${_command}")
  endif()
  if(_compiler MATCHES "clang")
    if(_command MATCHES " -fsanitize=([^ ]*,)?address[, ]")
      string(APPEND _compiler " -D__SANITIZE_ADDRESS__=1")
    endif()
    if(_command MATCHES " -fsanitize=([^ ]*,)?thread[, ]")
      string(APPEND _compiler " -D__SANITIZE_THREAD__=1")
    endif()
  endif()
  string(REGEX REPLACE "^[^ ]+" "${_compiler}" _command "${_command}")
  string(REPLACE " -o ${_object} -c ${_source}" "" _command "${_command}")
  if(NOT DEFINED UNITS)
    if(_target IN_LIST _targets)
      _check_file("${_dir}" "${_command} -c ${_source}" "${_source}" "${_object}")
    endif()
    continue()
  endif()
  # The header as g++ and as clang take it.
  string(REGEX REPLACE " -Winvalid-pch -include [^ ]+" "" _alone "${_command}")
  string(REGEX REPLACE " -Xclang -include-pch -Xclang [^ ]+ -Xclang -include -Xclang [^ ]+" "" _alone "${_alone}")
  if(_source MATCHES "/Unity/unity_[0-9]+_c(xx)?\\.c(xx)?$")
    file(STRINGS ${_source} _includes REGEX "^#include \"")
    list(TRANSFORM _includes REPLACE "^#include \"(.*)\"$" "\\1")
  elseif(NOT _alone STREQUAL _command OR _other OR NOT _object IN_LIST _built)
    set(_includes ${_source})
  else()
    continue() # compiled alone without the header by the same compiler: the build itself is the check
  endif()
  set(_command "${_alone}")
  foreach(_file IN LISTS _includes)
    foreach(folder IN LISTS _folders)
      string(FIND "${_file}" "${folder}/" _at)
      if(_at EQUAL 0)
        file(RELATIVE_PATH _name ${folder} ${_file})
        _check_file("${_dir}" "${_command} -c ${_file}" "${_file}" "${_target}/${_name}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
# Rewritten only when it changes, so ninja keeps what it knows.
file(MAKE_DIRECTORY ${_out})
set(_old "")
if(EXISTS ${_out}/build.ninja)
  file(READ ${_out}/build.ninja _old)
endif()
if(NOT _old STREQUAL _ninja)
  file(WRITE ${_out}/build.ninja "${_ninja}")
endif()
message(STATUS "${_label}: ${_files} files")
if(DEFINED UNITS AND _files EQUAL 0)
  message(FATAL_ERROR "${_label}: no file below ${UNITS} is compiled in a grouped unit, over the "
                      "precompiled header, by another compiler than COMPILER or outside the default target in "
                      "${BUILD_DIR}")
endif()
set(_jobs "")
if(DEFINED JOBS)
  set(_jobs -j ${JOBS})
endif()
# clang's heap on transparent huge pages, which the kernel gives only where malloc asks for them, and its
# large blocks from that heap rather than from mappings of their own: without them page faults and TLB
# misses take over a third of a parse (the ci build's 700 files: 1,396 CPU seconds against 859).
set(_tunables glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=268435456)
execute_process(COMMAND ${CMAKE_COMMAND} -E env GLIBC_TUNABLES=${_tunables} ${NINJA} -C ${_out} -f build.ninja ${_jobs}
                COMMAND_ERROR_IS_FATAL ANY)
