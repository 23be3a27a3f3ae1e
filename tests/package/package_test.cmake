# The package as a stranger uses it. Installs this build into an empty prefix,
# then, with nothing but that prefix on CMAKE_PREFIX_PATH:
#   1. checks the installed tree: library, programs (which must still write the
#      pinned tables), package files, and exactly the public headers;
#   2. builds a project of its own that compiles every installed header alone;
#   3. builds and runs examples/own_model and checks its table against an
#      independent long-double Lindhard sum (lindhard_oracle).
# All arguments are passed as -D by tests/package/CMakeLists.txt.
foreach(var BUILD_DIR CONFIG WORK GENERATOR CXX_COMPILER VERSION LIBDIR BINDIR INCLUDEDIR
            SOURCE_ROOT EXAMPLE_DIR HEADER_CHECK_DIR COMPARE_TABLES ORACLE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package test: -D${var}=... is required")
  endif()
endforeach()

# Runs a command; on failure stops with its output and what was being done.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "package test: ${what} failed (${status}):\n${out}")
  endif()
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/../scratch_folder.cmake")
numcore_scratch_folder(WORK)
set(prefix "${WORK}/prefix")

set(config_args "")
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
step("cmake --install into ${prefix}"
     "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args})

# 1. The installed tree.
foreach(file IN ITEMS
    "${LIBDIR}/libnumcore.a"
    "${BINDIR}/flexgreen"
    "${BINDIR}/wtcheck"
    "${BINDIR}/flex"
    "${LIBDIR}/cmake/numcore/numcoreConfig.cmake"
    "${LIBDIR}/cmake/numcore/numcoreConfigVersion.cmake"
    "${LIBDIR}/cmake/numcore/numcoreTargets.cmake")
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "package test: ${file} is not installed")
  endif()
endforeach()

step("the installed programs against the pinned tables"
     "${CMAKE_COMMAND}" "-DFLEXGREEN=${prefix}/${BINDIR}/flexgreen"
     "-DWTCHECK=${prefix}/${BINDIR}/wtcheck" "-DWORK=${WORK}/tables" -P "${COMPARE_TABLES}")

# Public headers are installed at their include path; a header whose opening
# comment says "Internal to ..." is not.
file(GLOB_RECURSE source_headers RELATIVE "${SOURCE_ROOT}" "${SOURCE_ROOT}/numcore/*.hpp")
file(GLOB_RECURSE installed_headers RELATIVE "${prefix}/${INCLUDEDIR}" "${prefix}/${INCLUDEDIR}/*.hpp")
set(public_headers "")
foreach(header IN LISTS source_headers)
  file(STRINGS "${SOURCE_ROOT}/${header}" opening LIMIT_COUNT 3)
  if(NOT opening MATCHES "// Internal to ")
    list(APPEND public_headers "${header}")
  endif()
endforeach()
list(SORT public_headers)
list(SORT installed_headers)
if(NOT public_headers STREQUAL installed_headers)
  message(FATAL_ERROR "package test: installed headers differ from the public ones\n"
                      "  public:    ${public_headers}\n  installed: ${installed_headers}")
endif()

# Projects of a stranger: only the prefix to find numcore by, no package registry.
set(stranger_args
  -G "${GENERATOR}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
if(MAKE_PROGRAM)
  list(APPEND stranger_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(CONFIG)
  list(APPEND stranger_args "-DCMAKE_BUILD_TYPE=${CONFIG}")
endif()

# Configures and builds a project; checks that numcore came from the prefix and
# that no include path leads anywhere else than into the prefix.
function(build_stranger name source)
  set(binary "${WORK}/${name}")
  step("configuring ${name}" "${CMAKE_COMMAND}" -S "${source}" -B "${binary}" ${stranger_args} ${ARGN})
  step("building ${name}" "${CMAKE_COMMAND}" --build "${binary}" ${config_args} --parallel 2)
  file(STRINGS "${binary}/CMakeCache.txt" found REGEX "^numcore_DIR:")
  if(NOT found STREQUAL "numcore_DIR:PATH=${prefix}/${LIBDIR}/cmake/numcore")
    message(FATAL_ERROR "package test: ${name} found numcore elsewhere: ${found}")
  endif()
  file(READ "${binary}/compile_commands.json" commands)
  string(REGEX MATCHALL "-(I|isystem) *[^ \"]+" includes "${commands}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^-(I|isystem) *" "" path "${include}")
    cmake_path(IS_PREFIX prefix "${path}" NORMALIZE inside)
    if(NOT inside)
      message(FATAL_ERROR "package test: ${name} includes from outside the prefix: ${path}")
    endif()
  endforeach()
endfunction()

# 2. Every installed header alone, and C++20 brought by the target.
build_stranger(header_check "${HEADER_CHECK_DIR}" "-DNUMCORE_EXPECTED_VERSION=${VERSION}")

# 3. The example, run, and its table against the oracle.
build_stranger(own_model "${EXAMPLE_DIR}")
set(example "${WORK}/own_model/own_model")
if(NOT EXISTS "${example}")
  set(example "${WORK}/own_model/${CONFIG}/own_model")
endif()
execute_process(COMMAND "${example}" RESULT_VARIABLE status
                OUTPUT_FILE "${WORK}/own_model.txt" ERROR_VARIABLE errors)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "package test: the example ended with status ${status}:\n${errors}")
endif()
execute_process(COMMAND "${ORACLE}" "${WORK}/own_model.txt" RESULT_VARIABLE status
                OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "package test: the example's table disagrees with the Lindhard sum:\n${report}")
endif()
message(STATUS "installed package: tree, headers and example checked\n${report}")
file(REMOVE_RECURSE "${WORK}")
