# Included by the tests' cmake -P scripts: replaces the folder name in the
# variable `var` by a folder of this run's own beside it (mktemp -d), so two
# runs of the tests at once never share one. The caller removes it when the
# run passes and leaves it, named in its message, when the run fails.
macro(numcore_scratch_folder var)
  execute_process(COMMAND mktemp -d "${${var}}.XXXXXX" OUTPUT_VARIABLE ${var} OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE numcore_scratch_made)
  if(NOT numcore_scratch_made STREQUAL "0")
    message(FATAL_ERROR "cannot make a scratch folder beside ${${var}}")
  endif()
endmacro()
