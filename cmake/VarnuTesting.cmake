# varnu_add_test(NAME SOURCES... LIBS ... [LABELS ...] [RESOURCE_LOCK name]): a GoogleTest
# program registered with CTest. Tests that share a fixed resource (the testing service port) name
# the same lock, so that `ctest -j` never runs them at once. Programs that open windows share one X
# server, where one's new window takes the focus another's popup menu or modal dialog needs: they
# all name the lock varnu_display.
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

# The first Python that can import mutagen (Debian's python3-mutagen), for the tests that read stem
# files with an MP4 parser of their own; empty when there is none. /usr/bin/python3 comes first: a
# python3 earlier on PATH may be a private one without it.
function(varnu_find_mutagen_python out_var)
  if(NOT DEFINED VARNU_MUTAGEN_PYTHON_FOUND)
    find_program(VARNU_PATH_PYTHON3 python3)
    set(found "")
    foreach(candidate /usr/bin/python3 ${VARNU_PATH_PYTHON3})
      if(EXISTS ${candidate})
        execute_process(COMMAND ${candidate} -c "import mutagen.mp4" RESULT_VARIABLE mutagen_missing
                        OUTPUT_QUIET ERROR_QUIET)
        if(mutagen_missing EQUAL 0)
          set(found ${candidate})
          break()
        endif()
      endif()
    endforeach()
    if(NOT found)
      message(WARNING "No python3 with mutagen (python3-mutagen): the stem-file structure tests will fail")
    endif()
    set(VARNU_MUTAGEN_PYTHON_FOUND "${found}" CACHE INTERNAL "python3 with mutagen")
  endif()
  set(${out_var} "${VARNU_MUTAGEN_PYTHON_FOUND}" PARENT_SCOPE)
endfunction()
