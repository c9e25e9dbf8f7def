# The embedded CPython 3: Debian's libpython3.11-dev, through its
# python3-embed pkg-config module.
#
# No program links the interpreter: the scripting layer loads the shared
# library found here (KESTRO_PYTHON_LIBRARY, by its full path) when the
# first Python engine starts, with its names global, and then the Python
# host module (Src/Platform/Python), which binds to them. A run without
# Python scripts loads no interpreter and needs no Python program; every
# host, kestro-run's and a host program of a user's, gets the same
# interpreter the same way. The full path, not the soname: the dynamic
# loader would otherwise take the first library of that name on
# LD_LIBRARY_PATH (pyenv's, conda's), another build of 3.11 that Debian's
# standard library and extension modules do not fit.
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
# The soname's link beside the file where there is one: the name that the
# system's updates of the library keep.
get_filename_component(python_folder "${python_shared}" DIRECTORY)
if(EXISTS "${python_folder}/${KESTRO_PYTHON_SONAME}")
  set(KESTRO_PYTHON_LIBRARY "${python_folder}/${KESTRO_PYTHON_SONAME}")
else()
  set(KESTRO_PYTHON_LIBRARY "${python_shared}")
endif()

# What the headers were made for, which the library loaded must match
# (checked before the host module binds to it): its version, and the build
# options that change the objects' layout or the names exported.
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${PYTHON3_EMBED_INCLUDE_DIRS})
set(CMAKE_REQUIRED_QUIET ON)
check_symbol_exists(Py_DEBUG "pyconfig.h" KESTRO_PYTHON_DEBUG)
check_symbol_exists(Py_TRACE_REFS "pyconfig.h" KESTRO_PYTHON_TRACE_REFS)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_QUIET)
