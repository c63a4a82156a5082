# Configures the README's example project, which takes the library through
# add_subdirectory, in WORK_DIR and checks the outcome of one case:
#   without_python   no Python and no pybind11 visible: configures, no module
#   with_python      QUORVANE_BUILD_PYTHON=ON with the build's Python: module
#   pybind11_<v>     the same, with a stand-in pybind11 <v> first on
#                    PYTHONPATH: 2.13.x configures, any other is refused
# Run with cmake -P; LIBRARY_DIR, SEAL_DIR, PYTHON and those of
# ConfigureCheck.cmake are given with -D.
cmake_minimum_required(VERSION 3.18)
include("${CMAKE_CURRENT_LIST_DIR}/ConfigureCheck.cmake")

set(project "${WORK_DIR}/project")
file(MAKE_DIRECTORY "${project}")
file(COPY "${LIBRARY_DIR}/examples/cpp/CMakeLists.txt" "${LIBRARY_DIR}/examples/cpp/example.cpp"
     DESTINATION "${project}")
file(CREATE_LINK "${LIBRARY_DIR}" "${project}/quorvane" SYMBOLIC)
# The file API's code model lists the targets the configure made.
file(WRITE "${build}/.cmake/api/v1/query/codemodel-v2" "")

list(APPEND args -S "${project}" "-DSEAL_DIR=${SEAL_DIR}")
set(expect_module ON)
set(refused_version "")
if(CASE STREQUAL "without_python")
  list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON)
  set(expect_module OFF)
elseif(CASE STREQUAL "with_python")
  list(APPEND args -DQUORVANE_BUILD_PYTHON=ON "-DPython_EXECUTABLE=${PYTHON}")
elseif(CASE MATCHES "^pybind11_(.+)$")
  set(version "${CMAKE_MATCH_1}")
  if(NOT version MATCHES "^2\\.13\\.")
    set(refused_version "${version}")
  endif()
  # A Python package that answers "python -m pybind11 --cmakedir" with the
  # folder of a package configuration of that version.
  set(fake "${WORK_DIR}/fake/pybind11")
  set(cmake_dir "${fake}/share/cmake/pybind11")
  file(WRITE "${fake}/__init__.py" "__version__ = \"${version}\"\n")
  file(WRITE "${fake}/__main__.py"
       "import os, sys\n"
       "if '--cmakedir' in sys.argv:\n"
       "    print(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'share', 'cmake', 'pybind11'))\n")
  # Like pybind11's own version file: any newer version is compatible.
  file(WRITE "${cmake_dir}/pybind11ConfigVersion.cmake"
       "set(PACKAGE_VERSION \"${version}\")\n"
       "if(PACKAGE_VERSION VERSION_LESS PACKAGE_FIND_VERSION)\n"
       "  set(PACKAGE_VERSION_COMPATIBLE FALSE)\n"
       "else()\n"
       "  set(PACKAGE_VERSION_COMPATIBLE TRUE)\n"
       "endif()\n")
  file(WRITE "${cmake_dir}/pybind11Config.cmake"
       "function(pybind11_add_module name)\n"
       "  set(sources \${ARGN})\n"
       "  list(REMOVE_ITEM sources NO_EXTRAS)\n"
       "  add_library(\${name} MODULE \${sources})\n"
       "endfunction()\n")
  list(APPEND args -DQUORVANE_BUILD_PYTHON=ON "-DPython_EXECUTABLE=${PYTHON}")
  list(APPEND env "PYTHONPATH=${WORK_DIR}/fake")
else()
  fail("Unknown case ${CASE}")
endif()

configure()

if(refused_version)
  expect_failure("pybind11 ${refused_version} was accepted" "The refusal of pybind11 ${refused_version}"
    "The Python module is built with pybind11 2.13.x, but pybind11 ${refused_version} was found "
    "(${cmake_dir}/pybind11Config.cmake). Install pybind11==2.13.6 into ${PYTHON}, or configure "
    "with -DQUORVANE_BUILD_PYTHON=OFF to build the library alone.")
  return()
endif()

if(NOT result EQUAL 0)
  fail("Configuring failed (${result}):\n${out}${err}")
endif()
file(GLOB index "${build}/.cmake/api/v1/reply/index-*.json")
if(NOT index)
  fail("The configure wrote no code model in ${build}")
endif()
foreach(target quorvane example _pyquorvanelite_cppwrappers)
  file(GLOB found "${build}/.cmake/api/v1/reply/target-${target}-*.json")
  if(target STREQUAL "_pyquorvanelite_cppwrappers" AND NOT expect_module)
    if(found)
      fail("The project has the Python module's target although it was not asked for")
    endif()
  elseif(NOT found)
    fail("The project has no target ${target}")
  endif()
endforeach()
# The build type is the project's: the library leaves an empty one empty.
file(STRINGS "${build}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  fail("The library set the project's build type: ${build_type}")
endif()
