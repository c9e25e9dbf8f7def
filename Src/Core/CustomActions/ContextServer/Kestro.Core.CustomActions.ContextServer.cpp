/*
 * Implements the objects a context server hands to its callers: string lists, typed properties and
 * their stores, lists of names, contexts and mailboxes. Besides typed methods they have a
 * late-bound path: GetIDOfName turns a name into a number, and InvokeMethodOrGet or, for writable
 * members, InvokePropertyPut carries out the call for that number and answers false for one it
 * does not know. The numbers therefore have to agree between these methods. Mailboxes also share
 * one process-wide list, in which SendToAll finds its receivers. RegisterTypes makes the classes
 * creatable and has to run before they are asked for.
 */
#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"

#include <algorithm>

#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.FileReader.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

[[noreturn]] void IndexOutOfBounds(int32_t index) {
  throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
}

// Argument `index` of a late-bound call of `member`, which takes `count`.
const Variant& Arg(const std::vector<Variant>& args, size_t index, const char* member, size_t count) {
  return DispatchArg(args, index, member, count);
}

}  // namespace

// --- string lists ---------------------------------------------------------------------------

void TStringsObjectImpl::CheckIndex(int32_t index) const {
  // Valid are 0 to Count - 1, so an empty list has no valid index. The methods that read, replace
  // or delete by index call this before they touch the list.
  if (index < 0 || index >= FItems.Count()) IndexOutOfBounds(index);
}

int32_t TStringsObjectImpl::Get_Count() { return FItems.Count(); }

std::string TStringsObjectImpl::Get_Item(int32_t index) {
  CheckIndex(index);
  return FItems[index];
}

void TStringsObjectImpl::Set_Item(int32_t index, const std::string& value) {
  CheckIndex(index);
  FItems.Put(index, value);
}

void TStringsObjectImpl::Add(const std::string& value) { FItems.Add(value); }

void TStringsObjectImpl::Insert(int32_t index, const std::string& value) {
  // Count itself is allowed here, unlike in CheckIndex: with three items, 3 puts the new one at
  // the end.
  if (index < 0 || index > FItems.Count()) IndexOutOfBounds(index);
  FItems.Insert(index, value);
}

void TStringsObjectImpl::Delete(int32_t index) {
  CheckIndex(index);
  FItems.Delete(index);
}

void TStringsObjectImpl::Clear() { FItems.Clear(); }

int32_t TStringsObjectImpl::IndexOf(const std::string& value) { return FItems.IndexOf(value); }

std::string TStringsObjectImpl::Get_Names(int32_t index) {
  CheckIndex(index);
  return FItems.Names(index);
}

std::string TStringsObjectImpl::Get_Values(const std::string& name) { return FItems.Values(name); }

void TStringsObjectImpl::Set_Values(const std::string& name, const std::string& value) { FItems.SetValue(name, value); }

std::string TStringsObjectImpl::Get_Text() { return FItems.Text(); }

void TStringsObjectImpl::Set_Text(const std::string& value) { FItems.SetText(value); }

std::string TStringsObjectImpl::Get_CommaText() { return FItems.CommaText(); }

void TStringsObjectImpl::Set_CommaText(const std::string& value) { FItems.SetCommaText(value); }

namespace {
// The name table, the calls, the kinds and the property writes below all rest on these numbers. A
// new member needs an entry in each place that applies, or its name resolves to a number that the
// call refuses.
enum : int32_t { sCount = 1, sItem, sAdd, sInsert, sDelete, sClear, sIndexOf, sNames, sValues, sText, sCommaText };
const std::vector<TDispatchMember>& StringsMembers() {
  static const std::vector<TDispatchMember> table = {
      {"Count", sCount},   {"Item", sItem},       {"Add", sAdd},       {"Insert", sInsert},
      {"Delete", sDelete}, {"Clear", sClear},     {"IndexOf", sIndexOf}, {"Names", sNames},
      {"Values", sValues}, {"Text", sText},       {"CommaText", sCommaText}};
  return table;
}
}  // namespace

int32_t TStringsObjectImpl::GetIDOfName(const std::string& name) { return FindDispatchID(StringsMembers(), name); }

