// The name resolver of the expression language. The parser asks it, segment
// by segment, what each name of a reference is; without a helpful hint a
// segment is, in this order: a member of the previous segment, a root
// object, a namespace on the chain, a variable. It remembers the last thing
// resolved so that the next segment is looked up relative to it.
#pragma once

#include <vector>

#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"

namespace Kestro::Core {

class TVariableSenseResolver : public TInterfacedObject, public IObjectTypeResolver {
 public:
  // `rootDescriptor` may be null. `maskPasswords` is handed to the variable
  // and namespace descriptors it makes.
  TVariableSenseResolver(const TRef<IVariableNameSpace>& variableNamespace,
                         const TRef<IRootDescriptor>& rootDescriptor, bool maskPasswords)
      : FVariableNamespace(variableNamespace), FRootDescriptor(rootDescriptor), FMaskPasswords(maskPasswords) {}

  // `arg1` is not used.
  bool Resolve(const std::string& value, const std::string& arg1,
               const TRef<IVariableAntiRecursion>& antiRecursion, TVariableSenseASTNodeType& nodeTypeHint,
               TRef<IDescriptor>& desc) override;
  void Reset() override;
  void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) override { FVariableNamespace = value; }
  // Save and restore the position around a nested reference; each saved
  // position takes a level of the thread's expression nesting budget.
  void PushState() override;
  void PopState() override;
  ~TVariableSenseResolver() override;

 private:
  bool TryRootMember(const std::string& value, TVariableSenseASTNodeType& hint, TRef<IDescriptor>& desc);
  bool TryPrevMember(const std::string& value, TVariableSenseASTNodeType& hint, TRef<IDescriptor>& desc);
  bool TryNamespace(const std::string& value, const TRef<IVariableAntiRecursion>& antiRecursion,
                    TRef<IDescriptor>& desc);
  bool TryVariable(const std::string& value, const TRef<IVariableAntiRecursion>& antiRecursion,
                   TRef<IDescriptor>& desc);

  struct TStackItem {
    TRef<IVariableNameSpace> ResolvedNamespace;
    TRef<IDescriptor> PrevDescriptor;
  };

  TRef<IVariableNameSpace> FVariableNamespace;
  TRef<IRootDescriptor> FRootDescriptor;
  TRef<IVariableNameSpace> FResolvedNamespace;
  TRef<IDescriptor> FPrevDescriptor;
  std::vector<TStackItem> FStack;
  bool FMaskPasswords;
};

}  // namespace Kestro::Core
