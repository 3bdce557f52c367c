# What the test program's parts share: the fixtures' plug-in folder, and how their sources compile.
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(OIIO REQUIRED IMPORTED_TARGET OpenImageIO)
set(TESSERA_FIXTURE_DIR ${CMAKE_BINARY_DIR}/test-plugins)

# Built as the plug-ins are, without FMA contraction, so that the fast paths the sources include
# give the bits they give there.
function(tessera_test_sources target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${TESSERA_WARNINGS} -Wno-missing-field-initializers
    -ffp-contract=off)
  target_compile_definitions(${target} PRIVATE
    TESSERA_TEST_PLUGIN_DIR="${TESSERA_PLUGIN_DIR}"
    TESSERA_TEST_FIXTURE_DIR="${TESSERA_FIXTURE_DIR}"
    TESSERA_TEST_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
endfunction()