bool TStringsObjectImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case sCount:
      result = Variant(Get_Count());
      return true;
    case sItem:
      result = Variant(Get_Item(Arg(args, 0, "Item", 1).ToInteger()));
      return true;
    case sAdd:
      Add(Arg(args, 0, "Add", 1).ToString());
      // Answers the index of the last item after the add: 0 for the first one in an empty list.
      result = Variant(Get_Count() - 1);
      return true;
    case sInsert:
      Insert(Arg(args, 0, "Insert", 2).ToInteger(), Arg(args, 1, "Insert", 2).ToString());
      return true;
    case sDelete:
      Delete(Arg(args, 0, "Delete", 1).ToInteger());
      return true;
    case sClear:
      Clear();
      return true;
    case sIndexOf:
      result = Variant(IndexOf(Arg(args, 0, "IndexOf", 1).ToString()));
      return true;
    case sNames:
      result = Variant(Get_Names(Arg(args, 0, "Names", 1).ToInteger()));
      return true;
    case sValues:
      result = Variant(Get_Values(Arg(args, 0, "Values", 1).ToString()));
      return true;
    case sText:
      result = Variant(Get_Text());
      return true;
    case sCommaText:
      result = Variant(Get_CommaText());
      return true;
    default:
      return false;
  }
}

// Count, Text and CommaText are values; Item, Names and Values take an index
// or a name; the rest are calls.
TDispatchMemberKind TStringsObjectImpl::GetMemberKind(TDispID dispID) {
  switch (dispID) {
    case sCount: case sText: case sCommaText: return TDispatchMemberKind::dmkProperty;
    case sItem: case sNames: case sValues: return TDispatchMemberKind::dmkIndexedProperty;
    default: return dispID > 0 ? TDispatchMemberKind::dmkMethod : TDispatchMemberKind::dmkUnknown;
  }
}

// Only Text and CommaText can be assigned late-bound. For the other members the answer is false
// and nothing changes; Set_Item and Set_Values are there for typed callers.
bool TStringsObjectImpl::InvokePropertyPut(int32_t dispID, const Variant& value) {
  switch (dispID) {
    case sText:
      Set_Text(value.ToString());
      return true;
    case sCommaText:
      Set_CommaText(value.ToString());
      return true;
    default:
      return false;
  }
}

// --- properties -------------------------------------------------------------------------------

namespace {

// The type codes of a property. ConvertToType treats a code outside this range as text, like code
// 0.
constexpr int32_t kString = 0, kStrings = 1, kInteger = 2, kBoolean = 3, kDateTime = 4, kDouble = 5;

// `value` as a value of the type code; an empty text is the type's zero.
Variant ConvertToType(const Variant& value, int32_t typeCode) {
  // Null counts as blank just as an empty text does, so an unset value does not reach the number,
  // boolean and date conversions below, but becomes 0, false, 0.0 or date 0.
  const bool blank = value.IsEmptyOrNull() || (value.IsString() && value.RawString().empty());
  switch (typeCode) {
    case kInteger:
      return blank ? Variant(int32_t{0}) : Variant(value.ToInteger());
    case kBoolean:
      return blank ? Variant(false) : Variant(value.ToBoolean());
    case kDateTime:
      return blank ? Variant::FromDate(0) : Variant::FromDate(value.ToDateTime());
    case kDouble:
      return blank ? Variant(0.0) : Variant(value.ToDouble());
    case kString:
    case kStrings:
    default:
      return Variant(VarToStr(value));
  }
}

}  // namespace

// The first value is converted like later ones, so FValue fits FType from the start. The
// conversion uses the parameters and not the fields, which makes it independent of the order in
// which the fields are initialised.
TPropertyImpl::TPropertyImpl(std::string name, int32_t typeCode, const Variant& value)
    : FName(std::move(name)), FType(typeCode), FValue(ConvertToType(value, typeCode)) {}

// Converts to the type fixed at construction, whatever type comes in. Should the conversion raise,
// the assignment is not reached and the old value stays.
void TPropertyImpl::SetValue(const Variant& value) { FValue = ConvertToType(value, FType); }

