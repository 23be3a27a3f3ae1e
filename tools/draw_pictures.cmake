# Draws out/green.png and out/testwt.png from the tables with plot_tables.py,
# using the first Python 3 that can import matplotlib. Without one the run
# still succeeds and says in one line how to get the pictures.
#
#   cmake -DTABLES=<dir> [-DPYTHON_CANDIDATES=<list>] -P draw_pictures.cmake
#
# PYTHON_CANDIDATES (default: python3 from PATH, then /usr/bin/python3) is
# tried in order; a user's own Python comes first, Debian's system one, where
# python3-matplotlib installs, second.
if(NOT DEFINED TABLES)
  message(FATAL_ERROR "draw_pictures: -DTABLES=<directory> is required")
endif()

if(NOT DEFINED PYTHON_CANDIDATES)
  find_program(path_python3 NAMES python3 NO_CACHE)
  set(PYTHON_CANDIDATES ${path_python3} /usr/bin/python3)
endif()

set(python "")
foreach(candidate IN LISTS PYTHON_CANDIDATES)
  if(candidate AND EXISTS "${candidate}")
    execute_process(COMMAND "${candidate}" -c "import matplotlib"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status STREQUAL "0")
      set(python "${candidate}")
      break()
    endif()
  endif()
endforeach()

if(NOT python)
  message(NOTICE "pictures not drawn: no python3 here can import matplotlib; install python3-matplotlib (Debian: apt-get install python3-matplotlib) and run again")
  return()
endif()

execute_process(COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/plot_tables.py" "${TABLES}"
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "draw_pictures: plot_tables.py ended with status ${status}")
endif()
