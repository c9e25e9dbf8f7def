// Helpers of the project-model tests: files in a temporary folder.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "Core/Utils/FilesTestSupport.h"

namespace KestroTest {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace KestroTest
