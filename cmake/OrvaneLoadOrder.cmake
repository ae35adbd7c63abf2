# The dynamic loader looks every symbol up through the loaded libraries in their search
# order: the program, its own dependencies in the order it names them, then theirs, breadth
# first (some 200 libraries). Each lookup walks that list until it reaches the library that
# defines the name, so the libraries most names bind to should come first. A start binds
# about 97 000 names; the libraries below take most of them, most first: WebKitGTK's speech
# voice (flite's cmu_time_awb: 31 000 data pointers to its own names as it loads), then
# JavaScriptCore, libc, libcrypto, libepoxy (3 800 function pointers of its own), GLib...
#
# Moving a library ahead of another changes what a name binds to only where both define it.
# The order keeps each such pair among the libraries the program loads as it was: libm's few
# libc names, JavaScriptCore's and leveldb's copies of libstdc++ templates, spdlog's of fmt
# and libgav1's, GTK's section markers ahead of GDK's. GStreamer stays where it is, as its
# own dependencies would overtake X11's and swap libelf's nlist with libbsd's. A library is
# named only when it is among the dependencies (read with objdump) of WebKitGTK, curl,
# leveldb and spdlog, which the program links, so naming it loads nothing new; one that is
# not is left out.
#   orvane_order_dependencies(<executable>)
function(orvane_order_dependencies target)
  set(order
    libflite_cmu_time_awb.so.1 libjavascriptcoregtk-4.1.so.0 libm.so.6 libc.so.6 libcrypto.so.3
    libepoxy.so.0 libglib-2.0.so.0 libleveldb.so.1d libstdc++.so.6 libsqlite3.so.0 libgobject-2.0.so.0
    libwebkit2gtk-4.1.so.0 libgio-2.0.so.0 libyuv.so.0 libspdlog.so.1.10 libicuuc.so.72 libgtk-3.so.0
    libflite.so.1 libgnutls.so.30 libnettle.so.8 libasound.so.2 libgdk-3.so.0)
  if(NOT CMAKE_OBJDUMP)
    return()
  endif()
  # Libraries the program links whose dependencies hold all of the above.
  pkg_get_variable(webkit_libdir webkit2gtk-4.1 libdir)
  find_library(ORVANE_WEBKIT_LIBRARY NAMES webkit2gtk-4.1 HINTS ${webkit_libdir})
  find_library(ORVANE_CURL_LIBRARY NAMES curl HINTS ${webkit_libdir})
  find_library(ORVANE_LEVELDB_LIBRARY NAMES leveldb HINTS ${webkit_libdir})
  find_library(ORVANE_SPDLOG_LIBRARY NAMES spdlog HINTS ${webkit_libdir})
  set(pending)
  foreach(root ORVANE_WEBKIT_LIBRARY ORVANE_CURL_LIBRARY ORVANE_LEVELDB_LIBRARY ORVANE_SPDLOG_LIBRARY)
    if(${root})
      file(REAL_PATH ${${root}} file)
      list(APPEND pending ${file})
    endif()
  endforeach()
  # Everything those load, by soname, each with its file.
  set(seen)
  while(pending)
    list(POP_FRONT pending file)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      continue()
    endif()
    if(headers MATCHES "SONAME +([^\n]+)")
      set(loaded_${CMAKE_MATCH_1} ${file})
    endif()
    string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
    get_filename_component(dir ${file} DIRECTORY)
    foreach(line IN LISTS needed)
      string(REGEX REPLACE "NEEDED +" "" name "${line}")
      if(NOT name IN_LIST seen AND EXISTS ${dir}/${name})
        list(APPEND seen ${name})
        list(APPEND pending ${dir}/${name})
      endif()
    endforeach()
  endwhile()
  set(files)
  set(names)
  foreach(name IN LISTS order)
    if(DEFINED loaded_${name})
      list(APPEND files ${loaded_${name}})
      list(APPEND names ${name})
    endif()
  endforeach()
  if(NOT names)
    return()
  endif()
  # Link options come before the objects and libraries, so these are the first dependencies;
  # --no-as-needed, as the program itself calls into few of them.
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed" ${files} "LINKER:--pop-state")
  # The names the program's dependencies must begin with, in this order (tests/build checks it).
  set_target_properties(${target} PROPERTIES ORVANE_FIRST_DEPENDENCIES "${names}")
endfunction()
