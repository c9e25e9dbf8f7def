kestro_bench(BenchParallelGroup SOURCES ParallelGroup.cpp ../Tests/Core/Stepping/RunSupport.cpp
             ../Tests/Core/Actions/FlowControl/FlowSupport.cpp DEPS KestroEngineActions KestroLogging)
if(TARGET BenchParallelGroup)
  target_include_directories(BenchParallelGroup PRIVATE ${KestroCore_SOURCE_DIR}/Tests)
  # The flow-control test helpers report through googletest's assertions.
  target_link_libraries(BenchParallelGroup PRIVATE GTest::gtest)
endif()
