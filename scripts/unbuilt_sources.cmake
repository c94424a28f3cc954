# Writes to OUT, one a line, the compile command of each source of the test programs in BUILD's
# compile_commands.json that are not among BUILT (a list), with -fsyntax-only: so that clang's
# analysis (its thread-safety checks, every warning an error) still reads the tests that this
# build does not run, at a fraction of the cost of compiling them.
#   cmake -DBUILD=build/tsan -DOUT=build/tsan/unbuilt-sources.sh "-DBUILT=unit_video;..." -P scripts/unbuilt_sources.cmake
cmake_minimum_required(VERSION 3.22)
file(READ "${BUILD}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
file(WRITE "${OUT}" "")
if(count EQUAL 0)
  return()
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON directory GET "${commands}" ${i} directory)
  string(JSON command GET "${commands}" ${i} command)
  if(NOT directory MATCHES "/tests$" OR NOT command MATCHES " -o CMakeFiles/([^/ ]+)\\.dir/")
    continue()
  endif()
  set(target "${CMAKE_MATCH_1}")
  if(NOT target IN_LIST BUILT)
    file(APPEND "${OUT}" "cd ${directory} && ${command} -fsyntax-only\n")
  endif()
endforeach()
