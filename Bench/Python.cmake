kestro_bench(BenchPython SOURCES Python.cpp DEPS KestroPythonEngine KestroInit)
if(TARGET BenchPython)
  # The baseline calls the interpreter directly; the engine's host module
  # binds to this program's copy of the engine.
  target_link_libraries(BenchPython PRIVATE PkgConfig::PYTHON3_EMBED)
  set_target_properties(BenchPython PROPERTIES ENABLE_EXPORTS ON)
endif()
