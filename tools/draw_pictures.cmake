# Draws out/green.png and out/testwt.png from the tables with plot_tables.py,
# using the first Python 3 that can import matplotlib (picture_python.cmake;
# looked up at every run, so matplotlib installed after configure is used).
# Without one the run still succeeds and says in one line how to get the
# pictures.
#
#   cmake -DTABLES=<dir> [-DPYTHON_CANDIDATES=<list>] -P draw_pictures.cmake
#
# PYTHON_CANDIDATES (default: python3 from PATH, then /usr/bin/python3) is
# tried in order.
if(NOT DEFINED TABLES)
  message(FATAL_ERROR "draw_pictures: -DTABLES=<directory> is required")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/picture_python.cmake")
numcore_picture_python(python)

if(NOT python)
  message(NOTICE "pictures not drawn: no python3 here can import matplotlib; install python3-matplotlib (Debian: apt-get install python3-matplotlib) and run again")
  return()
endif()

execute_process(COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/plot_tables.py" "${TABLES}"
                RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "draw_pictures: plot_tables.py ended with status ${status}")
endif()
