// Two small objects of the custom-action contract that outside code uses.
//
// `TCustomEnvironmentBlock` prepares the environment of a child process:
// outside code starts from empty or from the current process environment,
// sets and removes variables; the engine sees whether it was changed and
// reads it back. It starts empty and not altered; `Clear`,
// `LoadCurrentEnvironmentBlock` and `AddOrSet` mark it altered before they
// try the change, `RemoveVariable` only after the removal succeeded, and
// `SetEnvironment` (name=value lines of a string list) leaves the flag as it
// is. Late-bound names (matched exactly): "Clear" 200,
// "LoadCurrentEnvironmentBlock" 201, "AddOrSet" 202 (name, value),
// "RemoveVariable" 203, "PrivateGetEnvironmentVars" 204 (a string list),
// "PrivateGetIsAltered" 205 (Boolean).
//
// `TQXCustomActionMessageImpl` is one mail message between running actions:
// a name and a parameter text. Late-bound names (matched exactly):
// "Get_Name" 200, "Set_Name" 201, "Get_Params" 202, "Set_Params" 203.
//
// Failures (a name the environment cannot hold, a missing string-list
// class) raise; through late binding they are failure codes with the text.
#pragma once

#include <string>
#include <vector>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.DispatchWrapper.h"
#include "Core/Utils/Kestro.Core.Utils.EnvironmentBlock.h"

namespace Kestro::Core {

class TCustomEnvironmentBlock : public TQXInterfacedDispatchWrapper,
                                public ICustomEnvironmentBlock,
                                public ICustomEnvironmentBlockPrivate {
 public:
  TCustomEnvironmentBlock();

  void Clear() override;
  void LoadCurrentEnvironmentBlock() override;
  void AddOrSet(const std::string& name, const std::string& value) override;
  void RemoveVariable(const std::string& name) override;

  TRef<IStringsObject> PrivateGetEnvironmentVars() override;
  bool PrivateGetIsAltered() override { return FIsAltered; }
  void SetEnvironment(const TRef<IStringsObject>& strings) override;

  // The block of the process runner that this object prepares.
  TRef<IEnvironmentBlock> GetEnvironmentBlock() const { return FEnvironmentBlock; }

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  std::string ClassName() const override { return "TCustomEnvironmentBlock"; }

 private:
  TRef<IEnvironmentBlock> FEnvironmentBlock;
  bool FIsAltered = false;
};

class TQXCustomActionMessageImpl : public TQXInterfacedDispatchWrapper, public ICustomActionMessage {
 public:
  explicit TQXCustomActionMessageImpl(std::string name = {}) : FName(std::move(name)) {}

  std::string Get_Name() override { return FName; }
  void Set_Name(const std::string& value) override { FName = value; }
  std::string Get_Params() override { return FParams; }
  void Set_Params(const std::string& value) override { FParams = value; }

  int32_t GetIDOfName(const std::string& name) override;
  bool InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) override;
  std::string ClassName() const override { return "TQXCustomActionMessageImpl"; }

 private:
  std::string FName;
  std::string FParams;
};

}  // namespace Kestro::Core
