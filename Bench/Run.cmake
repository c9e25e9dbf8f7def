kestro_bench(BenchRun SOURCES Run.cpp ../Tests/Core/Stepping/RunSupport.cpp DEPS KestroStepping)
if(TARGET BenchRun)
  target_include_directories(BenchRun PRIVATE ${KestroCore_SOURCE_DIR}/Tests)
endif()
