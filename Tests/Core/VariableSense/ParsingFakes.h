// Stand-ins for the variables and descriptor layers: just enough of a name
// resolver for the expression parser to be driven as the engine drives it
// (segment by segment, with hints, relative to the previous segment).
//
// When IDescriptor or IVariable gain operations, the fakes below are the
// one place to add them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Core/VariableSense/Kestro.Core.VariableSense.Interfaces.h"

namespace Kestro::Core::Testing {

// A name and a scope; the parser asks nothing else of a variable. The rest
// of the interface keeps plain fields.
class FakeVariable : public TInterfacedObject, public IVariable {
 public:
  // The type starts as btVariant, and the value, group, default and namespace start empty until a
  // test sets them.
  FakeVariable(std::string name, TVariableScope scope) : FName(std::move(name)), FScope(scope) {}
  std::string GetName() override { return FName; }
  void SetName(const std::string& v) override { FName = v; }
  std::string GetGroupName() override { return FGroup; }
  void SetGroupName(const std::string& v) override { FGroup = v; }
  std::string GetDefaultValue() override { return FDefault; }
  void SetDefaultValue(const std::string& v) override { FDefault = v; }
  TVariableScope GetVariableScope() override { return FScope; }
  void SetVariableScope(TVariableScope v) override { FScope = v; }
  Variant GetAsVariant() override { return FValue; }
  void SetAsVariant(const Variant& v) override { FValue = v; }
  bool GetMakeEnv() override { return false; }
  // The setters with empty bodies drop their argument, and the matching getters return a constant.
  // A test that needs such a setting to stick has to give it a field first.
  void SetMakeEnv(bool) override {}
  bool GetIsMacro() override { return false; }
  void SetIsMacro(bool) override {}
  bool GetIsPersistent() override { return false; }
  void SetIsPersistent(bool) override {}
  // Follows from the type, as GetValueKind does: setting btPassword makes the variable a password
  // and its value Secret in one step.
  bool GetIsPassword() override { return FType == TVariableType::btPassword; }
  bool GetCanonicalizePath() override { return false; }
  void SetCanonicalizePath(bool) override {}
  void Reset(const TVariableExpanderFunc&, const TRef<IVariableAntiRecursion>&, bool) override {}
  uint16_t GetVariantType() override { return FValue.VarType(); }
  // Carries over name and scope only. The clone starts with an empty value, the default type and
  // no group or namespace.
  TRef<IVariable> Clone() override { return MakeObject<FakeVariable>(FName, FScope); }
  bool CanConvertToString() override { return true; }
  std::string GetComment() override { return {}; }
  void SetComment(const std::string&) override {}
  TVariableType GetVariableType() override { return FType; }
  void SetVariableType(TVariableType v) override { FType = v; }
  std::string GetFormatString() override { return {}; }
  void SetFormatString(const std::string&) override {}
  void SetNamespace(const std::string& v) override { FNamespace = v; }
  std::string GetFullName() override { return FNamespace + "." + FName; }
  // The expander and the recursion guard are ignored in every overload, so a value holding a
  // reference such as $(X) comes back as written.
  std::string GetAsString(const TVariableExpanderFunc&, const TRef<IVariableAntiRecursion>&, bool) override {
    return VarToStr(FValue);
  }
  Variant GetAsVariant(const TVariableExpanderFunc&, const TRef<IVariableAntiRecursion>&, bool) override {
    return FValue;
  }
  std::string GetAsString(const TRef<IVariableAntiRecursion>&, bool) override { return VarToStr(FValue); }
  Variant GetAsVariant(const TRef<IVariableAntiRecursion>&, bool) override { return FValue; }
  std::string GetAsString() override { return VarToStr(FValue); }
  void SetAsString(const std::string& v) override { FValue = v; }
  void SetVariableNamespace(const TRef<IVariableNameSpace>&) override {}
  void SetExpander(const TVariableExpanderFunc&) override {}
  bool GetIsProxy() override { return false; }
  std::string GetVariableTypeName() override { return "Variant"; }
  void SetAsVariantOfKind(const Variant& v, TTextKind) override { FValue = v; }
  TTextKind GetValueKind() override {
    return FType == TVariableType::btPassword ? TTextKind::Secret : TTextKind::Made;
  }

