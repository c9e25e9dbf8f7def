# The embedded CPython 3: Debian's libpython3.11-dev, through its
# python3-embed pkg-config module.
#
# The Python host module (Src/Platform/Python) does not link the
# interpreter: it binds to the one the process has. kestro-run-host runs in
# the image of the runtime's own program (<prefix>/bin/python3.11), which
# exports the interpreter: built with link-time and profile-guided
# optimisation, it runs Python code faster than any copy of the interpreter
# a program of ours could link (by about a tenth on code that waits on
# sockets and event loops). Where that program cannot carry the host, the
# host has the static archive linked in, whose position-dependent code is
# the next fastest (the shared library reaches every global of the
# interpreter through the global offset table). Any other program gets the
# shared library, which the scripting layer loads before the module when the
# process has no interpreter (KESTRO_PYTHON_SONAME).
pkg_check_modules(PYTHON3_EMBED REQUIRED IMPORTED_TARGET GLOBAL python3-embed)

# The interpreter's headers and compile flags, without its library.
add_library(KestroPythonHeaders INTERFACE)
target_include_directories(KestroPythonHeaders SYSTEM INTERFACE ${PYTHON3_EMBED_INCLUDE_DIRS})
target_compile_options(KestroPythonHeaders INTERFACE ${PYTHON3_EMBED_CFLAGS_OTHER})

# The shared library's name as the dynamic loader knows it.
find_library(KESTRO_PYTHON_SHARED NAMES ${PYTHON3_EMBED_LIBRARIES} HINTS ${PYTHON3_EMBED_LIBRARY_DIRS} REQUIRED)
file(REAL_PATH "${KESTRO_PYTHON_SHARED}" python_shared)
execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${python_shared}" OUTPUT_VARIABLE python_headers)
string(REGEX MATCH "SONAME +([^\n]+)" python_soname "${python_headers}")
set(KESTRO_PYTHON_SONAME "${CMAKE_MATCH_1}")
if(NOT KESTRO_PYTHON_SONAME)
  message(FATAL_ERROR "${python_shared} has no soname")
endif()

# The static archive, position-dependent, for a program that is not
# position-independent. Not in the sanitizer builds: their leak checker
# names a leak by the module that made it, and it must tell the
# interpreter's (which it never frees) from the host program's own.
find_file(KESTRO_PYTHON_ARCHIVE lib${PYTHON3_EMBED_LIBRARIES}.a HINTS ${PYTHON3_EMBED_LIBRARY_DIRS} NO_DEFAULT_PATH)
set(python_static_default ON)
if(NOT KESTRO_PYTHON_ARCHIVE OR KESTRO_ASAN OR KESTRO_TSAN OR KESTRO_FUZZ)
  set(python_static_default OFF)
endif()
option(KESTRO_PYTHON_STATIC "Link the interpreter into kestro-run-host" ${python_static_default})

# The runtime's program as the host's image (KESTRO_PYTHON_IMAGE): kestro-run
# executes the system's loader on it with kestro-run-host, a shared object,
# preloaded (Tools/kestro-run). It needs the program to export the
# interpreter's names and its loader to take --preload and --argv0 (glibc
# 2.33). Not in the sanitizer builds, whose runtimes must come first in a
# program of their own.
pkg_get_variable(python_prefix python3-embed prefix)
set(python_program "${python_prefix}/bin/python${PYTHON3_EMBED_VERSION}")
set(python_image_default OFF)
if(EXISTS "${python_program}" AND NOT (KESTRO_ASAN OR KESTRO_TSAN OR KESTRO_FUZZ))
  execute_process(COMMAND "${CMAKE_NM}" -D --defined-only "${python_program}" OUTPUT_VARIABLE python_exports
                  ERROR_QUIET)
  execute_process(COMMAND "${CMAKE_READELF}" -l "${python_program}" OUTPUT_VARIABLE python_segments ERROR_QUIET)
  string(REGEX MATCH "program interpreter: ([^]\n]+)\]" python_loader_line "${python_segments}")
  set(python_loader "${CMAKE_MATCH_1}")
  if(python_exports MATCHES " Py_InitializeFromConfig\n" AND python_loader)
    execute_process(COMMAND "${python_loader}" --help OUTPUT_VARIABLE loader_help ERROR_QUIET)
    if(loader_help MATCHES "--preload" AND loader_help MATCHES "--argv0")
      set(python_image_default ON)
    endif()
  endif()
endif()
option(KESTRO_PYTHON_IMAGE "Run kestro-run-host in the image of the runtime's python3" ${python_image_default})
if(KESTRO_PYTHON_IMAGE)
  if(NOT python_image_default)
    message(FATAL_ERROR "KESTRO_PYTHON_IMAGE: ${python_program} does not export the interpreter, its loader "
                        "takes no --preload and --argv0, or this is a sanitizer build")
  endif()
  set(KESTRO_PYTHON_PROGRAM "${python_program}")
  set(KESTRO_PYTHON_LOADER "${python_loader}")
endif()

# kestro_link_python(<target>): links the interpreter into the program
# <target> when KESTRO_PYTHON_STATIC is on: its static archive, whole, in a
# program that is not position-independent, which exports the interpreter's
# names (all of them Py... or _Py...) to the host module and the
# interpreter's extension modules. Otherwise the program gets the shared
# library only when it first runs Python.
function(kestro_link_python target)
  if(NOT KESTRO_PYTHON_STATIC)
    return()
  endif()
  set(names "${KestroCore_SOURCE_DIR}/cmake/python-names.list")
  target_link_options(${target} PRIVATE -no-pie "LINKER:--dynamic-list=${names}"
                      "LINKER:--whole-archive" "${KESTRO_PYTHON_ARCHIVE}" "LINKER:--no-whole-archive")
  target_link_libraries(${target} PRIVATE expat z m ${CMAKE_DL_LIBS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${KESTRO_PYTHON_ARCHIVE}" "${names}")
endfunction()
