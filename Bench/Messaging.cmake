kestro_bench(BenchMessaging SOURCES Messaging.cpp DEPS KestroMessaging)
