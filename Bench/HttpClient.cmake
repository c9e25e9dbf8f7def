# The HTTP client against our loopback server, beside plain libcurl.
find_package(OpenSSL QUIET)
if(OpenSSL_FOUND)
  kestro_bench(BenchHttpClient
    SOURCES HttpClient.cpp ../Tests/Libraries/HttpClient/LoopbackServer.cpp
    DEPS KestroHttpClient PkgConfig::LIBCURL OpenSSL::SSL OpenSSL::Crypto)
  if(TARGET BenchHttpClient)
    target_include_directories(BenchHttpClient PRIVATE ${KestroCore_SOURCE_DIR}/Tests)
  endif()
endif()
