/*
 * Rewrites a posted record in place so that its readable texts no longer show known secrets.
 * MaskSecretTexts picks the concrete record type from MsgID, then hands string fields to MaskAll
 * and a variable's value to MaskValue. A record kind without a case in the switch passes through
 * unchanged, so a new kind with readable text needs its own case.
 */
#include "Core/Messaging/Kestro.Core.Messaging.Secrets.h"

#include "Core/Utils/Kestro.Core.Utils.Secrets.h"

namespace Kestro::Core {

namespace {

// The fold masks the arguments from left to right. They bind by reference, so the record's own
// strings change, not copies.
template <class... S>
void MaskAll(S&... texts) {
  (TSecretTexts::MaskIn(texts), ...);
}

void MaskValue(Variant& value) {
  // Only values with a text form: an object or an array is not shown.
  if (!value.IsString() && !value.IsNumeric() && !value.IsOrdinal()) return;
  const std::string text = VarToStr(value);
  std::string masked = TSecretTexts::Mask(text);
  // Assigned only when masking changed the text, so an untouched number keeps its type. A number
  // whose text contains a secret becomes a string.
  if (masked != text) value = Variant(masked);
}

template <class T>
T& As(TKSMessageHeader& record) {
  // The cast is unchecked: T must be the type whose ID equals the record's MsgID, which each case
  // label ensures.
  return static_cast<T&>(record);
}

}  // namespace

void MaskSecretTexts(TKSMessageHeader& r) {
  if (!TSecretTexts::Any()) return;
  switch (r.MsgID) {
    case TCoreBuildSetLogTitleMessage::ID: MaskAll(As<TCoreBuildSetLogTitleMessage>(r).LogTitle); break;
    case TCoreActionListStartMessage::ID: MaskAll(As<TCoreActionListStartMessage>(r).ActionListName); break;
    case TCoreActionListEndMessage::ID: MaskAll(As<TCoreActionListEndMessage>(r).ActionListName); break;
    case TCoreTargetStatusMessage::ID: {
      auto& m = As<TCoreTargetStatusMessage>(r);
      MaskAll(m.MessageText, m.TargetName);
      break;
    }
    case TCoreActionStartMessage::ID: {
      auto& m = As<TCoreActionStartMessage>(r);
      MaskAll(m.ActionName, m.ActionDescription, m.ActionLogTitle);
      break;
    }
    case TCoreActionEndMessage::ID: MaskAll(As<TCoreActionEndMessage>(r).ActionLogTitle); break;
    case TCoreActionStatusMessage::ID: MaskAll(As<TCoreActionStatusMessage>(r).MessageText); break;
    case TCoreActionProgressMessage::ID: MaskAll(As<TCoreActionProgressMessage>(r).MessageText); break;
    case TCoreActionSetLogTitleMessage::ID: MaskAll(As<TCoreActionSetLogTitleMessage>(r).LogTitle); break;
    case TCoreActionStartMessageGroupMessage::ID:
      MaskAll(As<TCoreActionStartMessageGroupMessage>(r).MessageGroupName);
      break;
    case TCoreActionEndMessageGroupMessage::ID: MaskAll(As<TCoreActionEndMessageGroupMessage>(r).GroupName); break;
    case TCoreActionChildrenDoneMessage::ID: MaskAll(As<TCoreActionChildrenDoneMessage>(r).MessageText); break;
    case TCoreMetricsDataMessage::ID: MaskAll(As<TCoreMetricsDataMessage>(r).StringValue); break;
    case TCoreVariableChangeMessage::ID: MaskValue(As<TCoreVariableChangeMessage>(r).Value); break;
    default: break;
  }
}

}  // namespace Kestro::Core
