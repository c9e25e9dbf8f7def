kestro_bench(BenchJavaScript SOURCES JavaScript.cpp DEPS KestroScripting KestroInit)
