kestro_bench(BenchVariables SOURCES Variables.cpp DEPS KestroVariables)
