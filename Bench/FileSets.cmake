# A file-set walk over a generated tree of 100,000 files, beside find(1) and
# a std::filesystem walk over the same tree.
kestro_bench(BenchFileSets SOURCES FileSets.cpp DEPS KestroFileSets)
