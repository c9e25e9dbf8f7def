# Helpers that keep each subsystem its own library target. Sources are
# collected by pattern so that a new unit needs no edit here.

set(KESTRO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# kestro_library(<target> PATTERNS <glob>... [EXCLUDE <regex>] [DEPS <target>...] [LIBS <lib>...])
function(kestro_library target)
  cmake_parse_arguments(K "" "EXCLUDE" "PATTERNS;DEPS;LIBS" ${ARGN})
  set(sources)
  foreach(p IN LISTS K_PATTERNS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${p}")
    list(APPEND sources ${found})
  endforeach()
  if(K_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${K_EXCLUDE}")
  endif()
  list(SORT sources)
  if(NOT sources)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp")
    file(WRITE "${stub}" "// ${target} has no units yet.\n")
    set(sources "${stub}")
  endif()
  add_library(${target} STATIC ${sources})
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
  target_include_directories(${target} PUBLIC ${KESTRO_INCLUDE_DIRS})
  target_link_libraries(${target} PUBLIC ${K_DEPS} ${K_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KESTRO_CORE_LIBRARIES ${target})
endfunction()

# kestro_test(<target> DIR <dir under Tests> DEPS <target>... [LABELS <label>...])
function(kestro_test target)
  cmake_parse_arguments(K "" "DIR" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${K_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  list(SORT sources)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KESTRO_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Fixtures"
    KESTRO_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # The labels are set by a file of our own that ctest reads after the
  # discovered tests: passed through gtest_discover_tests' PROPERTIES, a list
  # of labels is split apart and only its first label would stick.
  gtest_discover_tests(${target}
    TEST_LIST ${target}_TESTS
    DISCOVERY_TIMEOUT 60)
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${K_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
