# Reads the dynamic symbol table of the built library and expects exactly the
# fourteen entry points among the symbols it defines.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${table}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
  string(REGEX REPLACE "@.*$" "" name "${name}")
  # The linker's own version node is not a symbol of the library.
  if(NOT name STREQUAL "" AND NOT line MATCHES " A ")
    list(APPEND names ${name})
  endif()
endforeach()
list(SORT names)
set(expected OutputClose OutputComplete OutputCompleteThree OutputFlush OutputFlushThree OutputFormFeed
  OutputFormFeedThree OutputInit OutputInitPart OutputInitTwo OutputOpen OutputProduce OutputProduceThree
  OutputProduceTwo)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${names}")
endif()
message(STATUS "exports: ${names}")
