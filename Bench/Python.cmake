kestro_bench(BenchPython SOURCES Python.cpp DEPS KestroPythonEngine KestroInit)
if(TARGET BenchPython)
  # The baseline calls the interpreter directly; the engine's host module
  # binds to this program's copy of the engine.
  pkg_check_modules(BENCH_PYTHON3_EMBED REQUIRED IMPORTED_TARGET python3-embed)
  target_link_libraries(BenchPython PRIVATE PkgConfig::BENCH_PYTHON3_EMBED)
  set_target_properties(BenchPython PROPERTIES ENABLE_EXPORTS ON)
endif()
