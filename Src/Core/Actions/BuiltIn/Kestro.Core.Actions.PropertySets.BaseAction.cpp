/*
 * Looks up a property set by name, holds it while a descendant's operation runs, and offers
 * helpers that read property names and apply chosen values. Execute reports lookup failures and
 * ordinary exceptions as error messages and a false result. The value helpers work on two parallel
 * lists: one says by name and flag which properties count, the other holds the value at the same
 * index, so both must keep the same order.
 */
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.PropertySets.BaseAction.h"

#include "Core/Actions/Kestro.Core.Actions.Types.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Variables/Kestro.Core.Variables.ObjectScope.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

KS_BEGIN_CLASS(TPropertySetBaseAction, TQXAction)
  using A = TPropertySetBaseAction;
  c.Property("PropertySetName", &A::PropertySetName, &A::PropertySetName);
KS_END_CLASS

bool TPropertySetBaseAction::Execute() {
  if (PropertySetName.empty()) {
    SendMessage("Property set name is not set", TStatusTag::Error);
    return false;
  }
  try {
    TRef<IProjectObjectService> service = GetProjectObjectService();
    if (!service) {
      SendMessage("Property set object not found: " + PropertySetName, TStatusTag::Error);
      return false;
    }
    // Lives until the operation below has returned; moving it into a narrower scope would release
    // the set while it is still in use.
    THeldProjectObject held(service, GetVariableNameSpace(), PropertySetName, kPropertySetObjectCategory);
    TRef<IPropertySet> set = held.Object().As<IPropertySet>();
    if (!set) {
      SendMessage(held.Error().empty() ? "Property set object not found: " + PropertySetName : held.Error(),
                  TStatusTag::Error);
      return false;
    }
    // Set before the operation, so that a descendant can read RunSetName while it runs.
    FRunSetName = ExpandExpression(PropertySetName, true);
    return DoPropertySetOperation(set);
  } catch (const EFailAction&) {
    // Passed on untouched; this handler has to stay ahead of the general one, which would reduce
    // it to a message and a false result.
    throw;
  } catch (const std::exception& e) {
    SendMessage(std::string("An error occured : ") + e.what(), TStatusTag::Error);
    return false;
  }
}

namespace PropertySetActions {

bool IsSkipped(const std::string& name) { return SameTextAZ(name, "ObjectID") || SameTextAZ(name, "Name"); }

std::vector<std::string> PropertyNames(const TRef<IPropertySet>& set) {
  std::vector<std::string> names;
  const std::string list = set->GetPropertyList();
  size_t start = 0;
  // A list of "Name,Path,,Size" yields Path and Size: skipped names and empty pieces are dropped.
  // After the last piece, start becomes the list size plus 1, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    if (!name.empty() && !IsSkipped(name)) names.push_back(name);
    start = comma + 1;
  }
  return names;
}

namespace {
bool Chosen(const TStringList& valuesToSet, int index) {
  // A flag that cannot be read as a boolean counts as not chosen.
  return StrToBoolDef(valuesToSet.ValueFromIndex(index), false);
}
std::string ValueLine(const TStringList& setValuesTo, int index) {
  // The value list may be shorter than the flag list; a chosen property without a value line is
  // set from empty text.
  return index < setValuesTo.Count() ? setValuesTo[index] : std::string();
}
}  // namespace

int CountChosen(const TStringList& valuesToSet) {
  int n = 0;
  for (int i = 0; i < valuesToSet.Count(); ++i) n += Chosen(valuesToSet, i);
  return n;
}

bool ApplyValueLines(TQXAction& action, const TRef<IPropertySet>& set, const TStringList& valuesToSet,
                     const TStringList& setValuesTo) {
  for (int i = 0; i < valuesToSet.Count(); ++i) {
    if (!Chosen(valuesToSet, i)) continue;
    const std::string name = valuesToSet.Names(i);
    std::string value;
    if (!action.TryExpandExpression(name, ValueLine(setValuesTo, i), value, false)) return false;
    // Names the set does not have are passed over without a message, but only after expansion, so
    // a failing expansion stops the run even for such a name.
    if (IsSkipped(name) || !set->HasProperty(name)) continue;
    try {
      // Properties written before a failure keep their new values; nothing is rolled back.
      set->SetPropertyAsString(name, value, true);
    } catch (const std::exception& e) {
      action.SendMessage("Error setting " + name + " to " + value, TStatusTag::Error);
      action.SendMessage(e.what(), TStatusTag::Error);
      return false;
    }
    action.SendMessage("Property " + name + " set to " + value, TStatusTag::Information);
  }
  return true;
}

// The first line with this name decides. An unchosen line, a failed expansion and an absent name
// all give empty text, so the caller cannot tell them apart.
std::string ChosenValueOf(TQXAction& action, const TStringList& valuesToSet, const TStringList& setValuesTo,
                          const std::string& name) {
  for (int i = 0; i < valuesToSet.Count(); ++i) {
    if (!SameTextAZ(valuesToSet.Names(i), name)) continue;
    if (!Chosen(valuesToSet, i)) return {};
    std::string value;
    return action.TryExpandExpression(name, ValueLine(setValuesTo, i), value, false) ? value : std::string();
  }
  return {};
}

std::string ResolveIniFileName(TQXAction& action, const std::string& value) {
  const std::string fileName = TPathUtils::LocalPath(value);
  // Only a bare name is completed: with the project in /work/app, set.ini becomes
  // /work/app/set.ini, while sub/set.ini is returned as it is.
  if (fileName.empty() || fileName.find('/') != std::string::npos) return fileName;
  const std::string project = action.GetProjectFileName();
  const size_t slash = project.rfind('/');
  return slash == std::string::npos ? fileName : project.substr(0, slash + 1) + fileName;
}

}  // namespace PropertySetActions

}  // namespace Kestro::Core
