# Helpers shared by every module's CMakeLists.txt.
#
# tev_library(NAME [DEPS lib...])
#   One static library per module directory, made of every *.cc in it that is not a test
#   (*_test.cc), a benchmark (*_bench.cc) or a program's main (*_main.cc). A directory with
#   no sources yet gives an INTERFACE library so that dependents still link.
# tev_tests(NAME [DEPS lib...])
#   One GoogleTest program NAME_tests from the directory's *_test.cc files (and tests/*.cc),
#   registered with CTest; the test's working directory is the build's bin/ directory.
function(tev_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_main)\\.cc$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

function(tev_tests name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(tests)
    add_executable(${name}_tests ${tests})
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${name} ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name}_tests PRIVATE TEV_BIN_DIR="${TEV_BIN_DIR}"
                               TEV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${name}_tests WORKING_DIRECTORY ${TEV_BIN_DIR} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
