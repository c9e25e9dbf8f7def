kestro_bench(BenchActions SOURCES Actions.cpp DEPS KestroActions)
target_include_directories(BenchActions PRIVATE ${KestroCore_SOURCE_DIR}/Tests)
