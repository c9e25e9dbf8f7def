/*
 * Checks the names of the seven listed variable types and the error for a value outside them.
 */
#include <gtest/gtest.h>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"

using namespace Kestro::Core;

TEST(VariableTypeHelper, NamesEveryTypeAndRejectsOthers) {
  const std::pair<TVariableType, const char*> cases[] = {
      {TVariableType::btVariant, "Variant"},   {TVariableType::btString, "String"},
      {TVariableType::btInteger, "Integer"},   {TVariableType::btDouble, "Double"},
      {TVariableType::btDateTime, "DateTime"}, {TVariableType::btBoolean, "Boolean"},
      {TVariableType::btPassword, "Password"},
  };
  for (auto [type, name] : cases) EXPECT_STREQ(TVariableTypeHelper::Name(type), name);
  try {
    // The cast makes a value with no name. FAIL catches a call that returns normally, which would
    // otherwise pass unnoticed.
    TVariableTypeHelper::Name(static_cast<TVariableType>(7));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid Variable Type");
  }
}
