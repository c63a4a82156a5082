# Configures the library alone in WORK_DIR with no SEAL 3.7 to be found and
# checks that the configure stops with the message that says how to get one:
#   nothing          no SEAL anywhere CMake looks
#   deps_dir         QUORVANE_DEPS_DIR names a folder without SEAL
#   other_version    SEAL_PREFIX names a prefix that holds SEAL 4.1
# or that the configure stops with the reason a SEAL 3.7 there gives for
# refusing itself, not as if it were another version:
#   broken_37        a dependency of its package cannot be found
#   refused_37       its package sets SEAL_FOUND to FALSE and says why
# Run with cmake -P; LIBRARY_DIR and those of ConfigureCheck.cmake are given
# with -D.
cmake_minimum_required(VERSION 3.18)
include("${CMAKE_CURRENT_LIST_DIR}/ConfigureCheck.cmake")

set(home "${WORK_DIR}/home")
file(MAKE_DIRECTORY "${home}")

# Only the places the library names itself are looked in: no system prefix,
# no package registry, and none of the variables that point at SEAL.
list(APPEND env --unset=SEAL_PREFIX --unset=QUORVANE_DEPS_DIR --unset=SEAL_ROOT --unset=SEAL_DIR
     --unset=CMAKE_PREFIX_PATH "HOME=${home}")
list(APPEND args -S "${LIBRARY_DIR}" -DQUORVANE_BUILD_PYTHON=OFF -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF
     -DCMAKE_FIND_USE_SYSTEM_ENVIRONMENT_PATH=OFF -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)

# A package of SEAL <version> in <prefix>, whose version file accepts its own
# major and minor version only, and whose configuration holds the text given.
function(write_seal prefix version)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" minor "${version}")
  string(REPLACE "." ";" parts "${minor}")
  list(GET parts 0 find_major)
  list(GET parts 1 find_minor)
  string(JOIN "" config ${ARGN})
  file(WRITE "${prefix}/lib/cmake/SEAL-${minor}/SEALConfig.cmake" "${config}")
  file(WRITE "${prefix}/lib/cmake/SEAL-${minor}/SEALConfigVersion.cmake"
       "set(PACKAGE_VERSION \"${version}\")\n"
       "if(PACKAGE_FIND_VERSION_MAJOR EQUAL ${find_major} AND "
       "PACKAGE_FIND_VERSION_MINOR EQUAL ${find_minor})\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "else()\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "endif()\n")
endfunction()

set(first "")
set(refused "")
set(reason "")
if(CASE STREQUAL "nothing")
elseif(CASE STREQUAL "deps_dir")
  file(MAKE_DIRECTORY "${WORK_DIR}/deps")
  list(APPEND env "QUORVANE_DEPS_DIR=${WORK_DIR}/deps")
  set(first "${WORK_DIR}/deps/seal-3.7.1, then ")
elseif(CASE STREQUAL "other_version")
  set(prefix "${WORK_DIR}/seal-4.1")
  write_seal("${prefix}" 4.1.2 "set(SEAL_FOUND TRUE)\n")
  list(APPEND env "SEAL_PREFIX=${prefix}")
  set(first "${prefix}, then ")
  set(refused " Found, but not SEAL 3.7: ${prefix}/lib/cmake/SEAL-4.1/SEALConfig.cmake (version 4.1.2).")
elseif(CASE STREQUAL "broken_37")
  # As SEAL's own package does when zlib or zstd is missing.
  set(prefix "${WORK_DIR}/seal-3.7")
  write_seal("${prefix}" 3.7.1 "include(CMakeFindDependencyMacro)\n"
             "find_dependency(NoSuchDep)\n"
             "set(SEAL_FOUND TRUE)\n")
  list(APPEND env "SEAL_PREFIX=${prefix}")
  set(reason "NoSuchDep")
elseif(CASE STREQUAL "refused_37")
  set(prefix "${WORK_DIR}/seal-3.7")
  set(reason "this SEAL 3.7.1 was built for another compiler")
  write_seal("${prefix}" 3.7.1 "set(SEAL_FOUND FALSE)\n"
             "set(SEAL_NOT_FOUND_MESSAGE \"${reason}\")\n")
  list(APPEND env "SEAL_PREFIX=${prefix}")
else()
  fail("Unknown case ${CASE}")
endif()

configure()
if(reason)
  expect_failure("The library configured with a SEAL 3.7 that refused itself"
                 "The configure with a SEAL 3.7 that refused itself" "${reason}")
  string(FIND "${words}" "not SEAL 3.7" at)
  if(NOT at EQUAL -1)
    fail("The configure calls a SEAL 3.7 that refused itself another version:\n${out}${err}")
  endif()
  return()
endif()
expect_failure("The library configured without SEAL 3.7" "The configure without SEAL 3.7"
  "Microsoft SEAL 3.7 was not found: looked in ${first}CMAKE_PREFIX_PATH, the system's "
  "prefixes and ${home}/.cache/quorvane-deps/seal-3.7.1.${refused} Run scripts/setup.sh, "
  "which builds SEAL into $QUORVANE_DEPS_DIR/seal-3.7.1 (QUORVANE_DEPS_DIR is "
  "~/.cache/quorvane-deps unless set, and must be set for this build as well when "
  "set-up ran with it), or set SEAL_PREFIX to the prefix of an installed SEAL 3.7.")