std::string TPropertyImpl::Get_AsString() { return VarToStr(FValue); }
// This and the next two readers convert on the way out and leave FValue as it is. They go through
// ConvertToType so that a text property holding an empty text reads as 0, false or 0.0.
int32_t TPropertyImpl::Get_AsInteger() { return ConvertToType(FValue, kInteger).ToInteger(); }
bool TPropertyImpl::Get_AsBoolean() { return ConvertToType(FValue, kBoolean).ToBoolean(); }
double TPropertyImpl::Get_AsFloat() { return ConvertToType(FValue, kDouble).ToDouble(); }

namespace {
// Value has the number 0, which COM automation reserves for an object's default member.
// GetMemberKind accepts the whole run from pValue to pAsFloat, so new members belong inside it.
enum : int32_t { pValue = 0, pName, pPropertyType, pAsString, pAsInteger, pAsBoolean, pAsFloat };
const std::vector<TDispatchMember>& PropertyMembers() {
  static const std::vector<TDispatchMember> table = {
      {"Value", pValue},         {"Name", pName},           {"PropertyType", pPropertyType}, {"AsString", pAsString},
      {"AsInteger", pAsInteger}, {"AsBoolean", pAsBoolean}, {"AsFloat", pAsFloat}};
  return table;
}
}  // namespace

int32_t TPropertyImpl::GetIDOfName(const std::string& name) { return FindDispatchID(PropertyMembers(), name); }

bool TPropertyImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>&) {
  switch (dispID) {
    case pValue:
      result = FValue;
      return true;
    case pName:
      result = Variant(FName);
      return true;
    case pPropertyType:
      result = Variant(FType);
      return true;
    case pAsString:
      result = Variant(Get_AsString());
      return true;
    case pAsInteger:
      result = Variant(Get_AsInteger());
      return true;
    case pAsBoolean:
      result = Variant(Get_AsBoolean());
      return true;
    case pAsFloat:
      result = Variant(Get_AsFloat());
      return true;
    default:
      return false;
  }
}

TDispatchMemberKind TPropertyImpl::GetMemberKind(TDispID dispID) {
  return dispID >= pValue && dispID <= pAsFloat ? TDispatchMemberKind::dmkProperty : TDispatchMemberKind::dmkUnknown;
}

bool TPropertyImpl::InvokePropertyPut(int32_t dispID, const Variant& value) {
  switch (dispID) {
    // These five names all write the one stored value, and its type stays that of the property:
    // writing AsInteger on a text property stores the number as text.
    case pValue:
    case pAsString:
    case pAsInteger:
    case pAsBoolean:
    case pAsFloat:
      SetValue(value);
      return true;
    default:
      return false;
  }
}

// --- property stores ---------------------------------------------------------------------------

TPropertyImpl& TPropertyStoreImpl::At(int32_t index) {
  // Takes no lock itself: the caller holds FLock, and the reference returned is good only while
  // the item stays in the store.
  if (index < 0 || index >= static_cast<int32_t>(FItems.size())) IndexOutOfBounds(index);
  return *FItems[static_cast<size_t>(index)];
}

int32_t TPropertyStoreImpl::Get_Count() {
  std::lock_guard guard(FLock);
  return static_cast<int32_t>(FItems.size());
}

TRef<IProperty> TPropertyStoreImpl::Get_Item(int32_t index) {
  std::lock_guard guard(FLock);
  // Hands out the stored property itself, not a copy, so a change made through it shows in the
  // store. FLock covers the lookup, not that later use.
  return TRef<IProperty>(&At(index));
}

int32_t TPropertyStoreImpl::IndexOf(const std::string& name) {
  std::lock_guard guard(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameTextAZ(FItems[i]->Get_Name(), name)) return static_cast<int32_t>(i);
  return -1;
}

TRef<IProperty> TPropertyStoreImpl::Get_ItemByName(const std::string& name) {
  std::lock_guard guard(FLock);
  // IndexOf takes FLock again on the same thread, so the lock has to be a re-entrant one. Holding
  // it across both steps keeps the index valid until At uses it.
  int32_t i = IndexOf(name);
  return i < 0 ? nullptr : TRef<IProperty>(&At(i));
}

void TPropertyStoreImpl::SetValue(const std::string& name, const Variant& value) {
  std::lock_guard guard(FLock);
  int32_t i = IndexOf(name);
  // Get_ItemByName answers null for an unknown name, but a write raises: it does not create the
  // property.
  if (i < 0) throw EDispatchError(DISP_E_MEMBERNOTFOUND, "The property store has no property \"" + name + "\"");
  At(i).SetValue(value);
}

