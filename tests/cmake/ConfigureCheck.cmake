# What the configure tests share; included by the scripts run with cmake -P,
# which are given CASE, WORK_DIR, GENERATOR, MAKE_PROGRAM and CXX_COMPILER
# with -D. Empties WORK_DIR and starts `args`, the arguments of the configure
# (the build folder, generator and compiler; the script adds the source
# folder and its own), and `env`, the changes to its environment.
cmake_minimum_required(VERSION 3.18)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
set(args -B "${build}" -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
if(MAKE_PROGRAM)
  list(APPEND args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
set(env)

# Runs the configure: sets result, out, err and words, its output with every
# run of white space as one space (CMake wraps and indents its messages).
macro(configure)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${env} "${CMAKE_COMMAND}" ${args}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " words "${out} ${err}")
endmacro()

# Fails unless the configure failed and said the text, given in pieces: with
# `accepted` when it succeeded, with "<what> does not say" when it said
# something else. The text's own double spaces are compared as one.
function(expect_failure accepted what)
  string(JOIN "" expected ${ARGN})
  string(REGEX REPLACE "[ \t\r\n]+" " " expected "${expected}")
  if(result EQUAL 0)
    fail("${accepted}:\n${out}${err}")
  endif()
  string(FIND "${words}" "${expected}" at)
  if(at EQUAL -1)
    fail("${what} does not say\n  ${expected}\nOutput:\n${out}${err}")
  endif()
endfunction()
