# The dynamic loader looks every symbol up through the loaded libraries in their search
# order, the program's own dependencies first, then theirs. WebKitGTK's speech voice
# (flite's cmu_time_awb) binds some 31 000 data pointers to its own names as it loads, and
# behind our dependencies each of those lookups walks past some 90 libraries first: about
# 15 ms of every start. Named first among the program's dependencies, each lookup ends at
# once. The voice's names are its own (no other library of the program defines them), so
# nothing binds elsewhere than it did; where WebKitGTK does not load the voice, nothing changes.
#   orvane_load_web_voice_first(<executable>)
function(orvane_load_web_voice_first target)
  set(voice libflite_cmu_time_awb.so.1)
  pkg_get_variable(webkit_libdir webkit2gtk-4.1 libdir)
  find_library(ORVANE_WEBKIT_LIBRARY NAMES webkit2gtk-4.1 HINTS ${webkit_libdir})
  find_library(ORVANE_WEB_VOICE_LIBRARY NAMES ${voice} HINTS ${webkit_libdir})
  if(NOT ORVANE_WEBKIT_LIBRARY OR NOT ORVANE_WEB_VOICE_LIBRARY OR NOT CMAKE_OBJDUMP)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${ORVANE_WEBKIT_LIBRARY}
                  OUTPUT_VARIABLE webkit_headers ERROR_QUIET RESULT_VARIABLE failed)
  string(REPLACE "." "\\." voice_pattern ${voice})
  if(failed OR NOT webkit_headers MATCHES "NEEDED +${voice_pattern}")
    return()
  endif()
  # Link options come before the objects and libraries, so the voice is the first dependency;
  # nothing of ours uses it, hence --no-as-needed around it alone.
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${ORVANE_WEB_VOICE_LIBRARY}
                      "LINKER:--pop-state")
  # The name the program's first dependency must carry (tests/build checks it).
  set_target_properties(${target} PROPERTIES ORVANE_FIRST_DEPENDENCY ${voice})
endfunction()
