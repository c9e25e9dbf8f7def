kestro_bench(BenchParallelGroup SOURCES ParallelGroup.cpp ../Tests/Core/Stepping/RunSupport.cpp
             ../Tests/Core/Actions/FlowControl/FlowSupport.cpp DEPS KestroEngineActions KestroLogging)
if(TARGET BenchParallelGroup)
  target_include_directories(BenchParallelGroup PRIVATE ${KestroCore_SOURCE_DIR}/Tests)
endif()
