# tessera_add_args_file(NAME DIR source...): DIR/Args/NAME.args, the node's parameter panel for
# renderer hosts, written from the node's own declaration: its sources compiled once more as a
# program that prints the file (TESSERA_ARGS_WRITER turns the plug-in's entry points into main).
# The program never makes the node, so the host functions the plug-in would call are left
# unresolved.
function(tessera_add_args_file name dir)
  add_executable(${name}_args ${ARGN})
  target_compile_definitions(${name}_args PRIVATE TESSERA_ARGS_WRITER)
  target_link_libraries(${name}_args PRIVATE tessera_framework)
  target_link_options(${name}_args PRIVATE -Wl,--unresolved-symbols=ignore-all)
  set_target_properties(${name}_args PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_command(OUTPUT ${dir}/Args/${name}.args
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/Args
    COMMAND ${name}_args ${dir}/Args/${name}.args
    DEPENDS ${name}_args
    COMMENT "Writing Args/${name}.args" VERBATIM)
  add_custom_target(${name}_args_file ALL DEPENDS ${dir}/Args/${name}.args)
  add_dependencies(${name} ${name}_args_file)
endfunction()

# tessera_add_plugin(NAME source...): the pattern plug-in NAME.so. It exports only its two entry
# points (the version script hides everything else, template instances included) and depends
# on the C++ standard library and libm alone.
function(tessera_add_plugin name)
  cmake_parse_arguments(PLUGIN "" "OUTPUT_DIR" "" ${ARGN})
  if(NOT PLUGIN_OUTPUT_DIR)
    set(PLUGIN_OUTPUT_DIR ${TESSERA_PLUGIN_DIR})
  endif()
  add_library(${name} MODULE ${PLUGIN_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tessera_framework)
  # No fused multiply-add: results are the same on every processor the farm mixes. No plug-in
  # reads errno, so square roots need not set it: they become single instructions that the
  # compiler can run on several values at once, with the same correctly rounded results.
  target_compile_options(${name} PRIVATE ${TESSERA_WARNINGS} -ffp-contract=off -fno-math-errno)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${PLUGIN_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/plugin.map)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/plugin.map -Wl,--as-needed)
  if(NOT PLUGIN_OUTPUT_DIR STREQUAL TESSERA_PLUGIN_DIR)
    return()
  endif()
  tessera_add_args_file(${name} ${PLUGIN_OUTPUT_DIR} ${PLUGIN_UNPARSED_ARGUMENTS})
  set_property(GLOBAL APPEND PROPERTY TESSERA_PLUGINS ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${TESSERA_INSTALL_PLUGIN_DIR})
  # The node's Args file goes to Args/ beside the plug-ins, where renderer hosts look for it (in
  # the build tree too, for tessera info and the tests).
  install(FILES ${TESSERA_PLUGIN_DIR}/Args/${name}.args
    DESTINATION ${TESSERA_INSTALL_PLUGIN_DIR}/Args)
endfunction()

# tessera_add_node(NAME SOURCES source... [LINK library...] [TESTS suite.cpp...]): the one place
# a node is registered, in its family's folder. It builds the plug-in NAME.so from its sources,
# linked with the libraries it names, and adds its suites (files beside it) to the test program,
# which links the same libraries. Examples need no registration: every examples/*.rib is
# rendered by `make demo`, checked against tests/reference/ and swatched.
function(tessera_add_node name)
  cmake_parse_arguments(NODE "" "" "SOURCES;LINK;TESTS" ${ARGN})
  tessera_add_plugin(${name} ${NODE_SOURCES})
  if(NODE_LINK)
    target_link_libraries(${name} PRIVATE ${NODE_LINK})
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSERA_NODE_LIBRARIES ${NODE_LINK})
  foreach(suite ${NODE_TESTS})
    set_property(GLOBAL APPEND PROPERTY TESSERA_NODE_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${suite})
  endforeach()
endfunction()
