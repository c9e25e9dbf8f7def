# Writes the C++ source that holds the interpreter's start-up code (see
# Kestro.Platform.Python.StartUp.py): its text, and its code compiled and
# marshalled by the runtime's own python3 with that runtime's magic number,
# which the interpreter loads in place of compiling the text when the
# numbers agree (a compile of the text costs every run's start tens of
# millions of instructions). Without that python3 (PYTHON empty or failing)
# the text alone goes in.
#   cmake -DSOURCE=<file.py> -DOUTPUT=<file.cpp> [-DPYTHON=<python3>] -P embed-start-up.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" text)
if(text MATCHES "\\)KESTRO_PY\"")
  message(FATAL_ERROR "${SOURCE} holds the end of the raw string that carries it")
endif()
set(magic -1)
set(bytes "0")
set(size 0)
if(PYTHON)
  # Compiled as StartUpCodeObject compiles the text: file name
  # "<kestro start-up>" (cHostCodeFileName), no flags of the caller, the
  # default optimization.
  execute_process(
    COMMAND "${PYTHON}" -I -S -c
      "import importlib.util, marshal, sys
text = open(sys.argv[1], encoding='utf-8').read()
data = marshal.dumps(compile(text, '<kestro start-up>', 'exec', dont_inherit=True, optimize=0))
print(int.from_bytes(importlib.util.MAGIC_NUMBER, 'little'))
print(len(data))
print(','.join(map(str, data)))"
      "${SOURCE}"
    OUTPUT_VARIABLE compiled RESULT_VARIABLE failed ERROR_VARIABLE error)
  if(failed)
    message(WARNING "the start-up code goes in as text only: ${PYTHON} failed: ${error}")
  else()
    string(REPLACE "\n" ";" compiled "${compiled}")
    list(GET compiled 0 magic)
    list(GET compiled 1 size)
    list(GET compiled 2 bytes)
  endif()
endif()
file(WRITE "${OUTPUT}.new"
"// Written by embed-start-up.cmake from Kestro.Platform.Python.StartUp.py.
#include \"Platform/Python/Kestro.Platform.Python.Internal.h\"

namespace Kestro::Platform::PythonHost {

const char cStartUpText[] = R\"KESTRO_PY(${text})KESTRO_PY\";
const long cStartUpMagic = ${magic};
const unsigned char cStartUpCode[] = {${bytes}};
const size_t cStartUpCodeSize = ${size};

}  // namespace Kestro::Platform::PythonHost
")
# Rewritten only when it changed: an unchanged text compiles nothing again.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
