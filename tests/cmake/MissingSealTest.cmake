# Configures the library alone in WORK_DIR with no SEAL 3.7 to be found and
# checks that the configure stops with the message that says how to get one:
#   nothing          no SEAL anywhere CMake looks
#   deps_dir         QUORVANE_DEPS_DIR names a folder without SEAL
#   other_version    SEAL_PREFIX names a prefix that holds SEAL 4.1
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

set(first "")
set(refused "")
if(CASE STREQUAL "nothing")
elseif(CASE STREQUAL "deps_dir")
  file(MAKE_DIRECTORY "${WORK_DIR}/deps")
  list(APPEND env "QUORVANE_DEPS_DIR=${WORK_DIR}/deps")
  set(first "${WORK_DIR}/deps/seal-3.7.1, then ")
elseif(CASE STREQUAL "other_version")
  # A package of SEAL 4.1, whose version file accepts 4.1 only.
  set(prefix "${WORK_DIR}/seal-4.1")
  set(config "${prefix}/lib/cmake/SEAL-4.1/SEALConfig.cmake")
  file(WRITE "${config}" "set(SEAL_FOUND TRUE)\n")
  file(WRITE "${prefix}/lib/cmake/SEAL-4.1/SEALConfigVersion.cmake"
       "set(PACKAGE_VERSION \"4.1.2\")\n"
       "if(PACKAGE_FIND_VERSION_MAJOR EQUAL 4 AND PACKAGE_FIND_VERSION_MINOR EQUAL 1)\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "else()\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "endif()\n")
  list(APPEND env "SEAL_PREFIX=${prefix}")
  set(first "${prefix}, then ")
  set(refused " Found, but not SEAL 3.7: ${config} (version 4.1.2).")
else()
  fail("Unknown case ${CASE}")
endif()

configure()
expect_failure("The library configured without SEAL 3.7" "The configure without SEAL 3.7"
  "Microsoft SEAL 3.7 was not found: looked in ${first}CMAKE_PREFIX_PATH, the system's "
  "prefixes and ${home}/.cache/quorvane-deps/seal-3.7.1.${refused} Run scripts/setup.sh, "
  "which builds SEAL into $QUORVANE_DEPS_DIR/seal-3.7.1 (QUORVANE_DEPS_DIR is "
  "~/.cache/quorvane-deps unless set, and must be set for this build as well when "
  "set-up ran with it), or set SEAL_PREFIX to the prefix of an installed SEAL 3.7.")
