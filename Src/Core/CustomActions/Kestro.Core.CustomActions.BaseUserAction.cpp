/*
 * Runs an action whose properties, events and behaviour come from a definition in an action
 * package instead of from a class of its own. Binding to a type ID fills a property store and the
 * script list from that definition; loading, validating, executing and clean-up then each call a
 * hook with a context built around the store. An iterator type also keeps loop state here, which
 * its execute pass, the choice of next action and the status text share. When the package has been
 * loaded again, the action is rebuilt and the old values and scripts are carried over by name.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.BaseUserAction.h"

#include "Core/CustomActions/Kestro.Core.CustomActions.Context.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.ProcessSupport.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.Wrappers.h"
#include "Core/Actions/Kestro.Core.Actions.Service.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TQXBaseUserAction, TQXAction)
  using A = TQXBaseUserAction;
  // The action's own property values, for scripts; the values are stored
  // one by one (WriteProperties), not as this object.
  c.Property("PropertyStore", &A::GetPropertyStoreDispatch).Stored(false);
  // The three time-out properties reach a process only through SetTimeoutOptions, which ignores
  // them unless the bound definition allows time-outs.
  c.Property("EnableTimeout", &A::GetEnableTimeout, &A::SetEnableTimeout).Default(false);
  c.Property("TimeoutLength", &A::GetTimeoutLength, &A::SetTimeoutLength).Default(2);
  c.Property("TerminateOnTimeout", &A::GetTerminateOnTimeout, &A::SetTerminateOnTimeout).Default(true);
  // The name is stored too, so that an action whose package is missing
  // still shows what it was.
  c.Property("CustomActionName", &A::GetInternalCustomActionName, &A::SetInternalCustomActionName);
  c.Property("ImpersonateUser", &A::GetImpersonateUser, &A::SetImpersonateUser).Default(false);
  // The run-as password: stored enciphered, never shown.
  c.Property("ImpersonateToken", &A::GetImpersonateUserPassword, &A::SetImpersonateUserPassword)
      .Attribute(SerializeEncrypted());
  c.Property("ImpersonateUserName", &A::GetImpersonateUserName, &A::SetImpersonateUserName);
  c.Property("ImpersonateUseNetCredOnly", &A::GetImpersonateUseNetCredOnly, &A::SetImpersonateUseNetCredOnly)
      .Default(false);
  c.Property("CustomActionCopyright", &A::GetCustomActionCopyright);
  c.Property("CustomActionAuthor", &A::GetCustomActionAuthor);
  // Run state: readable by scripts, never stored with the project.
  c.Property("IterationCount", &A::GetIterationCount, &A::SetIterationCount).Stored(false);
  c.Property("CurrentIteration", &A::GetCurrentIteration);
KS_END_CLASS

namespace {

// Asks the container first, so that code running without the custom action services gets null. The
// callers here treat null like a missing definition.
TRef<IQXCustomActionServices> ServicesOrNull() {
  return TCoreIoC::IsRegistered<IQXCustomActionServices>() ? TCoreCustomActions::Services() : nullptr;
}

}  // namespace

// --- the information object ---------------------------------------------------------------

TQXUserActionInfo::TQXUserActionInfo(const TRef<IQXAction>& action, const TRef<IPropertyStore>& propertyStore)
    : TQXActionInfo(action, propertyStore), FStore(propertyStore) {}

// Gives the store or throws, so the getter and putter in Invoke need no null check. It is the
// store passed at construction: when ReloadFromActionDef gives the action a new store, an existing
// information object still holds the old one.
TRef<IPropertyStore> TQXUserActionInfo::Store() {
  if (!FStore) throw EArgumentException("The action has no property store");
  return FStore;
}

// The action's own three members are matched first, whatever the letter case, so a package
// property called "Description" is not reachable by name here. Other names give their position in
// the store, or -1 when unknown or when there is no store. The fixed numbers must agree with the
// switches in Invoke.
int32_t TQXUserActionInfo::GetIDOfName(const std::string& name) {
  const std::string lower = LowerCaseAZ(name);
  if (lower == "enabled") return 999;
  if (lower == "ignorefailure") return 998;
  if (lower == "description") return 997;
  return FStore ? FStore->IndexOf(name) : -1;
}

// Serves script access to the action: the fixed IDs go to the action's own members, other IDs are
// taken as positions in the property store. The two lambdas only read or write a value;
// InvokeByMemberRules is given both, along with the call's flags and arguments.
HRESULT TQXUserActionInfo::Invoke(TDispID dispID, uint16_t flags, std::vector<Variant>& args, Variant* result,
                                  TExcepInfo* excepInfo) {
  if (!IsDispatchTargetAlive()) return RPC_E_DISCONNECTED;
  auto getter = [this](int32_t id, const std::vector<Variant>&, Variant& value) -> HRESULT {
    switch (id) {
      case 999: value = Variant(Get_Enabled()); return S_OK;
      case 998: value = Variant(Get_IgnoreFailure()); return S_OK;
      case 997: value = Variant(Get_Description()); return S_OK;
      default: break;
    }
    TRef<IPropertyStore> store = Store();
    // An ID is only a position, so it is checked against the present count; a store that has
    // shrunk since the name was looked up gives E_FAIL.
    if (id < 0 || id >= store->Get_Count()) return E_FAIL;
    TRef<IProperty> property = store->Get_Item(id);
    if (!property) return E_FAIL;
    // The value in the property's own type.
    switch (property->Get_PropertyType()) {
      case 2: value = Variant(property->Get_AsInteger()); break;
      case 3: value = Variant(property->Get_AsBoolean()); break;
      case 4: value = Variant::FromDate(property->Get_AsFloat()); break;
      case 5: value = Variant(property->Get_AsFloat()); break;
      default: value = Variant(property->Get_AsString()); break;
    }
    return S_OK;
  };
  // Writes the first argument. Store values are set by name through the store, not on the property
  // object, and the variant is handed over without conversion here; the three fixed members
  // convert it themselves.
  auto putter = [this](int32_t id, const std::vector<Variant>& a) -> HRESULT {
    if (a.empty()) return DISP_E_BADPARAMCOUNT;
    const Variant& value = a.front();
    switch (id) {
      case 999: Set_Enabled(value.ToBoolean()); return S_OK;
      case 998: Set_IgnoreFailure(value.ToBoolean()); return S_OK;
      case 997: Set_Description(value.ToString()); return S_OK;
      default: break;
    }
    TRef<IPropertyStore> store = Store();
    if (id < 0 || id >= store->Get_Count()) return E_FAIL;
    TRef<IProperty> property = store->Get_Item(id);
    if (!property) return E_FAIL;
    store->SetValue(property->Get_Name(), value);
    return S_OK;
  };
  return InvokeByMemberRules(dispID, flags, args, result, excepInfo, ClassName(), getter, putter);
}

// --- construction -----------------------------------------------------------------------------

TQXBaseUserAction::TQXBaseUserAction() { FPropertyStore = CoPropertyStoreImpl::Create(); }

TQXBaseUserAction::~TQXBaseUserAction() = default;

// The package's clean-up hook has to run before the base class starts its own destruction, while
// the property store and scripts are still there. A failure is logged and goes no further, so the
// base step is reached.
void TQXBaseUserAction::BeforeDestruction() {
  try {
    CallCleanUp();
  } catch (const std::exception& e) {
    TDiagnostics::_Log()->Warn("The clean-up of a package-defined action failed: " + std::string(e.what()));
  }
  TQXAction::BeforeDestruction();
}

// --- binding ----------------------------------------------------------------------------------

void TQXBaseUserAction::SetActionTypeID(const std::string& value) {
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  // The same-type test below compares the resolved ID, so two spellings that resolve alike do not
  // cause a second bind, which would reset the property values. After a failed bind the type ID is
  // empty, so setting the same non-empty ID again makes another attempt.
  std::string id = services ? services->ResolveActionTypeID(value) : value;
  if (TQXAction::GetActionTypeID() == id) return;
  // Kept apart from the base class's type ID, which BindTo empties when it finds no definition.
  FGivenActionTypeID = id;
  BindTo(id);
}

// Rebuilds the store and the event scripts from the definition of the given ID. Values in the
// store are lost, so a caller that wants to keep them must save them first, as ReloadFromActionDef
// does. With no definition, no services or an empty ID, the action ends with an empty store, an
// empty type ID and FIsValid false.
void TQXBaseUserAction::BindTo(const std::string& id) {
  TQXAction::SetActionTypeID(id);
  // The cached package name belongs to the former type; GetActionPackage looks it up again on its
  // next call.
  FPackageNameKnown = false;
  auto builder = FPropertyStore.As<IPropertyStoreBuilder>();
  if (!builder) return;
  builder->Clear();
  FEncryptedProperties.clear();
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  TRef<IQXUserActionDef> definition = services && !id.empty() ? services->GetActionDef(id) : nullptr;
  if (!definition) {
    TQXAction::SetActionTypeID(std::string());
    FIsValid = false;
    return;
  }
  // Comes before the property loop and copies the definition's own fields, among them the load
  // stamp that ReloadFromActionDef compares.
  ActionDefLoaded(definition);
  for (int32_t i = 0; i < definition->GetPropertyCount(); ++i) {
    TRef<IQXUserActionPropertyDef> def = definition->GetProperty(i);
    // The definition's property type is an enumeration; the store works with numeric codes, and
    // the table turns one into the other.
    const int32_t code = UserPropTypeToConst[static_cast<size_t>(def->GetPropertyType())];
    TRef<IProperty> property;
    try {
      property = builder->AddProperty(def->GetName(), code, Variant(def->GetDefaultValue()));
    } catch (const std::exception&) {
      // A default that the type cannot hold: the type's own zero.
      property = builder->AddProperty(def->GetName(), code, Variant(std::string()));
    }
    property->Set_Hidden(def->GetIsHidden());
    property->Set_DesignTimeReadOnly(def->GetIsDesignTimeReadOnly());
    property->Set_Category(def->GetCategory());
    property->Set_Description(def->GetDescription());
    property->Set_Alias(def->GetAlias());
    property->Set_StringSubType(static_cast<int32_t>(def->GetStringSubtype()));
    property->Set_FileFilter(def->GetFileFilter());
    // Names are kept in lower case because UpdateProperty, WriteProperties and PropertyText lower
    // the name before they look it up.
    if (def->GetEncrypted()) FEncryptedProperties.insert(LowerCaseAZ(def->GetName()));
  }
  // Taken before the definition's events are added, so it counts the scripts that were there ahead
  // of them.
  FBaseEventCount = GetScriptCount();
  FDefinitionEvents.clear();
  for (int32_t i = 0; i < definition->GetEventCount(); ++i) {
    TRef<IQXUserActionEventDef> event = definition->GetEvent(i);
    TRef<IQXActionScript> script = AddScript(event->GetName());
    FDefinitionEvents.insert(LowerCaseAZ(event->GetName()));
    TRef<IQXActionScriptParams> params = script->GetParams();
    // Cleared first so that a script which already has parameters does not end up with them twice.
    // The action and its properties come first, then the event's own parameters in definition
    // order; InitialiseScriptParams builds the same list and must stay in step.
    params->Clear();
    params->AddParam("Action", TScriptParamType::ptConst);
    params->AddParam("ActionProperties", TScriptParamType::ptConst)->SetParamTypeName("PropertyStore");
    for (int32_t p = 0; p < event->GetParamCount(); ++p) {
      TRef<IQXUserActionScriptParamDef> param = event->GetParam(p);
      params->AddParam(param->GetName(), param->GetParamType() == TQXEventParamType::ptInOut
                                             ? TScriptParamType::ptVar
                                             : TScriptParamType::ptConst);
    }
  }
  // From here on UpdateProperty accepts values and WriteProperties writes them; both do nothing
  // while this is false.
  FIsValid = true;
  if (TCoreIoC::IsRegistered<ICoreActionService>())
    if (TRef<ICoreActionImageManager> images = ActionImageManager()) SetimageIndex(images->GetImageIndexByID(id));
}

bool TQXBaseUserAction::IsDefinitionEvent(const std::string& name) {
  return FDefinitionEvents.contains(LowerCaseAZ(name));
}

void TQXBaseUserAction::ActionDefLoaded(const TRef<IQXUserActionDef>& definition) {
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  TRef<IQXUserActionPackageDef> package = services ? services->GetActionPackage(definition->GetActionID()) : nullptr;
  // The stamp of the package load this action was built from. Without a package it is 0, so a
  // package found later with a stamp above 0 counts as newer.
  FLastLoadedFromActionDef = package ? package->GetLastLoaded() : 0;
  FEncryptedPackage = package ? package->GetIsEncrypted() : false;
  FActionName = definition->GetActionName();
  FDescriptionFormat = definition->GetDescriptionFormat();
  FQuickHelpFilename = definition->GetQuickHelpFilename();
  FHelpTopicID = definition->GetHelpTopicID();
  FCustomActionCopyright = definition->GetCopyright();
  FCustomActionAuthor = definition->GetAuthor();
  FSerializeAs = definition->GetSerializeAs();
  // Time-outs and running as another user apply only to actions that start a program; both flags
  // follow the base type.
  FCanTimeout = FCanImpersonateUser = definition->GetBaseType() == TQXUserActionBaseType::ExecuteProgramAction;
}

// For callers that cannot go on without a definition: it throws where GetBaseActionType falls back
// to a standard action. IsIteratorAction and GetNextActionSource use this one and so can throw.
TRef<IQXUserActionDef> TQXBaseUserAction::GetActionDef() {
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  const std::string id = TQXAction::GetActionTypeID();
  TRef<IQXUserActionDef> definition = services && !id.empty() ? services->GetActionDef(id) : nullptr;
  if (!definition) throw Exception("ActionDef not found for type " + id);
  return definition;
}

// Brings the action up to date after its package was loaded again: keep the old store and script
// texts, bind anew, then put back what still fits. It does nothing when the package is no newer
// than the one the action was built from.
void TQXBaseUserAction::ReloadFromActionDef() {
  const std::string id = TQXAction::GetActionTypeID();
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  TRef<IQXUserActionPackageDef> package = services && !id.empty() ? services->GetActionPackage(id) : nullptr;
  TRef<IQXUserActionDef> definition = package ? package->FindActionByID(id) : nullptr;
  // The definition has gone, so the action becomes invalid and shows this text as its name, since
  // InternalGetActionName prefers FActionName to the stored name. The property store itself is
  // left as it was.
  if (!definition) {
    FIsValid = false;
    TQXAction::SetActionTypeID(std::string());
    FActionName = "Invalid Action (Action Definition Not Found)";
    return;
  }
  if (!(package->GetLastLoaded() > FLastLoadedFromActionDef)) return;
  FIsValid = false;
  // The reference keeps the old values alive. A new store is needed because BindTo clears the
  // store it works on, which would otherwise be this same one.
  TRef<IPropertyStore> old = FPropertyStore;
  FPropertyStore = CoPropertyStoreImpl::Create();
  struct TSavedEvent {
    std::string Name, Text, Language;
    std::vector<int32_t> Lines;
  };
  // Script texts, languages and break points are copied out by value, as the script objects are
  // dropped before the rebind.
  std::vector<TSavedEvent> saved;
  for (int32_t i = 0; i < GetScriptCount(); ++i) {
    TRef<IQXActionScript> script = GetScript(i);
    TSavedEvent e{script->GetName(), script->GetScript(), script->GetScriptLanguage(), {}};
    for (int32_t b = 0; b < script->GetBreakPointCount(); ++b) e.Lines.push_back(script->GetBreakPointLine(b));
    saved.push_back(std::move(e));
  }
  // The standard events come back with the class's own set (clearing adds
  // them again, each with its parameters once), so that their texts (an
  // execute condition, a script after the action) survive the rebind as the
  // definition's events do.
  ClearScripts();
  BindTo(std::string());
  // This bind fills the new store and, through ActionDefLoaded, takes over the package's newer
  // stamp, so that the next call returns early.
  BindTo(id);
  // Values move by name and as text, which lets a property change its type: an integer 5 arrives
  // as "5" if the new definition makes it a string. Properties the new definition lacks are
  // dropped, and ones it adds keep their defaults.
  for (int32_t i = 0; i < old->Get_Count(); ++i) {
    TRef<IProperty> property = old->Get_Item(i);
    if (FPropertyStore->IndexOf(property->Get_Name()) < 0) continue;
    try {
      FPropertyStore->SetValue(property->Get_Name(), Variant(property->Get_AsString()));
    } catch (const std::exception&) {
      // A value the new type cannot hold keeps the new default.
    }
  }
  // An event the new definition no longer has finds no script, and its text is dropped. Break
  // points are cleared before the saved ones are added, so none appears twice.
  for (const TSavedEvent& e : saved) {
    TRef<IQXActionScript> script = GetScriptByName(e.Name);
    if (!script) continue;
    script->SetScript(e.Text);
    script->SetScriptLanguage(e.Language);
    script->ClearBreakPoints();
    for (int32_t line : e.Lines) script->AddBreakPoint(line);
  }
}

// --- identity ---------------------------------------------------------------------------------

std::string TQXBaseUserAction::InternalGetActionName() {
  // The name from the definition wins; the stored one serves only while no definition has supplied
  // a name.
  return FActionName.empty() ? FInternalCustomActionName : FActionName;
}

TQXUserActionBaseType TQXBaseUserAction::GetBaseActionType() {
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  const std::string id = TQXAction::GetActionTypeID();
  TRef<IQXUserActionDef> definition = services && !id.empty() ? services->GetActionDef(id) : nullptr;
  return definition ? definition->GetBaseType() : TQXUserActionBaseType::StandardAction;
}

bool TQXBaseUserAction::IsIteratorAction() {
  return GetActionDef()->GetBaseType() == TQXUserActionBaseType::IteratorAction;
}

TQXActionType TQXBaseUserAction::GetActionType() {
  switch (GetBaseActionType()) {
    case TQXUserActionBaseType::IteratorAction: return TQXActionType::atIteratorAction;
    case TQXUserActionBaseType::DecisionAction: return TQXActionType::atIfThenAction;
    default: return TQXActionType::atStandardAction;
  }
}

std::string TQXBaseUserAction::GetActionPackage() {
  // The flag is set before the lookup, so a failed lookup is remembered too, as an empty name, and
  // is not tried again until the next BindTo.
  if (!FPackageNameKnown) {
    FPackageNameKnown = true;
    try {
      FPackageName = ActionServiceInternal()->GetPackageByID(TQXAction::GetActionTypeID());
    } catch (const std::exception&) {
      FPackageName.clear();
    }
  }
  return FPackageName;
}

void TQXBaseUserAction::GetHiddenProperties(TStringList& props) {
  TQXAction::GetHiddenProperties(props);
  props.Add("ActionTypeID");
  props.Add("PropertyStore");
  if (!GetCanTimeout()) {
    props.Add("EnableTimeout");
    props.Add("Timeoutlength");
    props.Add("TerminateOnTimeout");
  }
}

void TQXBaseUserAction::GetReadOnlyProperties(TStringList& props) {
  TQXAction::GetReadOnlyProperties(props);
  props.Add("CustomActionName");
}

void TQXBaseUserAction::GetNonSearchProperties(TStringList& props) {
  TQXAction::GetNonSearchProperties(props);
  props.Add("ActionTypeID");
  props.Add("CustomActionName");
}

// --- property values --------------------------------------------------------------------------

bool TQXBaseUserAction::HasProperty(const std::string& name) { return FPropertyStore->IndexOf(name) != -1; }

// Puts one stored value into the store. Enciphered properties are deciphered here, so the store
// holds plain text and WriteProperties has to encipher them again. A name the definition does not
// have is passed over in silence.
void TQXBaseUserAction::UpdateProperty(const std::string& name, const std::string& value) {
  if (!FIsValid) return;
  try {
    if (FPropertyStore->IndexOf(name) < 0) return;
    const bool encrypted = FEncryptedProperties.contains(LowerCaseAZ(name));
    FPropertyStore->SetValue(name, Variant(encrypted ? DecryptString(value) : value));
  } catch (const std::exception&) {
    // A stored value the property cannot take keeps the property's value.
  }
}

void TQXBaseUserAction::WriteProperties(const TRef<ICustomPropertyWriter>& writer) {
  if (!FIsValid) return;
  for (int32_t i = 0; i < FPropertyStore->Get_Count(); ++i) {
    TRef<IProperty> property = FPropertyStore->Get_Item(i);
    const int32_t code = property->Get_PropertyType();
    // Codes 0 to 5 have an entry in the table; any other code is written as a string, which
    // matches the text form the value is written in.
    const TCustomPropType type = code >= 0 && code < 6 ? ConstToXMLPropType[code] : ptString;
    std::string value = property->Get_AsString();
    if (FEncryptedProperties.contains(LowerCaseAZ(property->Get_Name()))) value = EncryptString(value);
    writer->WriteProperty(property->Get_Name(), type, value);
  }
}

// Decides the conditional parts of a description. Text counts as true when not empty, numbers and
// dates when not zero; an unknown property or type code is false.
bool TQXBaseUserAction::IsPropertyTrue(const std::string& name) {
  TRef<IProperty> property = FPropertyStore->Get_ItemByName(name);
  if (!property) return false;
  switch (property->Get_PropertyType()) {
    case 0:
    case 1: return !property->Get_AsString().empty();
    case 2: return property->Get_AsInteger() != 0;
    case 3: return property->Get_AsBoolean();
    case 4:
    case 5: return property->Get_AsFloat() != 0;
    default: return false;
  }
}

std::string TQXBaseUserAction::PropertyText(const std::string& name) {
  // An enciphered property yields no text, so its value does not show up in a description.
  // IsPropertyTrue has no such test, so a description can still depend on whether the value is
  // set.
  if (FEncryptedProperties.contains(LowerCaseAZ(name))) return {};
  TRef<IProperty> property = FPropertyStore->Get_ItemByName(name);
  return property ? property->Get_AsString() : std::string();
}

// Fills the description format in three passes: conditional parts, then the action name, then
// plain property tags. Conditions go first because the text they choose may itself hold tags for
// the later passes, and because the last pass would take their braces for a property tag.
std::string TQXBaseUserAction::GetFormattedDescription() {
  if (FDescriptionFormat.empty() || FDescriptionFormat == "{Action Name}") return FActionName;
  std::string text = FastTagReplace(FDescriptionFormat, "{?", "?}", [&](std::string& tag) {
    const size_t first = tag.find(':');
    // A tag with no colon is no condition and is put back with its marks. Otherwise
    // "{?Force:forced:normal?}" splits into name "Force", "forced" and "normal", and gives
    // "forced" when Force is true. With no second colon the false part is empty; further colons
    // stay in the false part.
    if (first == std::string::npos) {
      tag = "{?" + tag + "?}";
      return;
    }
    const std::string name = tag.substr(0, first);
    const size_t second = tag.find(':', first + 1);
    const std::string ifTrue = tag.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string ifFalse = second == std::string::npos ? std::string() : tag.substr(second + 1);
    tag = IsPropertyTrue(name) ? ifTrue : ifFalse;
  });
  text = SuperFastStringReplace(text, "{Action Name}", FActionName,
                                TReplaceFlags{TReplaceFlag::rfReplaceAll, TReplaceFlag::rfIgnoreCase});
  text = FastTagReplace(text, "{", "}", [&](std::string& tag) { tag = PropertyText(tag); });
  return ReplaceLineBreaks(text);
}

void TQXBaseUserAction::InitialiseScriptParams(const TRef<IQXActionScript>& script) {
  TQXAction::InitialiseScriptParams(script);
  TRef<IQXCustomActionServices> services = ServicesOrNull();
  const std::string id = TQXAction::GetActionTypeID();
  TRef<IQXUserActionDef> definition = services && !id.empty() ? services->GetActionDef(id) : nullptr;
  if (!definition) return;
  // An iterator's standard events get their parameters first. If the definition has an event of
  // the same name, the list is then cleared and rebuilt from the definition; otherwise what was
  // set up so far stands.
  if (definition->GetBaseType() == TQXUserActionBaseType::IteratorAction) InitialiseIteratorScriptParams(script);
  TRef<IQXUserActionEventDef> event = definition->FindEvent(script->GetName());
  if (!event) return;
  TRef<IQXActionScriptParams> params = script->GetParams();
  params->Clear();
  params->AddParam("Action", TScriptParamType::ptConst);
  params->AddParam("ActionProperties", TScriptParamType::ptConst)->SetParamTypeName("PropertyStore");
  for (int32_t p = 0; p < event->GetParamCount(); ++p) {
    TRef<IQXUserActionScriptParamDef> param = event->GetParam(p);
    params->AddParam(param->GetName(), param->GetParamType() == TQXEventParamType::ptInOut ? TScriptParamType::ptVar
                                                                                           : TScriptParamType::ptConst)
        ->SetParamTypeName("OleVariant");
  }
}

// --- time-outs ----------------------------------------------------------------------------------

void TQXBaseUserAction::SetImpersonation(const TRef<IProcess>& process) {
  process->SetImpersonateUser(FImpersonateUser);
  process->SetImpersonateUserName(FImpersonateUserName);
  process->SetImpersonateUserPassword(GetImpersonateUserPassword());
  process->SetImpersonateUserNetCredsOnly(FImpersonateUseNetCredOnly);
}

// Prepares a process for a program action: user, encoding, then time-out. A caller without a
// definition at hand may pass null; it is then looked up, which throws when none is found.
void TQXBaseUserAction::SetProgramRunSettings(const TRef<IProcess>& process, TRef<IQXUserActionDef> definition) {
  SetImpersonation(process);
  if (!definition) definition = GetActionDef();
  // A code page of 1, or one for which no encoding is found, leaves the encoding the process
  // already has.
  if (definition->GetCodePage() != 1)
    if (const TEncoding* encoding = EncodingOfCodePage(definition->GetCodePage())) process->SetEncoding(encoding);
  SetTimeoutOptions(process);
}

void TQXBaseUserAction::SetTimeoutOptions(const TRef<IProcess>& process) {
  // A length of 0 means no time-out, the same as having it switched off; the process then keeps
  // its own settings.
  if (!process || !GetCanTimeout() || !FEnableTimeout || FTimeoutLength == 0) return;
  // The default length of 2 becomes 120000. The cast comes before the multiplication so that the
  // product is worked out unsigned.
  process->SetTimeout(static_cast<uint32_t>(FTimeoutLength) * 60000u);
  process->SetTerminateOnTimeout(FTerminateOnTimeout);
}

// --- the hooks ----------------------------------------------------------------------------------

template <class C>
bool TQXBaseUserAction::WithContext(TRef<C> context, bool withInfo, const std::function<void(const TRef<C>&)>& body) {
  // Stays null when no information object is wanted. Otherwise the object is made with a reference
  // to this action and to the current store, so it must be made afresh for each hook call and not
  // kept across a reload.
  TRef<IActionInfo> info;
  if (withInfo) info = MakeInterface<IActionInfo, TQXUserActionInfo>(SelfRef(), FPropertyStore);
  return WithCustomActionContext(context, info, FPropertyStore, *this, body);
}

bool TQXBaseUserAction::WithDesignTimeContext(
    const std::function<void(const TRef<ICustomActionDesignTimeContext>&)>& body) {
  return WithContext<ICustomActionDesignTimeContext>(CoCustomActionDesignTimeContext::Create(), true, body);
}

// Runs the package's execute hook. The outcome comes back through the captured result, which
// starts as false, so a hook that is never reached counts as failure. Exceptions become an error
// message and a failed result instead of leaving this method.
bool TQXBaseUserAction::Execute() {
  if (TQXAction::GetActionTypeID().empty()) {
    SendMessage("Action Definition Missing for this Action!", TStatusTag::Error);
    return false;
  }
  bool result = false;
  try {
    WithContext<ICustomActionExecuteContext>(CoCustomActionExecuteContext::Create(), true,
                                             [&](const TRef<ICustomActionExecuteContext>& context) {
                                               result = DoCustomExecute(context);
                                             });
  } catch (const std::exception& e) {
    SendMessage(std::string("Error executing action : ") + e.what(), TStatusTag::Error);
    // The hook may already have returned true when something after it throws, so the result is set
    // back.
    result = false;
  }
  // A decision that is false ends as skipped, in line with GetNextActionSource, which then passes
  // its children by.
  if (GetBaseActionType() == TQXUserActionBaseType::DecisionAction && !FDecision)
    SetActionStatus(TQXActionStatus::bsCompletedSkipped);
  return result;
}

bool TQXBaseUserAction::Validate(const TRef<IQXActionValidationError>& error) {
  if (TQXAction::GetActionTypeID().empty()) {
    if (error) error->AddError("Action", "Action Definition (qxap) Missing for this action.", nullptr);
    return false;
  }
  // Held only while the hook runs, so that AddValidationErrorMessage and AddOptionsValidationError
  // have somewhere to report; outside a validation they do nothing. The scope exit clears it on a
  // throw as well.
  FValidationError = error;
  TScopeExit clear([&] { FValidationError = nullptr; });
  bool result = false;
  try {
    WithContext<ICustomActionValidateContext>(CoCustomActionValidateContext::Create(), true,
                                              [&](const TRef<ICustomActionValidateContext>& context) {
                                                result = DoCustomValidate(context);
                                              });
  } catch (const std::exception& e) {
    if (error) error->AddError("Error Validating action :", ReplaceLineBreaks(e.what()), nullptr);
    result = false;
  }
  return result;
}

void TQXBaseUserAction::Loaded() {
  TQXAction::Loaded();
  CallLoaded();
}

void TQXBaseUserAction::CallLoaded() {
  // An action without a definition has no hook to call and loads quietly, whereas Updated throws
  // in the same state. Hook errors differ likewise: here they are reported and loading goes on,
  // there they reach the caller.
  if (TQXAction::GetActionTypeID().empty()) return;
  try {
    WithDesignTimeContext([&](const TRef<ICustomActionDesignTimeContext>& context) { DoCustomLoaded(context); });
  } catch (const std::exception& e) {
    ReportGlobalError(std::string("Error occured in OnLoaded action event:\r\n") + e.what());
  }
}

void TQXBaseUserAction::Updated() {
  TQXAction::Updated();
  if (TQXAction::GetActionTypeID().empty())
    throw Exception("[PropertiesChanged] Action Definition Missing for this Action!");
  try {
    WithDesignTimeContext(
        [&](const TRef<ICustomActionDesignTimeContext>& context) { DoCustomPropertiesChanged(context); });
  } catch (const std::exception& e) {
    throw Exception(std::string("Error calling OnPropertiesChanged : ") + e.what());
  }
}

void TQXBaseUserAction::CallCleanUp() {
  if (TQXAction::GetActionTypeID().empty()) return;
  try {
    // Clean-up runs while the action is going: the hook gets no
    // information object, which would have to hold the action.
    WithContext<ICustomActionDesignTimeContext>(
        CoCustomActionDesignTimeContext::Create(), false,
        [&](const TRef<ICustomActionDesignTimeContext>& context) { DoCustomCleanUp(context); });
  } catch (const std::exception& e) {
    ReportGlobalError(std::string("Error occured in Cleanup action event:\r\n") + e.what());
  }
}

void TQXBaseUserAction::AddValidationErrorMessage(const std::string& name, const std::string& message) {
  if (FValidationError) FValidationError->AddError(name, message, nullptr);
}

void TQXBaseUserAction::AddOptionsValidationError(const std::string& message, const TRef<IInterface>& optionsObject) {
  // Reports only during a validation and only for an object that has an options name. A name
  // without "options" in it gets the word added: "Compiler" becomes "Compiler Options", while
  // "Search options" stays as it is.
  if (!FValidationError) return;
  auto options = optionsObject.As<IQXOptionsObject>();
  if (!options) return;
  std::string name = options->GetOptionsName();
  if (LowerCaseAZ(name).find("options") == std::string::npos) name = std::string(TrimControlsAndSpaces(name)) + " Options";
  FValidationError->AddError(name, message, optionsObject);
}

// --- decisions and loops ------------------------------------------------------------------------

void TQXBaseUserAction::SetIterationCount(uint32_t value) {
  // The flag matters as much as the number: NoMoreIterations ignores the count until it has been
  // set through here.
  FIterationCount = value;
  FIterationCountSet = true;
}

// Says whether the loop is over. A request to leave wins over everything, and a loop not yet
// started is never over. After that it goes on while the count is set and not below the current
// iteration, which starts at 1: with a count of 3, iterations 1, 2 and 3 run and 4 ends it; a
// count of 0 ends it at once.
bool TQXBaseUserAction::NoMoreIterations() {
  if (FExitLoop) return true;
  if (!FInitialised) return false;
  if (FIterationCountSet && FIterationCount >= static_cast<uint32_t>(FCurrentIteration)) return false;
  return true;
}

void TQXBaseUserAction::GetNextActionSource(TQXNextActionSourceState state, TQXNextAction& next) {
  switch (GetActionDef()->GetBaseType()) {
    case TQXUserActionBaseType::IteratorAction: {
      bool resetChildren = false;
      GetNextActionSourceEx(*this, state, next, FInitialised, NoMoreIterations(), FCurrentIteration, resetChildren,
                            FError);
      // Only noted here; the children are reset at the start of the next execute pass.
      if (resetChildren) FFinished = true;
      // Cleared after NoMoreIterations has been read for this decision, so a request to leave
      // takes effect once and does not end a later run of the loop.
      if (state == TQXNextActionSourceState::nsAfterChildren) FExitLoop = false;
      break;
    }
    case TQXUserActionBaseType::DecisionAction:
      // A false decision hands control back to the parent before the children get their turn. When
      // it is true, the value the caller put in next stands.
      if (!FDecision && state == TQXNextActionSourceState::nsBeforeChildren) next = TQXNextAction::naDelegateToParent;
      break;
    default: TQXAction::GetNextActionSource(state, next); break;
  }
}

TRef<IQXAction> TQXBaseUserAction::GetNextAction(const TRef<IQXActionContext>& context,
                                                 const TRef<IQXAction>& action) {
  TRef<IQXAction> result = TQXAction::GetNextAction(context, action);
  // When this iterator itself has just run and has more to do, the next action is its first child
  // that can run; with no such child it is the iterator again, so an empty loop still goes through
  // its iterations. In other cases the base class's answer is used, which is why it is fetched
  // first.
  if (FInitialised && action && action->GetObjectID() == GetObjectID() && !NoMoreIterations() &&
      GetBaseActionType() == TQXUserActionBaseType::IteratorAction) {
    TRef<IQXAction> child = GetFirstExcutableChildAction();
    return child ? child : SelfRef();
  }
  return result;
}

std::string TQXBaseUserAction::GetStatusText() {
  std::string text = TQXAction::GetStatusText();
  // A prefix test: only a status that begins with "Completed" is replaced by the iteration text,
  // so failures and other states keep theirs.
  if (text.rfind("Completed", 0) == 0 && GetBaseActionType() == TQXUserActionBaseType::IteratorAction)
    return GetIteratorStatusText(NoMoreIterations() || !FInitialised, FCurrentIteration, FIterationCountSet,
                                 static_cast<int32_t>(FIterationCount));
  return text;
}

void TQXBaseUserAction::ResetIterator(bool full) {
  // The full reset has to come before the next block, which clears the flag it depends on. Without
  // full, the iteration number and the count keep their values, but the count no longer applies
  // because its flag is cleared.
  if (FInitialised && full) {
    FCurrentIteration = 0;
    FIterationCount = ~0u;
  }
  if (FInitialised) {
    FIterationCountSet = false;
    FInitialised = false;
    FFinished = false;
  }
  // These two are cleared even when the loop never started, as a request to leave can be set
  // before that.
  FExitLoop = false;
  FTimedOut = false;
}

void TQXBaseUserAction::AssignCurrentValue(const TRef<ICustomActionExecuteContext>& context) {
  // Past the last iteration there is no value to fetch, so the variable keeps the one from the
  // last pass.
  if (NoMoreIterations()) return;
  Variant value = GetCurrentValue(context);
  TRef<IProperty> variable = context->Get_Properties()->Get_ItemByName("Variable");
  const std::string name = variable ? variable->Get_AsString() : std::string();
  // A value a package's code made is not the project's text: a value from
  // outside, never command-line syntax.
  if (!name.empty()) StoreVariable(name, value, TTextKind::Outside);
}

// Starts the loop: checks that the definition has the two properties a loop needs, runs the
// first-run script and the package's own start, then sets the first value. Each failure is thrown,
// not returned.
void TQXBaseUserAction::InitialiseIterator(const TRef<ICustomActionExecuteContext>& context) {
  TRef<IPropertyStore> properties = context->Get_Properties();
  if (!properties || properties->IndexOf("Variable") < 0)
    throw EIteratorException("Iterator action invalid. Variable Property not found.");
  if (properties->IndexOf("FailIfNoIterations") < 0)
    throw EIteratorException("Iterator action invalid. FailIfNoIterations Property not found.");
  CallOnFirstRunScriptEvent(*this);
  if (!BeforeFirstIteration(context)) throw Exception(std::string());
  // Both must be set before the check below: NoMoreIterations answers false for a loop that is not
  // initialised, so an empty loop would go unnoticed, and it compares the count with this number.
  FCurrentIteration = 1;
  FInitialised = true;
  if (properties->Get_ItemByName("FailIfNoIterations")->Get_AsBoolean() && NoMoreIterations())
    throw EIteratorException("Failing because there are no iterations to perform.");
  const std::string name = properties->Get_ItemByName("Variable")->Get_AsString();
  if (name.empty() && IsVariableCompulsory(context))
    throw EIteratorException("No variable has been set for the iterator.");
  // An empty name is allowed where the variable is not compulsory; a name that is given must exist
  // before the first value is stored in it.
  if (!name.empty() && !IsVariableDefined(name))
    throw EIteratorException("Iterator variable " + name + " has not been defined.");
  AssignCurrentValue(context);
  CallOnAfterInitialisationEvent(*this, static_cast<int32_t>(FIterationCount));
}

void TQXBaseUserAction::DoIteratorTail(const TRef<ICustomActionExecuteContext>& context) {
  try {
    // The script and the package's hook still see the number of the iteration that has just ended;
    // only then does it go up, and the new value is fetched for the new number.
    CallOnAfterEachIterationScript(*this, FCurrentIteration);
    AfterEachIteration();
    ++FCurrentIteration;
    AssignCurrentValue(context);
  } catch (const EIteratorException&) {
    // Iterator errors pass through with their own text; the general handler below would put its
    // prefix before them.
    throw;
  } catch (const std::exception& e) {
    throw Exception(std::string("Error Setting Variable: ") + e.what());
  }
}

bool TQXBaseUserAction::DoIteratorCustomExecute(const TRef<ICustomActionExecuteContext>& context) {
  // An error left from choosing the next action is reported on this pass, which fails; clearing it
  // lets a later pass run.
  if (!FError.empty()) {
    SendMessage(FError, TStatusTag::Error);
    FError.clear();
    return false;
  }
  // If the run count has dropped below the internal one, the internal count starts again from it:
  // a run count of 0 against an internal 4 gives 1. Otherwise it goes up by one.
  if (GetRunCount() < FInternalRunCount)
    FInternalRunCount = GetRunCount() + 1;
  else
    ++FInternalRunCount;
  if (FFinished) {
    ResetChildrenAtRuntime(false);
    FFinished = false;
  }
  // Both halves of a pass are handed over: the step on from an earlier iteration and the
  // first-time start. The start answers with FInitialised, which InitialiseIterator sets before
  // its last checks, so a failure in those shows as an exception and not as false.
  if (!RunIteratorPass(*this, FInitialised, FCurrentIteration, [&] { DoIteratorTail(context); },
                       [&] {
                         InitialiseIterator(context);
                         return FInitialised;
                       }))
    return false;
  // The pass that finds the loop finished is no iteration, so its increment is taken back.
  // AfterLastIteration runs here for an empty loop as well, and an error in it fails the action.
  if (NoMoreIterations()) {
    --FInternalRunCount;
    try {
      AfterLastIteration();
    } catch (const EIteratorException& e) {
      SendMessage(e.Message(), TStatusTag::Error);
      return false;
    } catch (const std::exception& e) {
      SendMessage("Error cleaning up after iterator : ", TStatusTag::Error);
      SendMessage(e.what(), TStatusTag::Error);
      return false;
    }
  }
  return true;
}

namespace Actions::Custom::BaseUserAction {

void RegisterTypes() { TQXBaseUserAction::StaticClassInfo(); }

}  // namespace Actions::Custom::BaseUserAction

}  // namespace Kestro::Core
