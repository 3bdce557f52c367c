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
  set_property(GLOBAL APPEND PROPERTY TESSERA_PLUGINS ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${TESSERA_INSTALL_PLUGIN_DIR})
  # The node's Args file, kept beside its source, goes to Args/ beside the plug-ins, where
  # renderer hosts look for it (in the build tree too, for tessera info and the tests).
  set(args ${CMAKE_CURRENT_SOURCE_DIR}/${name}.args)
  if(EXISTS ${args})
    configure_file(${args} ${TESSERA_PLUGIN_DIR}/Args/${name}.args COPYONLY)
    install(FILES ${args} DESTINATION ${TESSERA_INSTALL_PLUGIN_DIR}/Args)
  endif()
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
