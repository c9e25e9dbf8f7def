kestro_bench(BenchStreams SOURCES Streams.cpp DEPS KestroRTL)
