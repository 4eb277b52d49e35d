# The tree's folders import one way.
#  - The library (src/): each folder includes only its own headers and those
#    of the folders before it in
#        core -> encode/kernels -> encode -> output -> setup -> api
#    (the line kernels below the rest of encode), and of the public headers
#    only inkband.h, inkband.hpp and configurations.hpp.  The encoders know
#    nothing of the context: no file of encode (kernels included) includes
#    core/job_context.h; they take the line value types of core/line_state.h.
#  - The public headers (include/inkband/) include public headers only.
#  - The other libraries (imaging/, decoder/) and the programs' shared
#    library (tools/common/) include public headers and their own folder.
#  - The programs (tools/cli, tools/cups, tools/printer-app) include public
#    headers, their own folder and tools/common; never the library's
#    insides, another library's insides or another program.
# Tests, benchmarks and fuzzers may reach inside anything.
# Run as: cmake -DSOURCE_DIR=<the project's root> -P check_layers.cmake
set(layers core encode/kernels encode output setup api)
set(library_public inkband/inkband.h inkband/inkband.hpp inkband/configurations.hpp)
set(faults "")
set(count 0)

# The includes of a file, in quotes.
function(quoted_includes file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    list(APPEND names "${included}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The library's layer of a path below src/ (the longest matching folder).
function(layer_of path out)
  set(found -1)
  set(best 0)
  set(index 0)
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}/" length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL "${layer}/" AND length GREATER best)
      set(found ${index})
      set(best ${length})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The library.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source IN LISTS sources)
  math(EXPR count "${count} + 1")
  layer_of("${source}" own)
  if(own LESS 0)
    string(APPEND faults "  src/${source}: lies in no folder of the library\n")
    continue()
  endif()
  list(GET layers ${own} own_name)
  quoted_includes(${SOURCE_DIR}/src/${source} includes)
  foreach(included IN LISTS includes)
    if(included MATCHES "^inkband/")
      list(FIND library_public "${included}" public)
      if(public LESS 0)
        string(APPEND faults "  src/${source}: includes ${included}, a header of another library\n")
      endif()
      continue()
    endif()
    layer_of("${included}" theirs)
    if(theirs LESS 0)
      string(APPEND faults "  src/${source}: \"${included}\" names no folder of the library\n")
    elseif(theirs GREATER own)
      string(APPEND faults "  src/${source}: includes ${included}, from a folder above ${own_name}\n")
    elseif(included STREQUAL "core/job_context.h" AND source MATCHES "^encode/")
      string(APPEND faults "  src/${source}: includes core/job_context.h, but encode knows nothing of the context\n")
    endif()
  endforeach()
endforeach()

# check_folder(folder [extra folders...]): the files of `folder` include
# public headers, files of their own folder and of the extra folders only.
function(check_folder folder)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.hpp
    ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
  set(local_faults "")
  set(local_count 0)
  foreach(file IN LISTS files)
    math(EXPR local_count "${local_count} + 1")
    get_filename_component(own_dir ${file} DIRECTORY)
    quoted_includes(${SOURCE_DIR}/${file} includes)
    foreach(included IN LISTS includes)
      if(included MATCHES "^inkband/")
        if(NOT EXISTS ${SOURCE_DIR}/include/${included})
          string(APPEND local_faults "  ${file}: ${included} is no public header\n")
        endif()
        continue()
      endif()
      if(folder STREQUAL "include")
        string(APPEND local_faults "  ${file}: a public header includes \"${included}\"\n")
        continue()
      endif()
      if(included MATCHES "/")
        string(APPEND local_faults "  ${file}: \"${included}\" reaches into another folder\n")
        continue()
      endif()
      set(where "")
      foreach(dir ${own_dir} ${ARGN})
        if(EXISTS ${SOURCE_DIR}/${dir}/${included})
          set(where ${dir})
          break()
        endif()
      endforeach()
      if(NOT where)
        string(APPEND local_faults "  ${file}: \"${included}\" is in neither its folder nor ${ARGN}\n")
      endif()
    endforeach()
  endforeach()
  set(faults "${faults}${local_faults}" PARENT_SCOPE)
  math(EXPR total "${count} + ${local_count}")
  set(count ${total} PARENT_SCOPE)
endfunction()

check_folder(include)
check_folder(imaging)
check_folder(decoder)
check_folder(tools/common)
foreach(program cli cups printer-app)
  check_folder(tools/${program} tools/common)
endforeach()

if(faults)
  message(FATAL_ERROR "includes against the folder order:\n${faults}")
endif()
message(STATUS "${count} files of the library, its public headers, the other libraries and the programs include one way")
