kestro_bench(BenchExpression SOURCES Expression.cpp DEPS KestroVariables)