TRef<IProperty> TPropertyStoreImpl::AddProperty(const std::string& name, int32_t typeCode, const Variant& defaultValue) {
  std::lock_guard guard(FLock);
  if (name.empty()) throw EArgumentException("A property needs a name");
  if (IndexOf(name) >= 0) throw EArgumentException("The property store already has a property \"" + name + "\"");
  // The property converts the default to its type before it is added, so a default that cannot be
  // converted leaves the store unchanged.
  FItems.push_back(MakeObject<TPropertyImpl>(name, typeCode, defaultValue));
  return TRef<IProperty>(FItems.back().Get());
}

void TPropertyStoreImpl::Clear() {
  std::lock_guard guard(FLock);
  // The numbers GetIDOfName gave out for properties rest on positions, so they no longer fit after
  // this. A property that a caller still holds lives on through the caller's reference.
  FItems.clear();
}

namespace {
// The store's own members take small numbers; from 1000 on, a number stands for the position of a
// property, so the third property has 1002.
enum : int32_t { psCount = 1, psItem, psItemByName, psSetValue, psIndexOf, psFirstProperty = 1000 };
const std::vector<TDispatchMember>& StoreMembers() {
  static const std::vector<TDispatchMember> table = {
      {"Count", psCount}, {"Item", psItem}, {"ItemByName", psItemByName}, {"SetValue", psSetValue}, {"IndexOf", psIndexOf}};
  return table;
}
}  // namespace

int32_t TPropertyStoreImpl::GetIDOfName(const std::string& name) {
  // The store's own members go first, so a property named "Count" is hidden behind the member of
  // that name, but ItemByName still finds it.
  int32_t id = FindDispatchID(StoreMembers(), name);
  if (id >= 0) return id;
  int32_t index = IndexOf(name);
  return index < 0 ? -1 : psFirstProperty + index;
}

// Each property of the store is a value; Count too; Item and ItemByName take
// an index or a name; SetValue and IndexOf are calls.
TDispatchMemberKind TPropertyStoreImpl::GetMemberKind(TDispID dispID) {
  if (dispID >= psFirstProperty || dispID == psCount) return TDispatchMemberKind::dmkProperty;
  if (dispID == psItem || dispID == psItemByName) return TDispatchMemberKind::dmkIndexedProperty;
  if (dispID == psSetValue || dispID == psIndexOf) return TDispatchMemberKind::dmkMethod;
  return TDispatchMemberKind::dmkUnknown;
}

bool TPropertyStoreImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  // Held for the whole call, so that the range test and the access in the default branch see the
  // same items.
  std::lock_guard guard(FLock);
  switch (dispID) {
    case psCount:
      result = Variant(Get_Count());
      return true;
    case psItem:
      result = Variant::FromDispatch(Get_Item(Arg(args, 0, "Item", 1).ToInteger()));
      return true;
    case psItemByName: {
      TRef<IProperty> property = Get_ItemByName(Arg(args, 0, "ItemByName", 1).ToString());
      result = property ? Variant::FromDispatch(property) : Variant::Null();
      return true;
    }
    case psSetValue:
      CheckArgCount(args, "SetValue", 2);
      SetValue(args[0].ToString(), args[1]);
      return true;
    case psIndexOf:
      result = Variant(IndexOf(Arg(args, 0, "IndexOf", 1).ToString()));
      return true;
    default:
      if (dispID < psFirstProperty || dispID - psFirstProperty >= static_cast<int32_t>(FItems.size())) return false;
      // Gives the property's value, where Item and ItemByName give the property object.
      result = At(dispID - psFirstProperty).Value();
      return true;
  }
}

bool TPropertyStoreImpl::InvokePropertyPut(int32_t dispID, const Variant& value) {
  std::lock_guard guard(FLock);
  // Numbers below 1000 belong to the store's own members, which cannot be assigned. A number past
  // the end, for instance one kept from before Clear, is refused as well.
  if (dispID < psFirstProperty || dispID - psFirstProperty >= static_cast<int32_t>(FItems.size())) return false;
  At(dispID - psFirstProperty).SetValue(value);
  return true;
}

