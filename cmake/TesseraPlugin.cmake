# How a Tessera node plug-in is built: the one recipe of the pack's own nodes and of a studio's
# nodes built against an installed Tessera (TesseraConfig.cmake includes this file). It needs
#   TESSERA_FRAMEWORK_TARGET  the framework headers' target (tessera_framework, tessera::framework)
#   TESSERA_PLUGIN_MAP        the version script that exports only the two entry points
#   TESSERA_WARNINGS          the warnings, errors in the nodes' code

# tessera_plugin_recipe(TARGET DIR): TARGET, a module, built as a pattern plug-in into DIR. It
# exports only its two entry points (the version script hides everything else, template
# instances included) and depends on the C++ standard library and libm alone. No fused
# multiply-add: results are the same on every processor a farm mixes. No plug-in reads errno, so
# square roots need not set it: they become single instructions that the compiler can run on
# several values at once, with the same correctly rounded results.
function(tessera_plugin_recipe target dir)
  target_link_libraries(${target} PRIVATE ${TESSERA_FRAMEWORK_TARGET})
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_compile_options(${target} PRIVATE ${TESSERA_WARNINGS} -ffp-contract=off -fno-math-errno)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${TESSERA_PLUGIN_MAP})
  target_link_options(${target} PRIVATE -Wl,--version-script=${TESSERA_PLUGIN_MAP} -Wl,--as-needed)
endfunction()

# tessera_add_args_file(NAME DIR source...): DIR/Args/NAME.args, the node's parameter panel for
# renderer hosts, written from the node's own declaration: its sources compiled once more as a
# program that writes the file (TESSERA_ARGS_WRITER turns the plug-in's entry points into main).
# The program never makes the node, so the host functions the plug-in would call are left
# unresolved. Compile definitions of the plug-in's (TESSERA_FRACTALIZED) are passed on.
function(tessera_add_args_file name dir)
  add_executable(${name}_args ${ARGN})
  target_compile_definitions(${name}_args PRIVATE TESSERA_ARGS_WRITER
    $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
  target_link_libraries(${name}_args PRIVATE ${TESSERA_FRAMEWORK_TARGET})
  target_compile_features(${name}_args PRIVATE cxx_std_17)
  target_compile_options(${name}_args PRIVATE ${TESSERA_WARNINGS})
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

# tessera_add_pattern(NAME source... [FRACTALIZED] [OUTPUT_DIR dir]): the node plug-in NAME.so
# and its Args file, in OUTPUT_DIR (default ${CMAKE_BINARY_DIR}/plugins) and OUTPUT_DIR/Args.
# FRACTALIZED also builds NAMEFractalizer.so from the same sources, compiled with
# TESSERA_FRACTALIZED: a source whose plug-in line is TESSERA_GENERATOR_PLUGINS (fractal/
# fractalized.h) then makes the generator's fractalized node. The targets made are returned in
# the variable TESSERA_PATTERN_TARGETS.
function(tessera_add_pattern name)
  cmake_parse_arguments(PATTERN "FRACTALIZED" "OUTPUT_DIR" "" ${ARGN})
  if(NOT PATTERN_OUTPUT_DIR)
    set(PATTERN_OUTPUT_DIR ${CMAKE_BINARY_DIR}/plugins)
  endif()
  set(targets ${name})
  add_library(${name} MODULE ${PATTERN_UNPARSED_ARGUMENTS})
  if(PATTERN_FRACTALIZED)
    list(APPEND targets ${name}Fractalizer)
    add_library(${name}Fractalizer MODULE ${PATTERN_UNPARSED_ARGUMENTS})
    target_compile_definitions(${name}Fractalizer PRIVATE TESSERA_FRACTALIZED)
  endif()
  foreach(target ${targets})
    tessera_plugin_recipe(${target} ${PATTERN_OUTPUT_DIR})
    tessera_add_args_file(${target} ${PATTERN_OUTPUT_DIR} ${PATTERN_UNPARSED_ARGUMENTS})
  endforeach()
  set(TESSERA_PATTERN_TARGETS ${targets} PARENT_SCOPE)
endfunction()
