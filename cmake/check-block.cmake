# Refuses, on every host build, a block that would build here and break on another platform:
# - static initialisers: a Windows MEX file is linked without start-up code (as the platform's own
#   compiler links one), so nothing would ever run them and the block would start from unset data;
# - a call that is not libmx's or libmex's, not the frame's own and not among the C runtime functions
#   that the block's line in its list (blocks/blocks.list, or LIST) names for this host build: the
#   Windows import library holds the listed functions of every block together, and Linux resolves
#   anything from libc, so either would take it silently, and tools/check-deliverables would refuse
#   the file only later.
#   cmake -DOBJDUMP=... -DNM=... -DUNDERSCORE=ON|OFF -DBLOCK=name -DWIDTH=64
#         -DFRAME_CALLS="a;b" -DMATH="cos;sin" [-DLIST=examples/blocks/blocks.list] -DOBJECTS="a.o;b.o"
#         -P check-block.cmake
cmake_policy(VERSION 3.25)
if(NOT LIST)
  set(LIST blocks/blocks.list)
endif()

foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${OBJDUMP}" -h "${object}" OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the sections of ${object}")
  endif()
  string(REGEX MATCHALL "[ \t](\\.init_array[^ \t]*|\\.preinit_array|\\.ctors[^ \t]*|\\.CRT\\$XC[^ \t]*)[ \t]+([0-9a-fA-F]+)"
    found "${sections}")
  foreach(entry IN LISTS found)
    string(REGEX MATCH "(\\.[^ \t]+)[ \t]+([0-9a-fA-F]+)" parts "${entry}")
    set(section "${CMAKE_MATCH_1}")
    set(size "${CMAKE_MATCH_2}")
    if(NOT size MATCHES "^0+$")
      message(FATAL_ERROR "block ${BLOCK}: ${object} has static initialisers (section ${section}), which a "
        "Windows MEX file never runs: it has no start-up code. Initialise in the callbacks instead.")
    endif()
  endforeach()

  execute_process(COMMAND "${NM}" -u -P "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the symbols of ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  set(unlisted)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t].*$" "" symbol "${line}")
    # The decorations of the format: glibc's symbol versions, Windows' import thunks and, for 32-bit
    # Windows, the leading underscore of every C name.
    string(REGEX REPLACE "@.*$" "" symbol "${symbol}")
    string(REGEX REPLACE "^__imp_" "" symbol "${symbol}")
    if(UNDERSCORE AND symbol MATCHES "^_")
      string(SUBSTRING "${symbol}" 1 -1 symbol) # one only: REGEX REPLACE "^_" would take every one
    endif()
    if(symbol STREQUAL "_GLOBAL_OFFSET_TABLE_" OR symbol MATCHES "^(mx|mex)[A-Z]")
      continue()
    endif()
    if(NOT symbol IN_LIST FRAME_CALLS AND NOT symbol IN_LIST MATH)
      list(APPEND unlisted "${symbol}")
    endif()
  endforeach()
  if(unlisted)
    list(JOIN unlisted ", " unlisted)
    list(JOIN MATH "," named)
    message(FATAL_ERROR "block ${BLOCK} calls ${unlisted}, which its line in ${LIST} does not name "
      "for the ${WIDTH}-bit host build (it names \"${WIDTH}:${named}\"). Name there every C runtime function "
      "the block calls, as in 64:cos,sin,pow; the Windows file may import those alone.")
  endif()
endforeach()
