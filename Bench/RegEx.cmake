kestro_bench(BenchRegEx SOURCES RegEx.cpp DEPS KestroUtils)
