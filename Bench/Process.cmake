kestro_bench(BenchProcess SOURCES Process.cpp DEPS KestroProcess)
