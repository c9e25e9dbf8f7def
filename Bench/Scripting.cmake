kestro_bench(BenchScripting SOURCES Scripting.cpp DEPS KestroScripting KestroInit)
target_include_directories(BenchScripting PRIVATE ${KestroCore_SOURCE_DIR}/Tests)
