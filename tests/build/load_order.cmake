# Checks that PROGRAM names the libraries FIRST (comma-separated) as its first dependencies,
# in that order, ahead of every other library but a sanitizer's runtime, which the compiler
# always puts first.
#   cmake -DPROGRAM=<file> -DOBJDUMP=<objdump> -DFIRST=<soname>[,<soname>...] -P load_order.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
list(TRANSFORM needed REPLACE "NEEDED +" "")
list(FILTER needed EXCLUDE REGEX "^lib(a|ub|t)san\\.so")
string(REPLACE "," ";" first "${FIRST}")
list(LENGTH first count)
list(LENGTH needed named)
if(named LESS count)
  message(FATAL_ERROR "${PROGRAM} names ${named} dependencies, fewer than the ${count} it should name first")
endif()
list(SUBLIST needed 0 ${count} leading)
if(NOT leading STREQUAL first)
  string(REPLACE ";" ", " leading "${leading}")
  string(REPLACE ";" ", " first "${first}")
  message(FATAL_ERROR "${PROGRAM}'s first dependencies are ${leading}, not ${first}")
endif()