 private:
  std::string FName, FGroup, FDefault, FNamespace;
  TVariableScope FScope;
  TVariableType FType = TVariableType::btVariant;
  Variant FValue;
};

// An object, property or function: a name and members.
class FakeDescriptor : public TInterfacedObject, public virtual IDescriptor {
 public:
  // The resolver looks at Function to tell a call from a property.
  enum class TKind { Object, Property, Function, Namespace, Variable };
  FakeDescriptor(std::string name, TKind kind) : Name(std::move(name)), Kind(kind) {}
  // Returns the new member so that a test can hang further members on it. Adding a name twice
  // replaces the earlier member.
  TRef<FakeDescriptor> Add(const std::string& name, TKind kind) {
    auto d = MakeObject<FakeDescriptor>(name, kind);
    Members[name] = d;
    return d;
  }
  // The one lookup that TryGetMember and the resolver go through. Overriding it is enough to give
  // a descriptor members that are not in the map.
  virtual TRef<FakeDescriptor> Member(const std::string& name) {
    auto it = Members.find(name);
    return it == Members.end() ? nullptr : it->second;
  }

  // IDescriptor: the value is the name; members are found through Member.
  std::string GetDescription() override { return std::string(); }
  std::string GetObjectTypeName() override { return "object"; }
  std::string GetReturnTypeName() override { return GetObjectTypeName(); }
  // The names come out sorted, since the map keeps its keys in order.
  TDescriptorNames GetMemberNames() override {
    TDescriptorNames names;
    for (const auto& m : Members) names.push_back(m.first);
    return names;
  }
  // Looks in the map only; members made on demand by an overridden Member are found through
  // TryGetMember.
  bool HasMember(const std::string& value) override { return Members.count(value) > 0; }
  Variant GetValue() override { return Variant(Name); }
  std::string ToString() override { return Name; }
  TTextKind GetTextKind() override { return TTextKind::Project; }
  // On a miss the out parameter is set to null, whatever it held before.
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override {
    descriptor = Member(name);
    return static_cast<bool>(descriptor);
  }

  std::string Name;
  TKind Kind;
  std::map<std::string, TRef<FakeDescriptor>> Members;
};

// A text value: the functions ToUpper and SubString (which give text
// again) and the property Length.
class FakeTextDescriptor : public FakeDescriptor {
 public:
  using FakeDescriptor::FakeDescriptor;
  // A new descriptor is made on each call, so two lookups never give the same object. The
  // functions return a text descriptor again, which lets a chain such as ToUpper.SubString.Length
  // go on; Length is a plain descriptor without members and ends it.
  TRef<FakeDescriptor> Member(const std::string& name) override {
    if (name == "ToUpper" || name == "SubString")
      return MakeObject<FakeTextDescriptor>(name, TKind::Function);
    if (name == "Length") return MakeObject<FakeDescriptor>(name, TKind::Property);
    return nullptr;
  }
};

// A variable's descriptor; its value is text.
class FakeVariableDescriptor : public FakeTextDescriptor, public IVariableDescriptor {
 public:
  // The name is copied here, so renaming the variable later does not change this descriptor's Name
  // or value.
  explicit FakeVariableDescriptor(const TRef<IVariable>& variable)
      : FakeTextDescriptor(variable->GetName(), TKind::Variable), FVariable(variable) {}
  TRef<IVariable> Variable() override { return FVariable; }
  bool GetUseDefault() override { return FUseDefault; }
  void SetUseDefault(bool value) override { FUseDefault = value; }

 private:
  TRef<IVariable> FVariable;
  bool FUseDefault = false;
};

// The resolver's precedence: the hinted attempt, a member of the previous
// segment, a root object, a namespace, a variable.
class FakeResolver : public TInterfacedObject, public IObjectTypeResolver {
 public:
  using TKind = FakeDescriptor::TKind;
  using NT = TVariableSenseASTNodeType;

  // Without a namespace the variable goes into the starting chain, which TryVariable also searches
  // as a fallback. The namespace is only the map key; it is not handed to the variable itself.
  TRef<IVariable> AddVariable(const std::string& name,
                              TVariableScope scope = TVariableScope::vtProject,
                              const std::string& nameSpace = "") {
    auto v = MakeObject<FakeVariable>(name, scope);
    FVariables[nameSpace][name] = v;
    return v;
  }
  // Indexing creates an empty entry if there is none, which is all TryNamespace needs; variables
  // already there are kept.
  void AddNamespace(const std::string& name) { FVariables[name]; }
  TRef<FakeDescriptor> AddObject(const std::string& name) {
    auto d = MakeObject<FakeDescriptor>(name, TKind::Object);
    FRoot[name] = d;
    return d;
  }

