# A program cannot include a private header of the library: a source that
# does, compiled with the usage requirements tarnbuild gets from its
# libraries, must fail with the library's own complaint
# (tarnlink/private_header.hpp). The test builds the object library, which
# the ordinary build leaves out.
add_library(tarn_private_header_check OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/private_header_check.cpp)
target_link_libraries(tarn_private_header_check PRIVATE tarnbuild_run tarn_cli)
add_test(NAME program_cannot_include_private_header
  COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target tarn_private_header_check)
set_tests_properties(program_cannot_include_private_header PROPERTIES
  PASS_REGULAR_EXPRESSION "a private header of tarnlink")
