// Shared set-up of the scripting tests: the core started once (scripting
// service, provider, string-list wrappers), and a small reflected class
// whose members cover the kinds the dispatch bridge converts.
#pragma once

#include <string>
#include <vector>

#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.Attributes.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace KestroTest {

using namespace Kestro::Core;

KS_ENUM(TScriptTestMode, stmFirst, stmSecond, stmThird)

// Members of every kind the bridge converts; `Fail` raises "boom".
class TScriptTestObject : public TInterfacedObject {
  KS_REFLECT(TScriptTestObject)
  std::string FName = "first";
  int32_t FCount = 0;
  bool FFlag = false;
  double FRatio = 0;
  TScriptTestMode FMode = stmFirst;
  TStringList FLines;
  TRef<IInterface> FChild;
  std::string ReadOnly() const { return "fixed"; }
  std::string Join(const std::string& a, const std::string& b) { return a + b; }
  int32_t Twice(int32_t v) { return v * 2; }
  bool IsBig(int32_t v) { return v > 10; }
  void Bump(int32_t& v) { v += 1; }
  void Fail(const std::string&) { throw Exception("boom"); }
  TRef<IInterface> MakeChild() { return TRef<IInterface>(static_cast<IInterface*>(MakeObject<TScriptTestObject>().Get())); }
  static int32_t Square(int32_t v) { return v * v; }
};

// Starts the core once per test program.
void StartCore();

}  // namespace KestroTest
