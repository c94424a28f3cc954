# Checks that the product's libraries keep no mutable state of their own outside the objects that
# own it: every variable with static storage that nm finds in them must be a constant (named kName,
# by the project's rule) or one of the process-wide registries listed in ALLOWLIST, each there with
# the reason it must be process-wide. Run with
#   cmake -DNM=<nm> -DARCHIVES=<a|a|...> -DALLOWLIST=<file> -P process_wide_state.cmake
string(REPLACE "|" ";" archives "${ARCHIVES}")
file(STRINGS "${ALLOWLIST}" listed REGEX "^[^#]")
set(allowed)
foreach(line IN LISTS listed)
  string(REGEX REPLACE "[ \t]+#.*$" "" name "${line}")
  string(STRIP "${name}" name)
  if(name)
    list(APPEND allowed "${name}")
  endif()
endforeach()

set(found)
foreach(archive IN LISTS archives)
  execute_process(COMMAND "${NM}" -C --defined-only "${archive}" OUTPUT_VARIABLE symbols RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "nm could not read ${archive}")
  endif()
  string(REPLACE ";" "\\;" symbols "${symbols}")
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-f]+ [bBdD] (.+)$")
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    # What the compiler, the sanitizers and Qt's meta-object compiler add, and x264.h's constant
    # tables of names.
    if(name MATCHES "^(guard variable|typeinfo|vtable|VTT|construction vtable)|__asan|__odr_asan|__sancov|__tsan|^\\.L|staticMetaObject|qt_meta|qt_incomplete|QMetaTypeInterfaceWrapper|std::__ioinit|std::__detail::__variant::__gen_vtable|^_GLOBAL_|^x264_[a-z_]+_names$")
      continue()
    endif()
    # Argument lists left out, innermost first; "(anonymous namespace)" kept.
    string(REPLACE "(anonymous namespace)" "@anonymous@" plain "${name}")
    set(previous "")
    while(NOT plain STREQUAL previous)
      set(previous "${plain}")
      string(REGEX REPLACE "\\([^()]*\\)" "@@" plain "${plain}")
    endwhile()
    string(REPLACE "@@" "()" plain "${plain}")
    string(REPLACE "@anonymous@" "(anonymous namespace)" plain "${plain}")
    # A constant by the naming rule: its last name is kSomething.
    if(plain MATCHES "(^|::)k[A-Z][A-Za-z0-9]*$")
      continue()
    endif()
    list(FIND allowed "${plain}" at)
    if(at EQUAL -1)
      get_filename_component(library "${archive}" NAME)
      list(APPEND found "${library}: ${plain}")
    endif()
  endforeach()
endforeach()

if(found)
  list(REMOVE_DUPLICATES found)
  string(REPLACE ";" "\n  " shown "${found}")
  message(FATAL_ERROR "state with static storage outside its owner (make it a member of the object that owns it, "
                      "or add it with its reason to ${ALLOWLIST}):\n  ${shown}")
endif()
