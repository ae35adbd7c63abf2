# Checks that PROGRAM names FIRST as its first dependency, ahead of every other library
# but a sanitizer's runtime, which the compiler always puts first.
#   cmake -DPROGRAM=<file> -DOBJDUMP=<objdump> -DFIRST=<soname> -P load_order.cmake
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
list(FILTER needed EXCLUDE REGEX "NEEDED +lib(a|ub|t)san\\.so")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} names no dependencies")
endif()
list(GET needed 0 first_line)
string(REGEX REPLACE "NEEDED +" "" first "${first_line}")
if(NOT first STREQUAL FIRST)
  message(FATAL_ERROR "${PROGRAM}'s first dependency is ${first}, not ${FIRST}")
endif()
