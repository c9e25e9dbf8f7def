// Running one action outside the engine with a recording context, and the
// validation lines of an action.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.Validation.ErrorList.h"
#include "Core/Actions/Support/ActionsTestSupport.h"

namespace KestroTest {

inline Kestro::Core::TRef<Kestro::Core::Testing::TRecordingActionContext> RunDirect(
    const Kestro::Core::TRef<Kestro::Core::TQXAction>& a, bool expected) {
  using namespace Kestro::Core;
  auto ctx = MakeObject<Testing::TRecordingActionContext>();
  a->StartAction(TRef<IQXActionContext>(ctx));
  EXPECT_EQ(a->DoExecute(), expected);
  a->EndAction(expected);
  return ctx;
}

// "property=message" lines of the action's validation (empty when valid).
inline std::vector<std::string> ValidationErrors(const Kestro::Core::TRef<Kestro::Core::TQXAction>& a) {
  using namespace Kestro::Core;
  auto list = MakeObject<TQXActionValidateErrorList>();
  a->InternalValidate(nullptr, TRef<IQXActionValidateErrorList>(list), false);
  std::vector<std::string> lines;
  if (list->GetErrorCount() == 0) return lines;
  TStringList& errors = list->GetValidationErrors(0)->GetErrors();
  for (int i = 0; i < errors.Count(); ++i) lines.push_back(errors[i]);
  return lines;
}

}  // namespace KestroTest
