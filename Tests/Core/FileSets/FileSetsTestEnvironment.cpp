// Registers, once per test program, what file sets need (as the library's
// start-up does).
#include <gtest/gtest.h>

#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"
#include "Core/FileSets/Kestro.Core.FileSets.List.h"

using namespace Kestro::Core;

namespace {

class FileSetsTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    FileSets::Filters::RegisterTypes();
    FileSets::List::RegisterTypes();
    FileSets::Filters::RegisterFilterTypes();
  }
};

const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new FileSetsTestEnvironment);

}  // namespace
