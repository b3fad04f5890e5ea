# halvane_ship(TARGET...): the program as it is shipped, without its debug sections (Wine maps them
# with the image: tens of megabytes of private memory). After each link the debug information goes to
# build/debug/NAME.debug, which the program names in its .gnu_debuglink section for a debugger.
set(HALVANE_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
file(MAKE_DIRECTORY ${HALVANE_DEBUG_DIR})

function(halvane_ship)
  foreach(target ${ARGN})
    set(debug ${HALVANE_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
      COMMAND ${CMAKE_STRIP} --strip-debug $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} $<TARGET_FILE:${target}>
      VERBATIM)
  endforeach()
endfunction()
