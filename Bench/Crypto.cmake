kestro_bench(BenchCrypto SOURCES Crypto.cpp DEPS KestroUtils)
