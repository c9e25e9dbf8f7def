# Sourced by the Bench/python-*-vs-python3.sh scripts (after host.sh, for
# `tmp`): sets `embedded`, the command of a plain program that embeds the
# interpreter's shared library as kestro-run-host does, or an empty array
# where none could be built.
#
# The plain embedding: a program that loads the interpreter's shared
# library as the host does (by the full path of the library it was built
# with, when it first runs Python, its names global), starts it as the host starts it (isolated, UTF-8, no
# signal handlers, no byte-code written, the runtime's prefix and program),
# then runs the code of its argument, as `python3 -c` runs it, and does
# nothing else. Built here when python3.11-config and a C compiler are at
# hand.
embedded=()
if command -v python3.11-config > /dev/null && command -v cc > /dev/null; then
  cat > "$tmp/embedded.c" <<'C'
#include <Python.h>
#include <dlfcn.h>
#include <stdio.h>
#define BIND(name) __typeof__(&name) p##name = (__typeof__(&name))dlsym(library, #name); if (!p##name) return 1
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  if (!library) { fprintf(stderr, "%s\n", dlerror()); return 1; }
  BIND(PyPreConfig_InitIsolatedConfig); BIND(Py_PreInitialize); BIND(PyStatus_Exception);
  BIND(PyConfig_InitIsolatedConfig); BIND(PyConfig_SetBytesString); BIND(Py_InitializeFromConfig);
  BIND(PyConfig_Clear); BIND(PyRun_SimpleStringFlags); BIND(Py_FinalizeEx);
  PyPreConfig pre;
  pPyPreConfig_InitIsolatedConfig(&pre);
  pre.utf8_mode = 1;
  if (pPyStatus_Exception(pPy_PreInitialize(&pre))) return 1;
  PyConfig config;
  pPyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;
  config.write_bytecode = 0;
  // The runtime's own prefix and program, as the host sets them (not found
  // through a PATH that may put another python3 first).
  PyStatus status = pPyConfig_SetBytesString(&config, &config.home, "/usr");
  if (!pPyStatus_Exception(status)) status = pPyConfig_SetBytesString(&config, &config.executable, "/usr/bin/python3.11");
  if (!pPyStatus_Exception(status)) status = pPy_InitializeFromConfig(&config);
  pPyConfig_Clear(&config);
  if (pPyStatus_Exception(status)) return 1;
  const int failed = pPyRun_SimpleStringFlags(argv[1], NULL);
  return pPy_FinalizeEx() < 0 || failed ? 1 : 0;
}
C
  # The configuration script of the runtime /usr/bin/python3 is, not one a
  # PATH may put first.
  config=/usr/bin/python3.11-config
  [ -x "$config" ] || config=python3.11-config
  embedded_library=$(/usr/bin/python3.11 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR") + "/" + sysconfig.get_config_var("INSTSONAME"))')
  # shellcheck disable=SC2046
  if cc -O2 $("$config" --includes) "-DLIBRARY=\"$embedded_library\"" "$tmp/embedded.c" -o "$tmp/embedded" -ldl; then
    embedded=("$tmp/embedded")
  fi
fi
