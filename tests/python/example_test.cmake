# examples/python/sweep.py run with its picture written into a folder of this
# run's own (mktemp), which is removed when the run passes. Arguments (-D):
# PYTHON, SCRIPT, WORK (the folder's name without its unique suffix).
foreach(var PYTHON SCRIPT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "python example test: -D${var}=... is required")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/../scratch_folder.cmake")
numcore_scratch_folder(WORK)
execute_process(COMMAND "${PYTHON}" "${SCRIPT}" --L 8 --N 64 --temperatures 0.1 0.05 --out "${WORK}/example_lambda.png"
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "examples/python/sweep.py ended with status ${status} (its folder is left: ${WORK})")
endif()
if(NOT EXISTS "${WORK}/example_lambda.png")
  message(FATAL_ERROR "examples/python/sweep.py drew no picture (its folder is left: ${WORK})")
endif()
file(REMOVE_RECURSE "${WORK}")
