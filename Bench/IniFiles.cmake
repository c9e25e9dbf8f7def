kestro_bench(BenchIniFiles SOURCES IniFiles.cpp DEPS KestroUtils)
