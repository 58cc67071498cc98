# qrv_fuzz_target(<name> SOURCES <files> LIBS <libraries> [SEEDS <seed sources>])
# Builds the libFuzzer target <name> and, with SEEDS, a program <name>_seeds (with FuzzSeedsMain.cpp) that
# writes the seed corpus into <build>/fuzz/corpus/<name>/ during the build. Every target is listed in
# <build>/fuzz/fuzz_targets.txt, which scripts/test and scripts/fuzz read; reproducers of fixed faults
# live in fuzz/reproducers/<name>/.
set(QRV_FUZZ_CORPUS_ROOT ${CMAKE_CURRENT_BINARY_DIR}/corpus)
set(QRV_FUZZ_LIST ${CMAKE_CURRENT_BINARY_DIR}/fuzz_targets.txt)
file(WRITE ${QRV_FUZZ_LIST} "")
add_custom_target(qrv_fuzz_corpora ALL)

function(qrv_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qrv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(_corpus ${QRV_FUZZ_CORPUS_ROOT}/${name})
  if(ARG_SEEDS)
    add_executable(${name}_seeds ${ARG_SEEDS} ${PROJECT_SOURCE_DIR}/fuzz/FuzzSeedsMain.cpp)
    qrv_target_defaults(${name}_seeds)
    target_link_libraries(${name}_seeds PRIVATE ${ARG_LIBS})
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
endfunction()
