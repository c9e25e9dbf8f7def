# Helpers that keep each subsystem its own library target.
#
# One folder is one target: a folder's CMakeLists.txt declares exactly one
# target with kestro_library (or one test program with kestro_test), and the
# target owns every source in that folder and in its subfolders, except
# subfolders that have a CMakeLists.txt of their own (those are targets of
# their own). Includes are spelled from Src ("RTL/...", "Core/Utils/..."); which
# target may include which is checked by scripts/check-layering.py (the
# `layering` test) against the DEPS declared here.

set(KESTRO_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wsuggest-override
                    -Wcast-qual -Wpedantic)
option(KESTRO_WERROR "Treat warnings in our code as errors" OFF)
if(KESTRO_WERROR)
  list(APPEND KESTRO_WARNINGS -Werror)
endif()

# kestro_owned_files(<out-var> <dir> <glob>...): the files matching the globs
# under <dir>, without those under a subfolder that has its own CMakeLists.txt.
function(kestro_owned_files out dir)
  set(found)
  foreach(g IN LISTS ARGN)
    file(GLOB_RECURSE f CONFIGURE_DEPENDS "${dir}/${g}")
    list(APPEND found ${f})
  endforeach()
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  foreach(n IN LISTS nested)
    get_filename_component(nd "${n}" DIRECTORY)
    list(FILTER found EXCLUDE REGEX "^${nd}/")
  endforeach()
  list(SORT found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kestro_library(<target> [DEPS <target>...] [LIBS <lib>...])
# A folder without sources (only headers) makes an INTERFACE target.
function(kestro_library target)
  cmake_parse_arguments(K "" "" "DEPS;LIBS" ${ARGN})
  if(K_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kestro_library(${target}): unknown arguments ${K_UNPARSED_ARGUMENTS}")
  endif()
  kestro_owned_files(sources "${CMAKE_CURRENT_SOURCE_DIR}" "*.cpp")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
    target_include_directories(${target} PUBLIC ${KestroCore_SOURCE_DIR}/Src)
    target_link_libraries(${target} PUBLIC ${K_DEPS} ${K_LIBS} Threads::Threads)
    set_property(GLOBAL APPEND PROPERTY KESTRO_CORE_LIBRARIES ${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${KestroCore_SOURCE_DIR}/Src)
    target_link_libraries(${target} INTERFACE ${K_DEPS} ${K_LIBS})
  endif()
endfunction()

# kestro_add_target_folders(<dir> [<skip>...]): adds every folder under <dir> that has a
# CMakeLists.txt, so that a new folder with its CMakeLists.txt needs no edit
# elsewhere. <skip> folders (relative to <dir>) are left out.
function(kestro_add_target_folders dir)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d "${l}" DIRECTORY)
    file(RELATIVE_PATH rel "${dir}" "${d}")
    set(skip FALSE)
    foreach(s IN LISTS ARGN)
      if(rel STREQUAL s OR rel MATCHES "^${s}/")
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      add_subdirectory("${d}")
    endif()
  endforeach()
endfunction()

# kestro_test(<target> DEPS <target>... [LABELS <label>...])
# The test program of the folder it is declared in: every .cpp of that folder
# (and of subfolders without their own CMakeLists.txt).
function(kestro_test target)
  cmake_parse_arguments(K "" "" "DEPS;LABELS" ${ARGN})
  kestro_owned_files(sources "${CMAKE_CURRENT_SOURCE_DIR}" "*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
  target_include_directories(${target} PRIVATE ${KestroCore_SOURCE_DIR}/Src ${KestroCore_SOURCE_DIR}/Tests)
  target_link_libraries(${target} PRIVATE ${K_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    KESTRO_FIXTURES_DIR="${KestroCore_SOURCE_DIR}/Tests/Fixtures"
    KESTRO_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # The labels are set by a file of our own that ctest reads after the
  # discovered tests: passed through gtest_discover_tests' PROPERTIES, a list
  # of labels is split apart and only its first label would stick.
  gtest_discover_tests(${target}
    TEST_LIST ${target}_TESTS
    DISCOVERY_TIMEOUT 60)
  # Programs of threaded code are also built and run under ThreadSanitizer;
  # the target KestroThreadedTests (Tests/CMakeLists.txt) builds just them.
  if("threads" IN_LIST K_LABELS)
    set_property(GLOBAL APPEND PROPERTY KESTRO_THREADED_TESTS ${target})
  endif()
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${K_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# kestro_plugin(<target> [DEPS <target>...] [LIBS <lib>...])
# A plug-in package: a shared object that the package loader binds at run
# time by file name. It links the shared library Kestro.Core (never the
# static subsystem libraries, so it shares the host's one copy of every
# registry); DEPS name the subsystem targets whose public headers it
# includes, for the layering check. Built beside the library.
function(kestro_plugin target)
  cmake_parse_arguments(K "" "" "DEPS;LIBS" ${ARGN})
  kestro_owned_files(sources "${CMAKE_CURRENT_SOURCE_DIR}" "*.cpp")
  add_library(${target} SHARED ${sources})
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
  target_include_directories(${target} PUBLIC ${KestroCore_SOURCE_DIR}/Src)
  foreach(d IN LISTS K_DEPS)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${d},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${target} PRIVATE Kestro.Core ${K_LIBS} Threads::Threads)
  # Beside libKestro.Core.so, found there through the plug-in's run path.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${target}" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Src"
                                             INSTALL_RPATH "$ORIGIN")
endfunction()
