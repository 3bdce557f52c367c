# What the test program's parts share: the fixtures' plug-in folder, and how their sources compile.
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
set(TESSERA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/test-plugins)

# Test sources compile at -O1 in every build. Their time is in compiling (GoogleTest, tables of
# cases, the Worley search instantiated for every metric and cell source: 6 minutes at -O3, 1.3 at
# -O1), not in running; the plug-ins and the runtime they test keep the build's level. The
# arithmetic is IEEE at any level (no -ffast-math anywhere), so the fast paths a suite compiles
# give it the bits they give in the plug-ins, and the examples' reference images check the
# plug-ins as built.
set(TESSERA_TEST_OPTIMIZATION -O1)

# Built as the plug-ins are, without FMA contraction, so that the fast paths the sources include
# give the bits they give there.
function(tessera_test_sources target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${TESSERA_WARNINGS} -Wno-missing-field-initializers
    -ffp-contract=off ${TESSERA_TEST_OPTIMIZATION})
  target_compile_definitions(${target} PRIVATE
    TESSERA_TEST_PLUGIN_DIR="${TESSERA_PLUGIN_DIR}"
    TESSERA_TEST_FIXTURE_DIR="${TESSERA_FIXTURE_DIR}"
    TESSERA_TEST_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endfunction()
