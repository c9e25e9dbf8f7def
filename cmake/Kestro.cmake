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
# GCC 12 reports impossible sizes inside libstdc++'s own string code when it
# inlines it at -O2 and above (-Wrestrict, -Wstringop-overflow), and, with
# the deeper inlining of -O3 and -Os, impossible offsets in the
# __builtin_memcpy and __builtin_memset of its string and vector code
# (-Warray-bounds): false positives in the standard headers, not in ours.
# -Warray-bounds stays on where it gives none (-O2, the builds with
# sanitizers). Later GCCs no longer do.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND KESTRO_WARNINGS -Wno-restrict -Wno-stringop-overflow
       $<$<CONFIG:Release,MinSizeRel>:-Wno-array-bounds>)
endif()

# Precompiled headers. Most of a translation unit's front-end time goes to the
# standard library (and, in a test program, googletest), parsed again in every
# unit. One precompiled header for the libraries and one for the test programs
# are built once each and reused by every target made through kestro_library
# and kestro_test (so new targets get them too). Targets whose compile options
# differ from the common ones (sanitizers and warnings are global, so none do
# today) would fall back to parsing the headers: the compilers check the match.
# A shared compiler cache only caches units using a precompiled header with the
# sloppiness set below; across build folders it misses anyway (the header's
# path is in the precompiled file), so builds through ccache leave it off by
# default. CI turns it on (scripts/test.sh). A unit compiled with another
# language standard must say SKIP_PRECOMPILE_HEADERS.
# GCC 12 at -O2, with the standard headers precompiled, takes a joined
# temporary string moved into another (`s = std::string(a) + b;`, a function
# returning `std::string(a) + b`) for a copy out of the string's bounds
# (-Warray-bounds, in libstdc++'s char_traits.h). Such strings are built in
# place instead: `std::string(a).append(b)`, or `s = a; s += b;`.
set(KESTRO_PCH_DEFAULT ON)
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(KESTRO_PCH_DEFAULT OFF)
endif()
option(KESTRO_PCH "Precompiled headers for the libraries and the test programs" ${KESTRO_PCH_DEFAULT})
if(KESTRO_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "SLOPPINESS")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
if(KESTRO_PCH)
  # A precompiled header is refused by a unit compiled with other language
  # options; the thread option comes with some system libraries' flags, so
  # every unit gets it. Where gcc still refuses one, the unit parses the
  # headers itself rather than failing the build.
  add_compile_options(-pthread)
  list(APPEND KESTRO_WARNINGS -Wno-error=invalid-pch)