// --- variables lists ----------------------------------------------------------------------------

std::string TVariablesListImpl::Get_Item(int32_t index) {
  // Typed and late-bound calls both pass through this test, so the late-bound path needs none of
  // its own.
  if (index < 0 || index >= Get_Count()) IndexOutOfBounds(index);
  return FNames[static_cast<size_t>(index)];
}

int32_t TVariablesListImpl::GetIDOfName(const std::string& name) {
  // The numbers 1 for Count and 2 for Item are written out again in the two methods below; keep
  // all three in step.
  static const std::vector<TDispatchMember> table = {{"Count", 1}, {"Item", 2}};
  return FindDispatchID(table, name);
}

TDispatchMemberKind TVariablesListImpl::GetMemberKind(TDispID dispID) {
  if (dispID == 1) return TDispatchMemberKind::dmkProperty;
  return dispID == 2 ? TDispatchMemberKind::dmkIndexedProperty : TDispatchMemberKind::dmkUnknown;
}

bool TVariablesListImpl::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  if (dispID == 1) {
    result = Variant(Get_Count());
    return true;
  }
  if (dispID == 2) {
    result = Variant(Get_Item(Arg(args, 0, "Item", 1).ToInteger()));
    return true;
  }
  return false;
}

// --- contexts ------------------------------------------------------------------------------------

void TCustomActionContextBase::Initialise(const TRef<IActionInfo>& actionInfo, const TRef<IPropertyStore>& properties,
                                          const TRef<IPropertySetService>& propertySets,
                                          const TRef<IProjectObjectService>& projectObjects,
                                          const TRef<IFileSetService>& fileSets) {
  // Sets the five objects together, replacing those of an earlier call. One that is null is read
  // as Null by late-bound callers.
  FActionInfo = actionInfo;
  FProperties = properties;
  FPropertySets = propertySets;
  FProjectObjects = projectObjects;
  FFileSets = fileSets;
}

namespace {
// One sequence serves the base and the validation context. The base does not answer the last
// three; as they do not overlap the first five, TCustomActionValidateContext can handle its own
// numbers and pass any other on to the base.
enum : int32_t { cActionInfo = 1, cProperties, cPropertySets, cProjectObjects, cFileSets, cAddError, cErrorCount, cError };
const std::vector<TDispatchMember>& ContextMembers() {
  static const std::vector<TDispatchMember> table = {{"ActionInfo", cActionInfo},
                                                     {"Properties", cProperties},
                                                     {"PropertySets", cPropertySets},
                                                     {"ProjectObjects", cProjectObjects},
                                                     {"FileSets", cFileSets}};
  return table;
}

}  // namespace

int32_t TCustomActionContextBase::GetIDOfName(const std::string& name) {
  return FindDispatchID(ContextMembers(), name);
}

// The five objects a context holds are values.
TDispatchMemberKind TCustomActionContextBase::GetMemberKind(TDispID dispID) {
  return dispID >= cActionInfo && dispID <= cFileSets ? TDispatchMemberKind::dmkProperty
                                                      : TDispatchMemberKind::dmkUnknown;
}

bool TCustomActionContextBase::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>&) {
  switch (dispID) {
    case cActionInfo:
      result = Variant::DispatchOrNull(FActionInfo);
      return true;
    case cProperties:
      result = Variant::DispatchOrNull(FProperties);
      return true;
    case cPropertySets:
      result = Variant::DispatchOrNull(FPropertySets);
      return true;
    case cProjectObjects:
      result = Variant::DispatchOrNull(FProjectObjects);
      return true;
    case cFileSets:
      result = Variant::DispatchOrNull(FFileSets);
      return true;
    default:
      return false;
  }
}

void TCustomActionValidateContext::AddError(const std::string& text, const std::string& detail) {
  // Kept for reading back by index, joined as "text=detail", while the two parts are passed on
  // separately below. If the action info does not offer the private interface, the error stays in
  // this list alone.
  FErrors.push_back(text + "=" + detail);
  // The errors reach the validation of the action the context serves.
  if (auto info = Get_ActionInfo().As<IActionInfoPrivate>()) info->PrivateSendValidationErrorMessage(text, detail);
}

