# Refuses a Windows block whose objects carry static initialisers: the file has no start-up code
# (it is linked as the platform's own compiler links a MEX file), so nothing would ever run them and
# the block would start from unset data without a word.
#   cmake -DOBJDUMP=... -DBLOCK=name -DOBJECTS="a.obj;b.obj" -P check-static-init.cmake
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${OBJDUMP}" -h "${object}" OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the sections of ${object}")
  endif()
  string(REGEX MATCHALL "[ \t](\\.ctors[^ \t]*|\\.CRT\\$XC[^ \t]*)[ \t]+([0-9a-fA-F]+)" found "${sections}")
  foreach(entry IN LISTS found)
    string(REGEX MATCH "(\\.[^ \t]+)[ \t]+([0-9a-fA-F]+)" parts "${entry}")
    set(section "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    if(NOT size MATCHES "^0+$")
      message(FATAL_ERROR "block ${BLOCK}: ${object} has static initialisers (section ${section}), which a "
        "Windows MEX file never runs: it has no start-up code. Initialise in the callbacks instead.")
    endif()
  endforeach()
endforeach()
