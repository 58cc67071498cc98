# Common settings for the project's own targets.

find_package(Threads REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/QrvLayers.cmake)
qrv_read_layers(${CMAKE_CURRENT_LIST_DIR}/layers.txt)

function(qrv_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Werror)
endfunction()

# Programs (tests, tools, benchmarks, fuzz targets) see the whole tree; libraries see only their own
# headers and those of the libraries they link (qrv_folder_library).
function(qrv_target_defaults target)
  qrv_warnings(${target})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# Takes the sanitizer and fuzzing instrumentation that the directory's options put on every target off the
# target's own files and compiles them at -O0 without debug information (the linked programs keep the
# sanitizers' runtimes). For code the sanitizer builds must compile but need not check: see the callers.
function(qrv_plain_compile target)
  get_target_property(_options ${target} COMPILE_OPTIONS)
  list(FILTER _options EXCLUDE REGEX "^-f(no-)?sanitize")
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${_options};-O0;-g0")
endfunction()

# Links the headers of the listed path into the include set below dir: every header the path holds that
# no longer listed path claims.
function(qrv_stage_headers path dir)
  set(_patterns "")
  foreach(extension h hpp inl)
    list(APPEND _patterns ${PROJECT_SOURCE_DIR}/${path}/*.${extension})
  endforeach()
  if(EXISTS ${PROJECT_SOURCE_DIR}/${path} AND NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${path})
    set(_headers ${PROJECT_SOURCE_DIR}/${path})
  else()
    file(GLOB_RECURSE _headers CONFIGURE_DEPENDS ${_patterns})
  endif()
  foreach(header IN LISTS _headers)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${header})
    qrv_layer_entry(${_rel} _entry)
    if(_entry STREQUAL path)
      get_filename_component(_folder ${dir}/${_rel} DIRECTORY)
      file(MAKE_DIRECTORY ${_folder})
      file(CREATE_LINK ${header} ${dir}/${_rel} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# With QRV_UNITY (the ci and tsan presets) the product's own libraries and the tools' multi-file
# programs are compiled in groups of QRV_UNITY_BATCH files, one compiler run per group, as the test
# programs are with QRV_TEST_UNITY: the shared project, framework and standard headers are parsed
# once per group instead of once per file. Names local to a file must therefore be unique within its
# target; a file that cannot share a unit is marked SKIP_UNITY_BUILD_INCLUSION, with the reason beside
# it. The framework's module libraries (one amalgamated file per module already) are left alone, and
# the fuzz preset, whose clang check compiles every source on its own, keeps it off: there a file that
# misses an include of its own still fails.
option(QRV_UNITY "Compile the product's libraries and the tools' multi-file programs as grouped units" OFF)
set(QRV_UNITY_BATCH 8 CACHE STRING "Source files per grouped unit with QRV_UNITY")
function(qrv_unity target)
  if(QRV_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QRV_UNITY_BATCH})
    # GCC takes the included files for headers and would flag a class that holds a member of a type
    # in a file's anonymous namespace, the intended file-local use (as in the grouped test programs).
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# A static library made of every .cpp directly inside the calling folder, or a header-only (interface)
# library when it has none. In the product its folder has a line in cmake/layers.txt: its public include
# set holds only its own headers (linked from a folder of the build tree), so a file cannot include from
# a library its library does not link.
function(qrv_folder_library target)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(_sources)
    add_library(${target} STATIC ${_sources})
    qrv_warnings(${target})
    qrv_unity(${target})
    set(_public PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(_public INTERFACE)
  endif()
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  qrv_outside_product(${_folder} _outside)
  if(_outside)
    target_include_directories(${target} ${_public} ${PROJECT_SOURCE_DIR})
    return()
  endif()
  if(NOT DEFINED QRV_LAYER_OF_${_folder})
    message(FATAL_ERROR "${_folder} (library ${target}) has no line in cmake/layers.txt: add its layer there")
  endif()
  set_target_properties(${target} PROPERTIES QRV_LAYER ${QRV_LAYER_OF_${_folder}})
  set(_dir ${PROJECT_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${_dir})
  file(MAKE_DIRECTORY ${_dir})
  foreach(path IN LISTS QRV_LAYER_PATHS)
    if((path STREQUAL _folder AND NOT DEFINED QRV_LAYER_HOLDER_OF_${path})
       OR "${QRV_LAYER_HOLDER_OF_${path}}" STREQUAL target)
      qrv_stage_headers(${path} ${_dir})
    endif()
  endforeach()
  target_include_directories(${target} ${_public} ${_dir})
  set_property(GLOBAL APPEND PROPERTY QRV_LAYERED_LIBRARIES ${target})
  set_property(GLOBAL APPEND PROPERTY QRV_LIBRARY_FOLDERS ${_folder})
endfunction()

# Fails the configuration when a library links one of a higher layer. Called once, after every folder.
function(qrv_check_library_links)
  get_property(_libraries GLOBAL PROPERTY QRV_LAYERED_LIBRARIES)
  foreach(library IN LISTS _libraries)
    get_target_property(_layer ${library} QRV_LAYER)
    get_target_property(_type ${library} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_links ${library} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(_links ${library} LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS _links)
      if(TARGET ${link})
        get_target_property(_linkLayer ${link} QRV_LAYER)
        if(_linkLayer AND _linkLayer GREATER _layer)
          message(FATAL_ERROR "${library} (layer ${_layer}) links ${link} of the higher layer ${_linkLayer}")
        endif()
      endif()
    endforeach()
  endforeach()
  # A library folder that exists but is missing from the top list would silently not be built.
  foreach(path IN LISTS QRV_LAYER_PATHS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${path}/CMakeLists.txt)
      get_property(_added GLOBAL PROPERTY QRV_LIBRARY_FOLDERS)
      if(NOT path IN_LIST _added)
        message(FATAL_ERROR "${path} has a CMakeLists.txt but is not in the top CMakeLists.txt list")
      endif()
    endif()
  endforeach()
endfunction()

# Every program labelled tsan, so the tsan preset builds only these (target qrv_tsan_tests).
add_custom_target(qrv_tsan_tests)

# A CTest entry per GoogleTest test starts one process per test: under the sanitizers that start costs
# about a second each, so the CI presets register one entry per program instead. The dev preset keeps
# the per-test entries, so `ctest -R` takes test names there.
option(QRV_TEST_PCH "Compile the test programs over one precompiled header (tests/CMakeLists.txt)" OFF)
option(QRV_TEST_DISCOVERY "One CTest entry per GoogleTest test (OFF: one entry per test program)" ON)
# With QRV_TEST_UNITY (the tsan preset) each test program's files are compiled in groups of
# QRV_TEST_UNITY_BATCH, one compiler run per group: the project headers and GoogleTest's templates are
# parsed and instantiated once per group instead of once per file. Names local to a test file must
# therefore be unique within its program. The dev preset leaves it off, and so does ci, whose clang
# compiles a test file alone in about half the time g++ takes for it in a group: each file compiles on
# its own with its own includes, and the build itself checks them.
option(QRV_TEST_UNITY "Compile each test program's files as grouped (unity) units" OFF)
set(QRV_TEST_UNITY_BATCH 8 CACHE STRING "Test files per grouped unit with QRV_TEST_UNITY")
# With QRV_TEST_O0 (the ci and tsan presets) the test programs' own files, and any precompiled header,
# are compiled at -O0 with the preset's sanitizers still on: optimising them was most of a sanitizer
# build's time, while the code under test lives in the libraries and keeps the preset's -O1.
# So are the fuzz targets' replay programs and seed programs (fuzz/QrvFuzz.cmake). The benchmark
# programs' own files too: ci only builds them (bench/CMakeLists.txt).
option(QRV_TEST_O0 "Compile the test, fuzz replay and benchmark programs' own files at -O0" OFF)

# An object library that owns one precompiled header of the listed headers, for programs to take with
# target_precompile_headers(REUSE_FROM). It is compiled as position-independent executable code, like the
# programs, or GCC would not take the header (-Winvalid-pch is an error under -Werror); the caller gives it
# the programs' other options (optimisation level, instrumentation), which the header must share too.
# Only with QRV_TEST_PCH (the tsan preset): elsewhere each file still compiles alone over its own includes,
# and the per-file syntax check of ./scripts/test parses the files that take it without the header.
function(qrv_pch_owner target)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp CONTENT "// The precompiled header's owner.\n")
  add_library(${target} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE)
  qrv_target_defaults(${target})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# One GoogleTest program per subsystem: every *_test.cpp below the calling folder, except in subfolders
# that make their own program (those with a CMakeLists.txt, e.g. the tsan-labelled races).
# COST: about the seconds the program takes in its sanitizer build on two cores, for a long one. ctest
# starts the costliest entries first; a fresh build has no timings of its own yet and would otherwise start
# them in the order they are listed, leaving the longest to run on alone at the end.
function(qrv_test_program target)
  cmake_parse_arguments(ARG "" "COST" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE _lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(_own "")
  foreach(source IN LISTS _sources)
    set(_keep TRUE)
    foreach(list IN LISTS _lists)
      get_filename_component(_program ${list} DIRECTORY)
      string(FIND "${source}" "${_program}/" _position)
      if(_position EQUAL 0)
        set(_keep FALSE)
      endif()
    endforeach()
    if(_keep)
      list(APPEND _own ${source})
    endif()
  endforeach()
  add_executable(${target} ${_own})
  qrv_target_defaults(${target})
  if(QRV_TEST_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QRV_TEST_UNITY_BATCH})
    # GCC takes the included test files for headers and would flag every fixture in an anonymous
    # namespace that a TEST_F class derives from; in a test file that is the intended, file-local use.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(QRV_TEST_O0)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(QRV_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM qrv_test_pch)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} qrv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(_props ENVIRONMENT "QRV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if(tsan IN_LIST ARG_LABELS)
    add_dependencies(qrv_tsan_tests ${target})
    # The concurrency tests run under ThreadSanitizer only: the AddressSanitizer build, whose tests
    # leave the label out, does not build them (target qrv_tsan_tests still does).
    if(QRV_SANITIZE)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
  endif()
  if(QRV_TEST_DISCOVERY)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  else()
    add_test(NAME ${target} COMMAND ${target})
    set_property(TEST ${target} PROPERTY ENVIRONMENT "QRV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    set_property(TEST ${target} PROPERTY LABELS ${ARG_LABELS})
    if(ARG_COST)
      set_property(TEST ${target} PROPERTY COST ${ARG_COST})
    endif()
  endif()
endfunction()
