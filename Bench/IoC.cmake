kestro_bench(BenchIoC SOURCES IoC.cpp DEPS KestroUtils)
