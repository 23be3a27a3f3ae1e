# numcore_picture_python(<var>): the Python 3 that draws the pictures, the
# first candidate that can import matplotlib, or empty when none can. The
# candidates that exist but cannot import it are left in <var>_WITHOUT.
#
# The candidates are PYTHON_CANDIDATES when defined, otherwise python3 from
# PATH, then /usr/bin/python3: a user's own Python comes first, Debian's
# system one, where python3-matplotlib installs, second. Used by the run
# target's picture step and by configure, to say which interpreter draws.
function(numcore_picture_python out)
  numcore_python_with(found matplotlib)
  set(${out} "${found}" PARENT_SCOPE)
  set(${out}_WITHOUT "${found_WITHOUT}" PARENT_SCOPE)
endfunction()

# numcore_python_with(<var> <modules>): the same search for the first
# candidate that can run "import <modules>" (e.g. "h5py, numpy").
function(numcore_python_with out modules)
  if(DEFINED PYTHON_CANDIDATES)
    set(candidates ${PYTHON_CANDIDATES})
  else()
    find_program(path_python3 NAMES python3 NO_CACHE)
    set(candidates ${path_python3} /usr/bin/python3)
  endif()
  set(found "")
  set(without "")
  foreach(candidate IN LISTS candidates)
    if(candidate AND EXISTS "${candidate}")
      execute_process(COMMAND "${candidate}" -c "import ${modules}"
                      RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(status STREQUAL "0")
        set(found "${candidate}")
        break()
      endif()
      list(APPEND without "${candidate}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES without)
  set(${out} "${found}" PARENT_SCOPE)
  set(${out}_WITHOUT "${without}" PARENT_SCOPE)
endfunction()
