set(TESSERA_FRAMEWORK_TARGET tessera_framework)
set(TESSERA_PLUGIN_MAP ${PROJECT_SOURCE_DIR}/cmake/plugin.map)
include(${CMAKE_CURRENT_LIST_DIR}/TesseraPlugin.cmake)

# tessera_add_plugin(NAME source... [OUTPUT_DIR dir]): a plug-in of the pack built by the one
# recipe (cmake/TesseraPlugin.cmake). Into the plug-in folder (the default), it is a node: with
# its Args file, installed, and listed for the tests; elsewhere (the tests' fixtures), a bare
# plug-in.
function(tessera_add_plugin name)
  cmake_parse_arguments(PLUGIN "" "OUTPUT_DIR" "" ${ARGN})
  if(NOT PLUGIN_OUTPUT_DIR)
    set(PLUGIN_OUTPUT_DIR ${TESSERA_PLUGIN_DIR})
  endif()
  if(NOT PLUGIN_OUTPUT_DIR STREQUAL TESSERA_PLUGIN_DIR)
    add_library(${name} MODULE ${PLUGIN_UNPARSED_ARGUMENTS})
    tessera_plugin_recipe(${name} ${PLUGIN_OUTPUT_DIR})
    return()
  endif()
  tessera_add_pattern(${name} ${PLUGIN_UNPARSED_ARGUMENTS} OUTPUT_DIR ${PLUGIN_OUTPUT_DIR})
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
