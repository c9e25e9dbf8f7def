/*
 * Edits an environment block through a wrapped block object and makes both this wrapper and the
 * action message callable by name. A late-bound call takes two steps: GetIDOfName looks the name
 * up in the class's table, and InvokeMethodOrGet switches on the number found. Table and switch
 * therefore have to change together. The text form of the block links the string lists of callers
 * with the wrapped object, in both directions.
 */
#include "Core/CustomActions/Kestro.Core.CustomActions.EnvironmentBlock.h"

namespace Kestro::Core {

TCustomEnvironmentBlock::TCustomEnvironmentBlock() : FEnvironmentBlock(TEnvironmentBlockFactory::Create()) {}

void TCustomEnvironmentBlock::Clear() {
  // Set before the wrapped call, so the flag stays up even if that call throws halfway.
  FIsAltered = true;
  FEnvironmentBlock->Clear();
}

void TCustomEnvironmentBlock::LoadCurrentEnvironmentBlock() {
  FIsAltered = true;
  FEnvironmentBlock->LoadCurrentEnvironmentBlock();
}

void TCustomEnvironmentBlock::AddOrSet(const std::string& name, const std::string& value) {
  FIsAltered = true;
  FEnvironmentBlock->AddOrSet(name, value);
}

void TCustomEnvironmentBlock::RemoveVariable(const std::string& name) {
  FEnvironmentBlock->RemoveVariable(name);
  FIsAltered = true;
}

TRef<IStringsObject> TCustomEnvironmentBlock::PrivateGetEnvironmentVars() {
  // A new list on each call: changing it does not touch the block until it is handed to
  // SetEnvironment.
  TRef<IStringsObject> strings = CoStringsImpl::Create();
  TStringList lines;
  lines.SetText(FEnvironmentBlock->GetEnvironmentBlockText());
  for (int i = 0; i < lines.Count(); ++i) strings->Add(lines[i]);
  return strings;
}

void TCustomEnvironmentBlock::SetEnvironment(const TRef<IStringsObject>& strings) {
  if (!strings) throw EArgumentException("SetEnvironment needs a string list");
  // The list's whole text, split into lines again: an item that holds line
  // breaks gives one variable per line.
  std::string text;
  for (int32_t i = 0; i < strings->Get_Count(); ++i) text += strings->Get_Item(i) + "\r\n";
  TStringList lines;
  lines.SetText(text);
  FEnvironmentBlock->ApplyValues(lines);
}

namespace {

const std::vector<TDispatchMember>& BlockMembers() {
  // Built on first use and shared by all instances, since the method returns a reference.
  static const std::vector<TDispatchMember> table = {{"Clear", 200},
                                                     {"LoadCurrentEnvironmentBlock", 201},
                                                     {"AddOrSet", 202},
                                                     {"RemoveVariable", 203},
                                                     {"PrivateGetEnvironmentVars", 204},
                                                     {"PrivateGetIsAltered", 205}};
  return table;
}

const std::vector<TDispatchMember>& MessageMembers() {
  static const std::vector<TDispatchMember> table = {
      {"Get_Name", 200}, {"Set_Name", 201}, {"Get_Params", 202}, {"Set_Params", 203}};
  return table;
}

}  // namespace

int32_t TCustomEnvironmentBlock::GetIDOfName(const std::string& name) {
  return FindDispatchID(BlockMembers(), name, TNameMatch::Exact);
}

bool TCustomEnvironmentBlock::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    // Commands leave result untouched; 204 and 205 alone fill it.
    case 200:
      Clear();
      return true;
    case 201:
      LoadCurrentEnvironmentBlock();
      return true;
    case 202:
      // Checked before the arguments are read, since indexing past the end of a vector is
      // undefined.
      CheckArgCount(args, "AddOrSet", 2);
      AddOrSet(args[0].ToString(), args[1].ToString());
      return true;
    case 203:
      CheckArgCount(args, "RemoveVariable", 1);
      RemoveVariable(args[0].ToString());
      return true;
    case 204:
      result = Variant::FromDispatch(PrivateGetEnvironmentVars());
      return true;
    case 205:
      result = Variant(PrivateGetIsAltered());
      return true;
    default:
      // An unknown number is reported as unhandled, with result unchanged.
      return false;
  }
}

int32_t TQXCustomActionMessageImpl::GetIDOfName(const std::string& name) {
  return FindDispatchID(MessageMembers(), name, TNameMatch::Exact);
}

bool TQXCustomActionMessageImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 200:
      result = Variant(Get_Name());
      return true;
    case 201:
      CheckArgCount(args, "Set_Name", 1);
      // Whatever type the caller passes, the name is converted to text first, as Set_Params does
      // with its argument below.
      Set_Name(args[0].ToString());
      return true;
    case 202:
      result = Variant(Get_Params());
      return true;
    case 203:
      CheckArgCount(args, "Set_Params", 1);
      Set_Params(args[0].ToString());
      return true;
    default:
      return false;
  }
}

}  // namespace Kestro::Core
