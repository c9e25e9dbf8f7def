// The root object of the expression language, built per expansion from the
// project: "RV" (the project), the property sets and file sets by name (what
// each name means where the text is read), and
// "QXTriggerFiles". Its value is the value of a member called "name".
#pragma once

#include <functional>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.TriggerFiles.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Dynamic.h"

namespace Kestro::Core {

class TRootDescriptor : public TDynamicDescriptor, public virtual IRootDescriptor {
 public:
  using TDynamicDescriptor::TDynamicDescriptor;
  void AddInHierarchy(const TRef<IHierarchicalDescriptor>& hierarchicalDesc) override;
};

// Yields the process-wide trigger-file list.
using TTriggerFilesAccessor = std::function<TRef<IQXTriggerFiles>()>;

// How a root names the objects of a name that several objects share while
// no define has bound it where the text is read: for a run, reading it
// fails, saying so; for a check of a text's names, it is known (the first
// object's members).
enum class TObjectNames { ForRun, ForCheck };

class TRootDescriptorFactory {
 public:
  // A new root for one expansion of a text read where `ns` stands; `project`
  // may be null (no members). A property or file set name means what it
  // means to an action whose variables are `ns` (see
  // Kestro.Core.Variables.ObjectScope.h). Errors of the project and its
  // services propagate.
  static TRef<IRootDescriptor> For_Runtime(const TRef<IQXProject>& project,
                                           const TRef<IVariableNameSpace>& ns = nullptr,
                                           TObjectNames names = TObjectNames::ForRun);

  // The trigger-file list lives in the scripting layer, above this one: that
  // layer installs its accessor here at start-up. Until one is installed (or
  // when it yields nothing) "QXTriggerFiles" is an empty list.
  static void SetTriggerFilesAccessor(TTriggerFilesAccessor accessor);
  static TTriggerFilesAccessor GetTriggerFilesAccessor();
};

}  // namespace Kestro::Core
