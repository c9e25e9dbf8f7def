kestro_bench(BenchStrings SOURCES Strings.cpp DEPS KestroUtils)
