# qrv_fuzz_target(<name> SOURCES <files> LIBS <libraries> [SEEDS <seed sources>])
# Builds the libFuzzer target <name> (with QRV_FUZZ_REPLAY instead: a program that replays its inputs once,
# and a test that replays the corpus and the reproducers) and, with SEEDS, a program <name>_seeds (with FuzzSeedsMain.cpp) that
# writes the seed corpus into <build>/fuzz/corpus/<name>/ during the build. Every target is listed in
# <build>/fuzz/fuzz_targets.txt, which scripts/test and scripts/fuzz read; reproducers of fixed faults
# live in fuzz/reproducers/<name>/.
set(QRV_FUZZ_CORPUS_ROOT ${CMAKE_CURRENT_BINARY_DIR}/corpus)
set(QRV_FUZZ_LIST ${CMAKE_CURRENT_BINARY_DIR}/fuzz_targets.txt)
file(WRITE ${QRV_FUZZ_LIST} "")
add_custom_target(qrv_fuzz_corpora ALL)
# The replay build compiles the targets' and seed programs' own files as it compiles the test programs'
# (QRV_TEST_O0: at -O0, sanitizers on); the code they drive lives in the libraries. The fuzz preset keeps
# its -O1, which libFuzzer's runs need.
function(qrv_fuzz_replay_compile target)
  if(NOT QRV_FUZZ AND QRV_TEST_O0)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
# A replay, seed or shared-main target's defaults.
function(qrv_fuzz_program target)
  qrv_target_defaults(${target})
  qrv_fuzz_replay_compile(${target})
endfunction()
# The seed programs' shared main, compiled once.
add_library(qrv_fuzz_seeds_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/FuzzSeedsMain.cpp)
qrv_fuzz_program(qrv_fuzz_seeds_main)
if(NOT QRV_FUZZ)
  add_library(qrv_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayMain.cpp)
  qrv_fuzz_program(qrv_fuzz_replay_main)
  # libFuzzer's header-only FuzzedDataProvider comes with clang's runtime package, not with g++.
  file(GLOB _providers /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
  if(NOT _providers)
    message(FATAL_ERROR "QRV_FUZZ_REPLAY needs fuzzer/FuzzedDataProvider.h (libclang-rt-14-dev)")
  endif()
  # Copied alone into the build: clang's include folder would put clang's own stddef.h before g++'s.
  list(GET _providers 0 _provider)
  set(QRV_FUZZ_PROVIDER_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/provider)
  configure_file(${_provider} ${QRV_FUZZ_PROVIDER_INCLUDE}/fuzzer/FuzzedDataProvider.h COPYONLY)
endif()

function(qrv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qrv_fuzz_program(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(_corpus ${QRV_FUZZ_CORPUS_ROOT}/${name})
  if(QRV_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE qrv_fuzz_replay_main)
    target_include_directories(${name} SYSTEM PRIVATE ${QRV_FUZZ_PROVIDER_INCLUDE})
    set(_inputs ${_corpus})
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/fuzz/reproducers/${name})
      list(APPEND _inputs ${PROJECT_SOURCE_DIR}/fuzz/reproducers/${name})
    endif()
    add_test(NAME ${name} COMMAND ${name} ${_inputs})
    set_property(TEST ${name} PROPERTY LABELS fuzz)
  endif()
  if(ARG_SEEDS)
    add_executable(${name}_seeds ${ARG_SEEDS})
    qrv_fuzz_program(${name}_seeds)
    target_link_libraries(${name}_seeds PRIVATE ${ARG_LIBS} qrv_fuzz_seeds_main)
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_seeds.stamp)
    add_custom_command(
      OUTPUT ${_stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${_corpus}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_corpus}
      COMMAND ${name}_seeds ${_corpus}
      COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
      DEPENDS ${name}_seeds
      COMMENT "Writing the seed corpus of ${name}")
    add_custom_target(${name}_corpus DEPENDS ${_stamp})
    add_dependencies(qrv_fuzz_corpora ${name}_corpus)
  else()
    file(MAKE_DIRECTORY ${_corpus})
  endif()
  file(APPEND ${QRV_FUZZ_LIST} "${name}\n")
  set_property(GLOBAL APPEND PROPERTY QRV_FUZZ_PROGRAMS ${name})
  if(ARG_SEEDS)
    set_property(GLOBAL APPEND PROPERTY QRV_FUZZ_PROGRAMS ${name}_seeds)
  endif()
endfunction()

# Every build-system target below dir.
function(_qrv_targets_below dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS _subdirs)
    _qrv_targets_below(${sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# The clang build compiles and links only what the fuzz targets and their seed programs need. Every other
# compiled target of ours leaves the default build, and its sources are compiled by clang with their own
# flags (-Werror included) but without code generation, by target qrv_clang_check (part of the default
# build): the clang warnings still cover every file, without building JUCE's GUI modules or linking the
# tools and the plug-in a second time under clang. Called once, after every folder.
function(qrv_fuzz_limit_build)
  get_property(_queue GLOBAL PROPERTY QRV_FUZZ_PROGRAMS)
  set(_needed "")
  while(_queue)
    list(POP_FRONT _queue _target)
    if(_target IN_LIST _needed)
      continue()
    endif()
    list(APPEND _needed ${_target})
    set(_links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(_values ${_target} ${property})
      if(_values)
        list(APPEND _links ${_values})
      endif()
    endforeach()
    foreach(link IN LISTS _links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(TARGET ${link})
        get_target_property(_imported ${link} IMPORTED)
        if(NOT _imported)
          list(APPEND _queue ${link})
        endif()
      endif()
    endforeach()
  endwhile()
  _qrv_targets_below(${PROJECT_SOURCE_DIR} _all)
  set(_checked "")
  foreach(target IN LISTS _all)
    get_target_property(_type ${target} TYPE)
    if(target IN_LIST _needed OR NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    get_target_property(_options ${target} COMPILE_OPTIONS)
    if("-Werror" IN_LIST _options)
      list(APPEND _checked ${target})
    endif()
  endforeach()
  list(JOIN _checked "\n" _lines)
  file(WRITE ${CMAKE_BINARY_DIR}/clang_check_targets.txt "${_lines}\n")
  add_custom_target(qrv_clang_check ALL
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DNINJA=${CMAKE_MAKE_PROGRAM} -P ${PROJECT_SOURCE_DIR}/cmake/SyntaxCheck.cmake
    COMMENT "Checking the sources outside the fuzz targets with clang (no code generation)"
    USES_TERMINAL)
  # After the fuzz build, so its own parallel jobs do not compete with the build's.
  get_property(_programs GLOBAL PROPERTY QRV_FUZZ_PROGRAMS)
  add_dependencies(qrv_clang_check qrv_fuzz_corpora ${_programs})
endfunction()
