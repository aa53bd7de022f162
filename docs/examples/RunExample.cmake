# RunExample.cmake - runs one example in an empty folder of its own, so that no file of an
# earlier run changes what it finds. cmake -DPROGRAM=<program> [-DSCRIPT=<file>]
# [-DARGUMENT=<argument>] -DFOLDER=<folder> -P RunExample.cmake
file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
set(command ${PROGRAM})
foreach(argument IN ITEMS SCRIPT ARGUMENT)
  if(DEFINED ${argument})
    list(APPEND command ${${argument}})
  endif()
endforeach()
execute_process(COMMAND ${command} WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${SCRIPT} ended with ${result}")
endif()