int32_t TCustomActionValidateContext::Get_ErrorCount() { return static_cast<int32_t>(FErrors.size()); }

std::string TCustomActionValidateContext::Get_Error(int32_t index) {
  if (index < 0 || index >= Get_ErrorCount()) IndexOutOfBounds(index);
  return FErrors[static_cast<size_t>(index)];
}

int32_t TCustomActionValidateContext::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {{"AddError", cAddError}, {"ErrorCount", cErrorCount}, {"Error", cError}};
  int32_t id = FindDispatchID(table, name);
  return id >= 0 ? id : TCustomActionContextBase::GetIDOfName(name);
}

TDispatchMemberKind TCustomActionValidateContext::GetMemberKind(TDispID dispID) {
  switch (dispID) {
    case cAddError: return TDispatchMemberKind::dmkMethod;
    case cErrorCount: return TDispatchMemberKind::dmkProperty;
    case cError: return TDispatchMemberKind::dmkIndexedProperty;
    default: return TCustomActionContextBase::GetMemberKind(dispID);
  }
}

bool TCustomActionValidateContext::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case cAddError:
      AddError(Arg(args, 0, "AddError", 2).ToString(), Arg(args, 1, "AddError", 2).ToString());
      return true;
    case cErrorCount:
      result = Variant(Get_ErrorCount());
      return true;
    case cError:
      result = Variant(Get_Error(Arg(args, 0, "Error", 1).ToInteger()));
      return true;
    default:
      return TCustomActionContextBase::InvokeMethodOrGet(dispID, result, args);
  }
}

// --- mailboxes --------------------------------------------------------------------------------------

namespace {

// The subscribed mailboxes of the process. Entries are plain pointers: a
// mailbox takes itself out in its destructor, and deliveries take a counted
// reference under the lock only from a mailbox that is still alive.
struct TPostOffice {
  std::mutex Lock;  // guards Subscribers
  std::vector<TCustomActionMailboxImpl*> Subscribers;
};

TPostOffice& PostOffice() {
  static TPostOffice office;
  return office;
}

}  // namespace

TCustomActionMailboxImpl::~TCustomActionMailboxImpl() {
  TPostOffice& office = PostOffice();
  std::lock_guard guard(office.Lock);
  // Without this the list would keep a pointer to freed memory. The lock makes the destructor wait
  // while SendToAll collects its receivers. A mailbox that is not subscribed is simply not found.
  std::erase(office.Subscribers, this);
}

void TCustomActionMailboxImpl::Subscribe(const TRef<ICustomActionMailbox>& mailbox) {
  auto* box = dynamic_cast<TCustomActionMailboxImpl*>(mailbox.Get());
  if (!box) throw EArgumentException("Only mailboxes of the context server can subscribe");
  TPostOffice& office = PostOffice();
  std::lock_guard guard(office.Lock);
  // Subscribing again has no further effect; a second entry would bring the mailbox each message
  // twice.
  if (std::find(office.Subscribers.begin(), office.Subscribers.end(), box) == office.Subscribers.end())
    office.Subscribers.push_back(box);
}

void TCustomActionMailboxImpl::Unsubscribe(const TRef<ICustomActionMailbox>& mailbox) {
  // A mailbox of another class gives a null pointer here. Subscribe lets no null into the list, so
  // nothing is removed then.
  auto* box = dynamic_cast<TCustomActionMailboxImpl*>(mailbox.Get());
  TPostOffice& office = PostOffice();
  std::lock_guard guard(office.Lock);
  std::erase(office.Subscribers, box);
}

void TCustomActionMailboxImpl::SendToAll(const TRef<ICustomActionMessage>& message,
                                         const TRef<ICustomActionMailboxContext>&) {
  // Declared outside the locked block so that the references are released after the lock. A last
  // release runs the destructor, which takes the same non-recursive lock and would block on it.
  std::vector<TRef<IActionMailboxPrivate>> receivers;
  {
    TPostOffice& office = PostOffice();
    std::lock_guard guard(office.Lock);
    // A mailbox whose count has reached zero can still be listed while its destructor waits for
    // the lock; TryAddRefIfAlive passes over it. Adopt takes over the reference just gained
    // without adding another, so the counts balance. The sender gets its own message too if it is
    // subscribed.
    for (TCustomActionMailboxImpl* box : office.Subscribers)
      if (box->TryAddRefIfAlive()) receivers.push_back(TRef<IActionMailboxPrivate>::Adopt(box));
  }
  // Delivery runs outside the lock: an opener may send or subscribe in turn.
  for (const auto& receiver : receivers) receiver->Deliver(message);
}

