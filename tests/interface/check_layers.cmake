# The library's folders import one way: each folder includes only its own
# headers and those of the folders before it in
#   core -> kernels -> encode -> output -> setup -> api
# (core: job context, heap layer, call-order machine; kernels: the line
# kernels of encode/kernels/, below the rest of encode; api: the entry
# points).
# The encoders know nothing of the context: no file of kernels or encode
# includes core/job_context.h (they take the line value types of
# core/line_state.h).
# Run as: cmake -DSOURCE_DIR=<src> -P check_layers.cmake
set(layers core kernels encode output setup api)
set(contextFree kernels encode)

# The layer of a path under src/: its folder, or kernels for encode/kernels/.
function(layer_of path out)
  if(path MATCHES "^encode/kernels/")
    set(${out} kernels PARENT_SCOPE)
  else()
    string(REGEX MATCH "^[a-z_]+" folder "${path}")
    set(${out} "${folder}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(faults "")
foreach(source IN LISTS sources)
  layer_of("${source}" folder)
  list(FIND layers "${folder}" own)
  if(own LESS 0)
    continue()
  endif()
  list(FIND contextFree "${folder}" free)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
    if(included MATCHES "^inkband/")
      continue()
    endif()
    set(target "")
    if(included MATCHES "/")
      layer_of("${included}" target)
    endif()
    list(FIND layers "${target}" theirs)
    if(theirs LESS 0)
      string(APPEND faults "  ${source}: \"${included}\" names no folder of the library\n")
    elseif(theirs GREATER own)
      string(APPEND faults "  ${source}: includes ${included}, from a folder above ${folder}\n")
    elseif(included STREQUAL "core/job_context.h" AND free GREATER -1)
      string(APPEND faults "  ${source}: includes core/job_context.h, but ${folder} knows nothing of the context\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes against the folder order (${layers}):\n${faults}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of src/ include one way")
