kestro_bench(BenchLogging SOURCES Logging.cpp DEPS KestroLogging)
