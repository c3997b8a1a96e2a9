# One GoogleTest executable per *_test.cpp file in a folder or the folders below
# it. Test sources are named <name>_test.cpp and nothing else is: any other
# source in the folder must be named as a helper (HELPERS, relative to the
# folder), so that a misnamed test fails the configure step instead of
# dropping out unseen. A folder without tests fails it too.
# A test source names its CTest labels in a comment line such as:
#   // labels: slow concurrency
# Tests labelled "concurrency" are the ones the tsan preset runs. Tests labelled
# "timing" measure wall-clock bounds and run alone, so that a busy machine does
# not stretch what they measure.
# The name of the top folder is always a label as well.
include(GoogleTest)

function(zel_add_gtests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;HELPERS" ${ARGN})
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "test folder ${dir} does not exist")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT sources)
    message(FATAL_ERROR "test folder ${dir} holds no <name>_test.cpp")
  endif()
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${dir}/*.c" "${dir}/*.cc" "${dir}/*.cpp" "${dir}/*.cxx")
  list(TRANSFORM ARG_HELPERS PREPEND "${dir}/")
  list(REMOVE_ITEM all_sources ${sources} ${ARG_HELPERS})
  if(all_sources)
    list(JOIN all_sources "\n  " misnamed)
    message(FATAL_ERROR "test sources are named <name>_test.cpp; these are neither tests nor named helpers:\n  ${misnamed}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZEL_TEST_FOLDERS "${dir}")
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

# Every folder directly below root is covered by a zel_add_gtests call, or is
# one of the named folders that hold no GoogleTest executables (peers, fuzz
# targets, shared test code): a new or renamed folder cannot drop its tests.
function(zel_check_test_folders root)
  cmake_parse_arguments(ARG "" "" "OTHERS" ${ARGN})
  get_property(covered GLOBAL PROPERTY ZEL_TEST_FOLDERS)
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true "${root}/*")
  foreach(entry IN LISTS entries)
    get_filename_component(name "${entry}" NAME)
    if(IS_DIRECTORY "${entry}" AND NOT entry IN_LIST covered AND NOT name IN_LIST ARG_OTHERS)
      message(FATAL_ERROR "test folder ${entry} is covered by no zel_add_gtests call")
    endif()
  endforeach()
endfunction()