  // The hint goes in as the caller's guess and comes out as what the name turned out to be. The
  // hinted kind is tried first, then the others in fixed order. When all attempts miss, desc is
  // null and the hint and FPrev are unchanged.
  bool Resolve(const std::string& value, const std::string&, const TRef<IVariableAntiRecursion>&,
               NT& hint, TRef<IDescriptor>& desc) override {
    ++ResolveCalls;
    desc = nullptr;
    switch (hint) {
      case NT::ObjectName: if (TryRoot(value, hint, desc)) return true; break;
      case NT::ObjectProperty: if (TryMember(value, hint, desc)) return true; break;
      case NT::VariableNamespace: if (TryNamespace(value, desc)) return true; break;
      case NT::VariableName: if (TryVariable(value, desc)) return true; break;
      default: break;
    }
    if (TryMember(value, hint, desc)) return true;
    // A failed attempt leaves the hint alone, so it still tells here which kind was tried in the
    // switch and need not be tried again.
    if (hint != NT::ObjectName && TryRoot(value, hint, desc)) return true;
    if (hint != NT::VariableNamespace && TryNamespace(value, desc)) {
      hint = NT::VariableNamespace;
      return true;
    }
    if (hint != NT::VariableName && TryVariable(value, desc)) {
      hint = NT::VariableName;
      return true;
    }
    return false;
  }
  // Forgets the position in the current expression only. The declared names, the saved states and
  // both counters stay.
  void Reset() override {
    FNamespace.clear();
    FPrev = nullptr;
  }
  void SetVariableNameSpace(const TRef<IVariableNameSpace>&) override {}
  // Saves the position and starts afresh, so that an expression nested in another is not resolved
  // against the outer one's last segment.
  void PushState() override {
    FStack.push_back({FNamespace, FPrev});
    FNamespace.clear();
    FPrev = nullptr;
    ++StateDepth;
  }
  void PopState() override {
    // A pop without a push is ignored and leaves StateDepth alone. The depth is back at 0 only
    // when each push has had its pop.
    if (FStack.empty()) return;
    FNamespace = FStack.back().Namespace;
    FPrev = FStack.back().Prev;
    FStack.pop_back();
    --StateDepth;
  }

  int StateDepth = 0;
  // Counts failed calls as well; neither Reset nor PopState lowers it.
  int ResolveCalls = 0;

 private:
  bool TryRoot(const std::string& value, NT& hint, TRef<IDescriptor>& desc) {
    auto it = FRoot.find(value);
    if (it == FRoot.end()) return false;
    FPrev = it->second;
    desc = FPrev;
    hint = NT::ObjectName;
    return true;
  }
  // Finds the name below the previous segment, then moves FPrev on to it. After object A, segment
  // B is sought in A and the next segment in B. At the start of an expression FPrev is null and
  // this always misses.
  bool TryMember(const std::string& value, NT& hint, TRef<IDescriptor>& desc) {
    if (!FPrev) return false;
    auto m = FPrev->Member(value);
    if (!m) return false;
    FPrev = m;
    desc = m;
    hint = m->Kind == TKind::Function ? NT::FunctionExpression : NT::ObjectProperty;
    return true;
  }
  bool TryNamespace(const std::string& value, TRef<IDescriptor>& desc) {
    // The current namespace is dropped before the lookup, so a miss leaves none. A VariableName
    // hint avoids this, because TryVariable then runs first and still sees the namespace.
    FNamespace.clear();
    // The empty name is the key of the starting chain, so it must not pass as a namespace.
    if (value.empty() || FVariables.find(value) == FVariables.end()) return false;
    FNamespace = value;
    desc = MakeObject<FakeDescriptor>(value, TKind::Namespace);
    return true;
  }
  bool TryVariable(const std::string& value, TRef<IDescriptor>& desc) {
    // The current namespace comes first, then the starting chain. With Project current and N
    // declared only without a namespace, the second pass finds N.
    for (const std::string& ns : {FNamespace, std::string()}) {
      auto n = FVariables.find(ns);
      if (n == FVariables.end()) continue;
      auto v = n->second.find(value);
      if (v == n->second.end()) continue;
      auto d = MakeObject<FakeVariableDescriptor>(v->second);
      // The variable becomes the previous segment, so a following ToUpper or Length is sought on
      // its text.
      FPrev = d;
      desc = d;
      return true;
    }
    return false;
  }

  struct TState {
    std::string Namespace;
    TRef<FakeDescriptor> Prev;
  };
  // Namespace name ("" for the starting chain) to its variables.
  std::map<std::string, std::map<std::string, TRef<IVariable>>> FVariables;
  std::map<std::string, TRef<FakeDescriptor>> FRoot;
  std::string FNamespace;
  TRef<FakeDescriptor> FPrev;
  std::vector<TState> FStack;
};

}  // namespace Kestro::Core::Testing
