# GoogleTest built by the cross compiler, and one CTest entry per test program.
set(GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(t gtest gtest_main gmock gmock_main)
  if(TARGET ${t})
    target_compile_options(${t} PRIVATE -w)
  endif()
endforeach()

# Seconds one test program may run: a bound for a hang only. Shared machines run the suite at load 40
# on 8 cores, where a program takes ten times as long as on a quiet one. (Not a cache entry: a build
# folder keeps no older, shorter value.)
set(HALVANE_TEST_TIMEOUT 600)

# halvane_test_command(OUT TARGET PORTS OWN_PREFIX): the command line CTest runs for a test program.
# Every program goes through scripts/run-test.sh, which passes a run only when the program finished and
# reported (a Wine program can leave with 0 when its server goes away); each PORTS entry wraps it in
# scripts/with-simmodem.sh, and OWN_PREFIX wraps all of it in scripts/own-prefix.sh.
function(halvane_test_command out target ports own_prefix)
  set(command)
  if(own_prefix)
    list(APPEND command bash ${CMAKE_SOURCE_DIR}/scripts/own-prefix.sh)
  endif()
  foreach(port ${ports})
    separate_arguments(port_args UNIX_COMMAND "${port}")
    list(APPEND command bash ${CMAKE_SOURCE_DIR}/scripts/with-simmodem.sh ${port_args} --)
  endforeach()
  list(APPEND command bash ${CMAKE_SOURCE_DIR}/scripts/run-test.sh
       ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}> --gtest_color=no)
  set(${out} ${command} PARENT_SCOPE)
endfunction()

# halvane_add_test(NAME SOURCES ... LIBS ... [TIMEOUT s] [PORTS "VAR key=value ..." ...]
#                  [OWN_PREFIX] [LOCKS name ...])
# One process per component keeps the suite fast under Wine. NAME is both the test and the target that
# builds all it runs (scripts/test.sh NAME): the programs and tools it starts are its dependencies.
# Each PORTS entry runs the program inside scripts/with-simmodem.sh: a real Wine COM port answered by
# the simulated modem (with the entry's settings), its name handed over in the environment variable
# VAR. OWN_PREFIX runs the program in a copy of the prefix with a Wine server of its own: what it
# holds there (the tray program's mutex and pipe, a service, its broadcasts) no other program sees.
# LOCKS names what the program still shares with others (a fixed loopback port, a file outside the
# prefix); programs that share a name never run at the same time.
function(halvane_add_test name)
  cmake_parse_arguments(T "OWN_PREFIX" "TIMEOUT" "SOURCES;LIBS;PORTS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} halvane_testsupport gmock gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${name})
  # Each program has its own folder: the library keeps QTK.ini and its log beside its module.
  halvane_test_command(command ${name} "${T_PORTS}" "${T_OWN_PREFIX}")
  add_test(NAME ${name} COMMAND ${command})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${HALVANE_TEST_TIMEOUT})
  endif()
  # The bench outlives the program however long it may run; it is ended with the program all the same.
  if(T_PORTS)
    add_dependencies(${name} simmodem)
    set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${name})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "HALVANE_SIMMODEM_EXE=$<TARGET_FILE:simmodem>" "HALVANE_BUILD=${CMAKE_BINARY_DIR}"
      "HALVANE_SIMMODEM_LIFETIME=${T_TIMEOUT}")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  # Wine has no USB: without a tree the library finds no hub and will not start. Wine reaches the
  # source tree through drive Z:.
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
               "HALVANE_DEVICE_SCENARIO=Z:${CMAKE_SOURCE_DIR}/tests/support/EmptyBus.ini")
endfunction()

# halvane_add_tray_test(NAME ... as halvane_add_test): a test program that runs the real Halvane.exe
# from the build, in a prefix of its own; it knows the program's folder and the tools' folder as Wine
# paths (HALVANE_PROGRAM_DIR, HALVANE_TOOLS_DIR).
function(halvane_add_tray_test name)
  halvane_add_test(${name} ${ARGN} OWN_PREFIX)
  target_compile_definitions(${name} PRIVATE HALVANE_PROGRAM_DIR="Z:${CMAKE_BINARY_DIR}/halvane"
                                             HALVANE_TOOLS_DIR="Z:${CMAKE_BINARY_DIR}/tools")
  add_dependencies(${name} Halvane)
endfunction()
