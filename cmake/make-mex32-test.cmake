# make_mex's route to a 32-bit host: the blocks it picks for one and the flags it hands the compiler
# (from its dry run in Octave), built with this build's 32-bit compiler and nothing defined, must
# be the list's 32-bit blocks, then the example blocks', and pass the 32-bit decoupling suite.
#
#   cmake -DOCTAVE=octave-cli -DSOURCE_DIR=... -DOUT_DIR=... -DCXX=g++ -DMX_DIR=... -DBLOCKS_TXT=...
#         -DEXAMPLES_TXT=... -DSUFFIX=.mexglx -DSUITE=.../decoupling_test -P make-mex32-test.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
execute_process(COMMAND "${OCTAVE}" --no-gui --norc --no-history -q --eval "make_mex('${OUT_DIR}', 32)"
  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE picks RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_mex's dry run failed (${status})")
endif()
string(REGEX REPLACE "\n$" "" picks "${picks}")
string(REPLACE "\n" ";" picks "${picks}")

file(STRINGS "${BLOCKS_TXT}" listed)
if(EXAMPLES_TXT)
  file(STRINGS "${EXAMPLES_TXT}" examples)
  list(APPEND listed ${examples})
endif()
set(wanted)
foreach(line IN LISTS listed)
  string(REGEX MATCH "^[^ ]+" name "${line}")
  list(APPEND wanted ${name})
endforeach()

set(built)
foreach(pick IN LISTS picks)
  separate_arguments(words UNIX_COMMAND "${pick}")
  list(POP_FRONT words source)
  get_filename_component(name "${source}" NAME_WE)
  list(APPEND built ${name})
  execute_process(COMMAND "${CXX}" -m32 -shared -fPIC ${words} "-I${SOURCE_DIR}/host/include" "${source}"
      -o "${OUT_DIR}/${name}${SUFFIX}" "-L${MX_DIR}" -lmx -lmex
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: make_mex's flags did not build it")
  endif()
endforeach()
if(NOT built STREQUAL wanted)
  message(FATAL_ERROR "make_mex picks \"${built}\" for a 32-bit host; the list has \"${wanted}\"")
endif()

execute_process(COMMAND "${SUITE}" --gtest_brief=1 WORKING_DIRECTORY "${OUT_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the 32-bit decoupling suite failed on make_mex's files")
endif()
