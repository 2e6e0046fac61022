# varnu_add_test(NAME SOURCES... LIBS ... [LABELS ...] [RESOURCE_LOCK name]): a GoogleTest
# program registered with CTest. Tests that share a fixed resource (the testing service port) name
# the same lock, so that `ctest -j` never runs them at once.
function(varnu_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  varnu_warnings(${name})
  set(properties LABELS "${ARG_LABELS}")
  if(ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${properties})
endfunction()
