# The embedded CPython 3: Debian's libpython3.11-dev, through its
# python3-embed pkg-config module.
#
# The Python host module (Src/Platform/Python) does not link the
# interpreter: it binds to the one the process has. kestro-run-host has it
# linked in (kestro_link_python), as the runtime's own python3 does: the
# static archive's position-dependent code runs Python code faster than the
# shared library (by about a tenth on code that waits on sockets and event
# loops), whose every access to the interpreter's globals goes through the
# global offset table. Any other program gets the shared library, which the
# scripting layer loads before the module when the process has no
# interpreter (KESTRO_PYTHON_SONAME).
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
