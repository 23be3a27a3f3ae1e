# Builds the documentation site: copies the pages into WORK/src, writes the
# pairing-channel tables from the code (gen_channels.py), then runs Sphinx's
# html and doctest builders with warnings as errors.
#
#   cmake -DSOURCE=<docs> -DWORK=<dir> -DOUT=<dir> -DPYTHON=<python3>
#         -DPYTHON_PATH=<build>/python -DFLEX=<flex program> [-DCLEAN=ON] -P build_docs.cmake
#
# OUT receives html/ (the site) and doctest/ (the doctest report). With CLEAN
# the whole WORK folder (OUT inside it) is removed afterwards, whatever the outcome.
foreach(v SOURCE WORK OUT PYTHON PYTHON_PATH FLEX)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "build_docs.cmake: -D${v}=... is required")
  endif()
endforeach()

set(failure "")
file(REMOVE_RECURSE "${WORK}/src" "${WORK}/doctrees")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${SOURCE}/" DESTINATION "${WORK}/src" PATTERN "__pycache__" EXCLUDE)

set(ENV{PYTHONPATH} "${PYTHON_PATH}")
set(ENV{PYTHONDONTWRITEBYTECODE} "1")
set(ENV{NUMCORE_PYTHON_PATH} "${PYTHON_PATH}")
set(ENV{NUMCORE_FLEX} "${FLEX}")
set(ENV{NUMCORE_README} "${SOURCE}/../README.md")
# The doctests' own files (a results file written by flex) go under WORK too.
file(MAKE_DIRECTORY "${WORK}/scratch")
set(ENV{NUMCORE_DOCS_SCRATCH} "${WORK}/scratch")
execute_process(COMMAND "${PYTHON}" "${SOURCE}/gen_channels.py" "${WORK}/src/channels_table.md"
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  set(failure "the channel table could not be made (gen_channels.py, status ${status})")
endif()

if(NOT failure)
  foreach(builder html doctest)
    execute_process(
      COMMAND "${PYTHON}" -m sphinx -W --keep-going -q -b ${builder} -d "${WORK}/doctrees"
              "${WORK}/src" "${OUT}/${builder}"
      RESULT_VARIABLE status)
    if(NOT status STREQUAL "0")
      string(APPEND failure " sphinx-build -b ${builder} failed (status ${status});")
    endif()
  endforeach()
endif()

if(CLEAN)
  file(REMOVE_RECURSE "${WORK}")
endif()
if(failure)
  message(FATAL_ERROR "docs:${failure}")
endif()
if(NOT CLEAN)
  message(STATUS "docs: site in ${OUT}/html/index.html")
endif()
