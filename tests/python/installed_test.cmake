# The Python package as installed: `cmake --install` into an empty prefix,
# then the interpreter the module is built for, with only
# <prefix>/<NUMCORE_PYTHON_INSTALL_DIR> on PYTHONPATH, imports numcore from
# there and solves a small point. Arguments (-D): BUILD_DIR, WORK, PYTHON,
# INSTALL_DIR, CONFIG.
foreach(var BUILD_DIR WORK PYTHON INSTALL_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "installed Python package test: -D${var}=... is required")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/../scratch_folder.cmake")
numcore_scratch_folder(WORK)
set(prefix "${WORK}/prefix")
set(config_args "")
if(CONFIG)
  set(config_args --config "${CONFIG}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${config_args}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "cmake --install into ${prefix} failed:\n${out}")
endif()
set(site "${prefix}/${INSTALL_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=PYTHONPATH "PYTHONPATH=${site}" PYTHONDONTWRITEBYTECODE=1
          "${PYTHON}" -s -c "import os, numcore
where = os.path.dirname(os.path.abspath(numcore.__file__))
assert where == os.path.abspath(os.path.join('${site}', 'numcore')), where
s = numcore.flex.solve(L=4, N=16, T=0.2, U=2.0, n=1.0)
p = numcore.eliashberg.solve(s, 'd_x2y2')
assert s.converged and p.converged, (s, p)
print('imported from', where, '; mu =', s.mu, '; lambda_d =', p['d_x2y2'].eigenvalue)"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the installed package did not import and solve (PYTHONPATH=${site})")
endif()
file(REMOVE_RECURSE "${WORK}")
