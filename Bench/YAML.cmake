# The YAML library beside libyaml's event parser and RapidJSON's DOM.
find_library(KESTRO_LIBYAML yaml)
find_path(KESTRO_RAPIDJSON_INCLUDE rapidjson/document.h)
if(KESTRO_LIBYAML AND KESTRO_RAPIDJSON_INCLUDE)
  kestro_bench(BenchYAML SOURCES YAML.cpp DEPS KestroYAML ${KESTRO_LIBYAML})
  target_include_directories(BenchYAML PRIVATE ${KESTRO_RAPIDJSON_INCLUDE})
endif()
