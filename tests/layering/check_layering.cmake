# Checks one library's include roots: each header of ALLOWED must be found from a source of that
# library, and each header of FORBIDDEN must not be. Run with
#   cmake -DCXX=<compiler> -DLIBRARY=<name> -DINCLUDES=<dir|dir|...> -DALLOWED=<h|h> -DFORBIDDEN=<h|h>
#         -DWORK=<folder> -P check_layering.cmake
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" forbidden "${FORBIDDEN}")
set(flags)
foreach(dir IN LISTS includes)
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY "${WORK}")

set(failures 0)
function(preprocess header result output)
  string(MAKE_C_IDENTIFIER "${LIBRARY}_${header}" probeName)
  set(probe "${WORK}/${probeName}.cpp")
  file(WRITE "${probe}" "#include \"${header}\"\n")
  execute_process(COMMAND "${CXX}" -std=c++20 -E ${flags} "${probe}" -o /dev/null
                  RESULT_VARIABLE code ERROR_VARIABLE errors)
  set(${result} ${code} PARENT_SCOPE)
  set(${output} "${errors}" PARENT_SCOPE)
endfunction()

foreach(header IN LISTS allowed)
  preprocess("${header}" code errors)
  if(NOT code EQUAL 0)
    message(SEND_ERROR "${LIBRARY} should reach ${header} but does not:\n${errors}")
  endif()
endforeach()
foreach(header IN LISTS forbidden)
  preprocess("${header}" code errors)
  if(code EQUAL 0)
    message(SEND_ERROR "${LIBRARY} reaches ${header}, which its layer must not include")
  elseif(NOT errors MATCHES "(${header}: No such file|'${header}' file not found)")
    message(SEND_ERROR "${LIBRARY}: ${header} failed for another reason than its absence:\n${errors}")
  endif()
endforeach()