void TCustomActionMailboxImpl::Deliver(const TRef<ICustomActionMessage>& message) {
  TRef<IActionMailboxOpener> opener;
  {
    // Copied under the lock and called after it, so that the opener can call SetOpener, or be
    // replaced, during a delivery without blocking. With no opener set the message is dropped, not
    // kept for later.
    std::lock_guard guard(FLock);
    opener = FOpener;
  }
  if (opener) opener->OnMailReceived(message);
}

void TCustomActionMailboxImpl::SetOpener(const TRef<IActionMailboxOpener>& opener) {
  GuardedSet(FLock, FOpener, opener);
}

int32_t TCustomActionMailboxImpl::GetIDOfName(const std::string& name) {
  static const std::vector<TDispatchMember> table = {{"Subscribe", 1}, {"Unsubscribe", 2}, {"SendToAll", 3}};
  return FindDispatchID(table, name);
}

bool TCustomActionMailboxImpl::InvokeMethodOrGet(int32_t dispID, Variant&, const std::vector<Variant>& args) {
  switch (dispID) {
    case 1:
      Subscribe(QueryRequired<ICustomActionMailbox>(Arg(args, 0, "Subscribe", 1).ToInterface()));
      return true;
    case 2:
      Unsubscribe(QueryRequired<ICustomActionMailbox>(Arg(args, 0, "Unsubscribe", 1).ToInterface()));
      return true;
    case 3:
      // The message is required, while the context is only queried for and may be null, since
      // SendToAll does not use it.
      SendToAll(QueryRequired<ICustomActionMessage>(Arg(args, 0, "SendToAll", 2).ToInterface()),
                Arg(args, 1, "SendToAll", 2).ToInterface().As<ICustomActionMailboxContext>());
      return true;
    default:
      return false;
  }
}

// --- registration ------------------------------------------------------------------------------------

namespace ContextServer {

namespace {
// Registers a factory for T under the class id of Creator and the name "QX80ActionCtx." followed
// by the given one. Each creation makes a new object, so no state is shared between callers
// through the registry.
template <class Creator, class T>
void RegisterClass(const char* name) {
  TComClassRegistry::Register(Creator::CLSID, std::string("QX80ActionCtx.") + name,
                              [] {
    TRef<T> object = MakeObject<T>();
    return TRef<IInterface>(static_cast<IInterface*>(object.Get()));
  });
}
}  // namespace

void RegisterTypes() {
  RegisterClass<CoStringsImpl, TStringsObjectImpl>("CoStringsImpl");
  // A second class id and name for the same implementation: a change to TStringsObjectImpl affects
  // both.
  RegisterClass<CoIteratorItemsImpl, TStringsObjectImpl>("CoIteratorItemsImpl");
  RegisterClass<CoPropertyImpl, TPropertyImpl>("CoPropertyImpl");
  RegisterClass<CoPropertyStoreImpl, TPropertyStoreImpl>("CoPropertyStoreImpl");
  RegisterClass<CoVariablesList, TVariablesListImpl>("CoVariablesList");
  RegisterClass<CoCustomActionExecuteContext, TCustomActionExecuteContext>("CoCustomActionExecuteContext");
  RegisterClass<CoCustomActionValidateContext, TCustomActionValidateContext>("CoCustomActionValidateContext");
  RegisterClass<CoCustomActionDesignTimeContext, TCustomActionDesignTimeContext>("CoCustomActionDesignTimeContext");
  RegisterClass<CoCustomActionMailboxContext, TCustomActionMailboxContext>("CoCustomActionMailboxContext");
  RegisterClass<CoFileReaderImpl, TFileReaderImpl>("CoFileReaderImpl");
  RegisterClass<CoCustomActionMailbox, TCustomActionMailboxImpl>("CoCustomActionMailbox");
}

}  // namespace ContextServer

}  // namespace Kestro::Core