endif()
if(KESTRO_PCH AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Keeps the precompiled file byte-identical between builds of the same header.
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
endif()
set(KESTRO_PCH_STD_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <ostream> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)

# Unity builds: each target's sources (the library's subsystems, its modules
# and plug-ins, and the test programs) are compiled a batch at a time, as one
# unit per batch, so the headers the sources share (the engine's, beyond what
# the precompiled header holds) are parsed, and the templates and inline
# functions they use are instantiated and instrumented, once per batch
# instead of once per source. A source therefore keeps its file-local names
# (anonymous namespaces, statics, macros, using-declarations) distinct from
# those of the other sources of its target: give them names of their own,
# or share one definition through a header or a support unit. A source that
# cannot share a unit (its own language standard or definitions: CMake
# leaves those out by itself; or a macro or a system header that must not
# leak into the others) says SKIP_UNITY_BUILD_INCLUSION. Should two names
# still clash, scripts/test.sh reports it and builds source by source.
# As with precompiled headers, builds through a compiler cache leave it off by
# default (a change to one source would recompile its whole batch, and the
# batch files name the sources by absolute path, which no other checkout
# shares); CI turns it on (scripts/test.sh). A batch size of 0 puts all of a
# target's sources in one unit, which shows every clash at once.
# Each unit optimises (at -O2) or instruments (in the sanitizer builds) again
# every inline function and template of the headers it uses, which costs
# about as much as a source of its own: batches of 64 keep each target of
# today in one unit.
option(KESTRO_UNITY "Compile each target's sources in batches (unity build)" ${KESTRO_PCH_DEFAULT})
set(KESTRO_UNITY_BATCH_SIZE 64 CACHE STRING "Sources per unit in the unity build of a target (0: all)")

# kestro_unity(<target>): the unity build of <target>, when asked for.
function(kestro_unity target)
  if(NOT KESTRO_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KESTRO_UNITY_BATCH_SIZE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # gcc warns of a class with linkage that holds or derives from a type of
    # an anonymous namespace when that type is not in the main file, as if
    # it stood in a header; in a unity build no source is the main file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# lld links the test programs, with their static archives and sanitizer
# runtimes, several times faster than the default linker.
find_program(KESTRO_LLD ld.lld)
option(KESTRO_USE_LLD "Link with lld where it is installed" ON)
if(KESTRO_USE_LLD AND KESTRO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# A shared object's calls of its own functions bound to them when it is
# linked: direct calls, no procedure linkage table, no lookup at load.
set(KESTRO_OWN_CALLS_LINK_OPTION "LINKER:-Bsymbolic-functions")
# The link options of the shared objects and programs that every start
# loads (see Src/CMakeLists.txt).
set(KESTRO_START_UP_LINK_OPTIONS ${KESTRO_OWN_CALLS_LINK_OPTION} "LINKER:--as-needed")

# kestro_uses_library(<target>): <target>, a program, links the shared
# library Kestro.Core. Its code reaches the library's data (vtables, type
# information) through its global offset table, as a shared object's code
# does (-fPIC), rather than directly at a copy of it that the loader makes in
# the program at every start (a copy relocation): each copy is a symbol to
# look up, and the library's own references are bound to the library's
# objects (see Src/Kestro.Core.Exports.map). Its units are compiled without
# the precompiled header of their kind, which is position-independent only
# as programs are (-fPIE).
function(kestro_uses_library target)
  target_compile_options(${target} PRIVATE -fPIC)
  set_target_properties(${target} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
endfunction()

# Every name a plug-in package uses must be one the library exports (or
# another library it links gives): a missing one fails its link, not its
# load. Not in the sanitizer builds, whose runtimes only programs link.
set(KESTRO_PLUGIN_LINK_OPTIONS)
if(NOT (KESTRO_ASAN OR KESTRO_TSAN OR KESTRO_FUZZ))
  set(KESTRO_PLUGIN_LINK_OPTIONS "LINKER:-z,defs")
endif()

# kestro_precompile(<target> LIBRARY|TEST): gives <target> the precompiled
# header of its kind. Each kind's header is built once, by a target of its own
# that has the kind's compile options and no definitions of a single target.
function(kestro_precompile target kind)
  if(NOT KESTRO_PCH)
    return()
  endif()
  set(host KestroPrecompiled${kind})
  if(NOT TARGET ${host})
    set(stub "${KestroCore_BINARY_DIR}/${host}.cpp")
    file(WRITE "${stub}" "// Builds the precompiled header shared by every ${kind} target.\n")
    add_library(${host} OBJECT "${stub}")
    target_compile_options(${host} PRIVATE ${KESTRO_WARNINGS})
    target_link_libraries(${host} PRIVATE Threads::Threads)
    if(kind STREQUAL "TEST")
      # The test programs are executables: position-independent as they are.
      set_target_properties(${host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${host} PRIVATE -fPIE)
      target_link_libraries(${host} PRIVATE GTest::gtest)
      target_precompile_headers(${host} PRIVATE <gtest/gtest.h> ${KESTRO_PCH_STD_HEADERS})
    else()
      # The library code's options, wherever its first target is declared.
      target_compile_options(${host} PRIVATE ${KESTRO_FUZZ_COVERAGE})
      target_precompile_headers(${host} PRIVATE ${KESTRO_PCH_STD_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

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
    kestro_precompile(${target} LIBRARY)
    kestro_unity(${target})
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

# How ctest runs a test program: each of its tests in a process of its own,
# as a ctest test of its own (the default, for work on a few tests), or all
# of its tests in one process, as one ctest test named after the program.
# Under the sanitizers a process takes a good part of a second to start and
# to end (its relocations, the shadow memory, the leak check), longer than
# most tests take to run, so the CI builds run whole programs
# (scripts/test.sh). A program whose tests need a fresh process each (a
# runtime that starts once per process) says PROCESS_PER_TEST, and keeps a
# process per test either way.
option(KESTRO_TEST_WHOLE_PROGRAMS "Run each test program as one ctest test, all its tests in one process" OFF)

# kestro_whole_program_commands(<run-var> <skipped-var> <name> <program>):
# the commands that run <program> with all its tests in one process, and
# that then name the tests it did not run (cmake/kestro-test-program.sh),
# in <run-var> and <skipped-var>. Tests/Tools checks them on a sample.
function(kestro_whole_program_commands run_var skipped_var name program)
  set(runner bash "${KestroCore_SOURCE_DIR}/cmake/kestro-test-program.sh")
  set(record "${CMAKE_CURRENT_BINARY_DIR}/${name}.not-run.txt")
  set(${run_var} ${runner} run "${record}" ${program} PARENT_SCOPE)
  set(${skipped_var} ${runner} skipped "${record}" PARENT_SCOPE)
endfunction()

# kestro_test(<target> DEPS <target>... [LABELS <label>...] [PROCESS_PER_TEST] [SAMPLE])
# The test program of the folder it is declared in: every .cpp of that folder
# (and of subfolders without their own CMakeLists.txt). A SAMPLE program is
# built the same way but registers no tests: it is what a check of the test
# machinery runs, and registers that check itself.
function(kestro_test target)
  cmake_parse_arguments(K "PROCESS_PER_TEST;SAMPLE" "" "DEPS;LABELS" ${ARGN})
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
  kestro_precompile(${target} TEST)
  kestro_unity(${target})
  if(K_SAMPLE)
    return()
  endif()
  # Programs of threaded code are also built and run under ThreadSanitizer;
  # the target KestroThreadedTests (Tests/CMakeLists.txt) builds just them.
  if("threads" IN_LIST K_LABELS)
    set_property(GLOBAL APPEND PROPERTY KESTRO_THREADED_TESTS ${target})
  endif()
  if(KESTRO_TEST_WHOLE_PROGRAMS AND NOT K_PROCESS_PER_TEST)
    # The same tests as discovery runs: disabled ones (DISABLED_) stay out, as
    # there. The tests that did not run, skipped or disabled, are named by a
    # companion test, <program>.skipped, that ctest reports as skipped when
    # there are any; the program itself passes when the tests that ran did.
    kestro_whole_program_commands(run skipped ${target} $<TARGET_FILE:${target}>)
    add_test(NAME ${target} COMMAND ${run})
    add_test(NAME ${target}.skipped COMMAND ${skipped})
    set_tests_properties(${target} PROPERTIES LABELS "${K_LABELS}" FIXTURES_SETUP ${target}.ran
                         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${target}.skipped PROPERTIES LABELS "${K_LABELS}" FIXTURES_REQUIRED ${target}.ran
                         SKIP_RETURN_CODE 77)
    return()
  endif()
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

# kestro_module(<target> [DEPS <target>...] [LIBS <lib>...])
# A part of the library that the library loads itself, with dlopen, when it
# is first needed, because what it links is costly to load: a shared object
# built beside libKestro.Core.so. It links neither the shared library nor the
# static subsystem libraries: its references to them bind, when it is
# loaded, to the one copy the loading program holds (a test program that
# loads one exports its symbols: ENABLE_EXPORTS). Its own functions are
# called directly, not through its procedure linkage table, and may be
# inlined into each other: nothing replaces them from outside, and a guard
# of a script's calls that it holds pays for each indirect step on every
# call. DEPS name the targets whose headers it includes, for the layering
# check. The library is built with it.
function(kestro_module target)
  cmake_parse_arguments(K "" "" "DEPS;LIBS" ${ARGN})
  kestro_owned_files(sources "${CMAKE_CURRENT_SOURCE_DIR}" "*.cpp")
  add_library(${target} MODULE ${sources})
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS} -fno-semantic-interposition)
  target_link_options(${target} PRIVATE ${KESTRO_OWN_CALLS_LINK_OPTION})
  target_include_directories(${target} PRIVATE ${KestroCore_SOURCE_DIR}/Src)
  target_link_libraries(${target} PRIVATE ${K_LIBS} Threads::Threads)
  set_target_properties(${target} PROPERTIES PREFIX "lib" OUTPUT_NAME "${target}"
                                             LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Src")
  set_property(GLOBAL APPEND PROPERTY KESTRO_CORE_MODULES ${target})
  kestro_unity(${target})
endfunction()

# kestro_preload(<target> DEPS <target>...)
# A test's library preloaded into a program to replace one of the engine's
# calls: built with the library's headers, linking nothing of it (the call
# it forwards to is looked up at run time). DEPS name the targets whose
# headers it includes, for the layering check.
function(kestro_preload target)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  kestro_owned_files(sources "${CMAKE_CURRENT_SOURCE_DIR}" "*.cpp")
  add_library(${target} MODULE ${sources})
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS})
  target_include_directories(${target} PRIVATE ${KestroCore_SOURCE_DIR}/Src
                             $<TARGET_PROPERTY:Kestro.Core,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Kestro.Core,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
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
  # Library code wherever it is declared: the fuzzers' coverage (as in Src),
  # which the libraries' precompiled header is built with too.
  target_compile_options(${target} PRIVATE ${KESTRO_WARNINGS} ${KESTRO_FUZZ_COVERAGE})
  target_include_directories(${target} PUBLIC ${KestroCore_SOURCE_DIR}/Src)
  foreach(d IN LISTS K_DEPS)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${d},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_link_libraries(${target} PRIVATE Kestro.Core ${K_LIBS} Threads::Threads)
  target_link_options(${target} PRIVATE ${KESTRO_START_UP_LINK_OPTIONS} ${KESTRO_PLUGIN_LINK_OPTIONS})
  kestro_precompile(${target} LIBRARY)
  kestro_unity(${target})
  # Beside libKestro.Core.so, found there through the plug-in's run path.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${target}" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/Src"
                                             INSTALL_RPATH "$ORIGIN")
endfunction()

# The folder of the engine's managed assemblies (C# built with mcs), beside
# the shared library; set before any folder is added, since the scripting
# layer puts its "DotNetConfig.xml" there too.
set(KESTRO_MANAGED_DIR "${CMAKE_BINARY_DIR}/Src")

# kestro_managed(<assembly> SOURCES <file.cs>... [REFERENCES <assembly>...] [DIR <folder>])
# Builds a library assembly with mcs into the managed folder (or <folder>).
function(kestro_managed assembly)
  cmake_parse_arguments(K "" "DIR" "SOURCES;REFERENCES" ${ARGN})
  set(dir "${KESTRO_MANAGED_DIR}")
  if(K_DIR)
    set(dir "${K_DIR}")
  endif()
  set(out "${dir}/${assembly}.dll")
  set(refs)
  set(deps)
  foreach(r IN LISTS K_REFERENCES)
    if(TARGET managed-${r})
      list(APPEND refs "-r:${KESTRO_MANAGED_DIR}/${r}.dll")
      list(APPEND deps managed-${r} "${KESTRO_MANAGED_DIR}/${r}.dll")
    else()
      list(APPEND refs "-r:${r}")
    endif()
  endforeach()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${KESTRO_MCS} -nologo -warn:4 -warnaserror -target:library -out:${out} ${refs} ${K_SOURCES}
    DEPENDS ${K_SOURCES} ${deps}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    COMMENT "Building managed assembly ${assembly}.dll" VERBATIM)
  add_custom_target(managed-${assembly} ALL DEPENDS "${out}")
  # The engine's own assemblies (declared below Src, in the managed folder)
  # are installed beside the library (cmake/KestroInstall.cmake).
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${KestroCore_SOURCE_DIR}/Src/" below)
  if(NOT K_DIR AND below EQUAL 0)
    set_property(GLOBAL APPEND PROPERTY KESTRO_SHIPPED_ASSEMBLIES "${out}")
  endif()
endfunction()
