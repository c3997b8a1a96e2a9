# One GoogleTest executable per *_test.cpp file in a folder or the folders below
# it. A test source names its CTest labels in a comment line such as:
#   // labels: slow concurrency
# Tests labelled "concurrency" are the ones the tsan preset runs. Tests labelled
# "timing" measure wall-clock bounds and run alone, so that a busy machine does
# not stretch what they measure.
# The name of the top folder is always a label as well.
include(GoogleTest)

function(zel_add_gtests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS sources)
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                          Threads::Threads zel_test_leak_suppressions)
    file(STRINGS "${src}" label_lines REGEX "^// labels:")
    # The folder name is always a label, so the list is never empty (an empty
    # list would swallow the next property keyword).
    get_filename_component(folder "${dir}" NAME)
    set(labels "${folder}")
    foreach(line IN LISTS label_lines)
      string(REGEX REPLACE "^// labels:[ ]*" "" line "${line}")
      string(REPLACE " " ";" line "${line}")
      list(APPEND labels ${line})
    endforeach()
    set(timeout 120)
    if("slow" IN_LIST labels)
      set(timeout 600)
    endif()
    set(run_serial FALSE)
    if("timing" IN_LIST labels)
      set(run_serial TRUE)
    endif()
    # gtest_discover_tests flattens a list given as a property value into
    # property keywords, so labels travel as one ("device-interface:slow:concurrency";
    # ctest -L and -LE take regular expressions, so -L concurrency still selects)
    # and ENVIRONMENT carries a single variable.
    list(JOIN labels ":" labels)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} RUN_SERIAL ${run_serial}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
