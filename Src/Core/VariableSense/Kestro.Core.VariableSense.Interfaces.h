// Declarations of the expression language shared by its front end (lexer,
// parser, syntax tree) and its evaluation: the node and error enumerations,
// the descriptor interfaces and the name resolver.
//
// The front end only carries descriptors and asks the resolver about names;
// it must not depend on the variables layer, so this header holds
// declarations only; the descriptor classes, the resolver and the engine are
// built in the variables layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"

namespace Kestro::Core {

enum class TVariableSenseASTNodeType : uint8_t {
  Source,
  ObjectExpression,
  ObjectName,
  ObjectProperty,
  CollectionExpression,
  CollectionIndex,
  VariableNamespace,
  VariableExpression,
  VariableName,
  FunctionExpression,
  Parameter,
  Literal,
  SingleQuotedText,
  DoubleQuotedText,
  Escaped,
  Unknown
};

// The name of a node type ("VariableExpression" ...).
constexpr const char* VariableSenseASTNodeTypeName(TVariableSenseASTNodeType nodeType) {
  constexpr const char* names[] = {"Source",          "ObjectExpression",   "ObjectName",
                                   "ObjectProperty",  "CollectionExpression", "CollectionIndex",
                                   "VariableNamespace", "VariableExpression", "VariableName",
                                   "FunctionExpression", "Parameter",       "Literal",
                                   "SingleQuotedText", "DoubleQuotedText",  "Escaped",
                                   "Unknown"};
  auto i = static_cast<size_t>(nodeType);
  return i < sizeof(names) / sizeof(names[0]) ? names[i] : "";
}

enum class TVariableSenseParserErrorType : uint8_t {
  ExpectedPercent,
  ExpectedCommaOrOpenParen,
  ExpectedCommaOrCloseParen,
  ExpectedPeriodOrClosingToken,
  ExpectedOpenParenthesis,
  ExpectedCloseParenthesis,
  ExpectedClosingToken,
  ExpectedPeriodOrPercentOrOpenBracket,
  ExpectedText,
  ExpectedPeriod,
  EmptyVariableReference,
  Unclosed,
  WhitespaceNotAllowed,
  InvalidChar,
  UnexpectedLineEnding,
  UnexpectedEscape,
  UnknownNameSpaceOrObject,
  UnknownVariableOrObject,
  UnknownVariable,
  UnknownObject,
  UnknownProperty,
  // References nested deeper than the parser allows (it bounds its own
  // recursion rather than exhausting the stack).
  NestingTooDeep
};

class IQXProject;
class IPropertySet;

// Member names of a descriptor, for listing.
using TDescriptorNames = std::vector<std::string>;
// The argument texts a function member is called with.
using TDescriptorParameters = std::vector<std::string>;

// The typed view of a value or object an expression reaches. Its value is a
// `Variant` that is Empty or holds text, a 32- or 64-bit integer, a double, a
// date-time or a Boolean. Member names fold the letters A to Z only.
class IDescriptor : public virtual IInterface {
 public:
  KS_INTERFACE(IDescriptor, "{8A54146A-8864-4B60-96BE-F7493AD55005}")
  // Free text for tool tips (a variable's comment; mostly empty).
  virtual std::string GetDescription() = 0;
  // "string", "integer", "float", "boolean", "datetime", "project",
  // "fileset", "propertyset", "TriggerFiles", "variable", "namespace",
  // "object", "" for one trigger file, or a function's result type.
  virtual std::string GetObjectTypeName() = 0;
  // The type of the value; differs from the object type for variables only.
  virtual std::string GetReturnTypeName() = 0;
  // The listed members (`TryGetMember` may accept further names).
  virtual TDescriptorNames GetMemberNames() = 0;
  // Whether `GetMemberNames` holds the name.
  virtual bool HasMember(const std::string& value) = 0;
  // The value; for a function, the result of calling it with the current
  // parameters.
  virtual Variant GetValue() = 0;
  // The text of the value ("Empty <class> descriptor" when it is Empty).
  virtual std::string ToString() = 0;
  // The member's descriptor; false (and null) when there is no such member.
  virtual bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) = 0;
  // What the value's text is (Kestro.Core.Utils.TextKind.h): a variable's
  // value has the variable's kind, a member's result the kind of the value
  // it came from, a project object's value (a file's name, an INI file's
  // value) is from outside the project. Project only for text the project
  // wrote itself.
  virtual TTextKind GetTextKind() = 0;
};

// A descriptor whose members are registered in a dictionary.
class IDynamicDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IDynamicDescriptor, "{877FF5D1-0C2E-450C-993B-47470A0819AE}")
  // Adds the member, or replaces the descriptor of a member of that name in
  // any letter case (the first spelling stays the key).
  virtual void RegisterMember(const std::string& name, const TRef<IDescriptor>& descriptor) = 0;
};

// A descriptor that knows the name under which it belongs in the root.
class IHierarchicalDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IHierarchicalDescriptor, "{77D720E2-DEB4-459A-9302-9CB440642384}")
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& value) = 0;
};

// The root object of the expression language: the project's objects.
class IRootDescriptor : public virtual IDynamicDescriptor {
 public:
  KS_INTERFACE(IRootDescriptor, "{B98FC665-42BF-48CC-A413-1B5EB08A0D36}")
  // Merges a named descriptor tree into the root.
  virtual void AddInHierarchy(const TRef<IHierarchicalDescriptor>& hierarchicalDesc) = 0;
};

// A member called with arguments; the engine hands it the evaluated argument
// texts before reading its value.
class IFunctionDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IFunctionDescriptor, "{9A1810E2-D4E3-4D4D-917F-07926BC72542}")
  virtual void SetParameters(const TDescriptorParameters& params) = 0;
};

// The descriptor of a variable.
class IVariableDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IVariableDescriptor, "{79B784E9-4278-4A47-8E2D-F1379ACA90F3}")
  virtual TRef<IVariable> Variable() = 0;
  virtual bool GetUseDefault() = 0;
  virtual void SetUseDefault(bool value) = 0;
};

// The descriptor of a variable namespace.
class IVariableNameSpaceDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IVariableNameSpaceDescriptor, "{B2297C94-D613-400B-AED5-78E6EAE0A77F}")
  virtual TRef<IVariableNameSpace> VariableNamespace() = 0;
};

// The descriptor of the project (the root member "RV").
class IProjectDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IProjectDescriptor, "{A0961EF4-05C9-43CC-8519-3DA8D6CFBC12}")
  virtual TRef<IQXProject> GetProject() = 0;
};

// Declared for descriptors of property sets that expose their set; the
// property-set descriptor itself implements a member-less interface of its
// own (see Kestro.Core.Variables.Descriptor.PropertySet.h).
class IPropertySetDescriptor : public virtual IDescriptor {
 public:
  KS_INTERFACE(IPropertySetDescriptor, "{B9A1A636-47CD-488C-A854-76C7E0B9F8C6}")
  virtual TRef<IPropertySet> PropertySet() = 0;
};

// Classifies the names of a reference segment by segment. `nodeTypeHint`
// carries the parser's guess in and the resolver's answer out.
class IObjectTypeResolver : public virtual IInterface {
 public:
  KS_INTERFACE(IObjectTypeResolver, "{62E25C3C-FDE3-40B1-915E-77D6E8C9BA86}")
  virtual bool Resolve(const std::string& value, const std::string& arg1,
                       const TRef<IVariableAntiRecursion>& antiRecursion,
                       TVariableSenseASTNodeType& nodeTypeHint, TRef<IDescriptor>& desc) = 0;
  virtual void Reset() = 0;
  virtual void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) = 0;
  virtual void PushState() = 0;
  virtual void PopState() = 0;
};

class IExpressionEngineOptions : public virtual IInterface {
 public:
  KS_INTERFACE(IExpressionEngineOptions, "{4BFAC233-9D56-4781-8ECF-5CC22B2C77CC}")
  virtual bool GetIgnoreDollarExpressions() = 0;
  virtual void SetIgnoreDollarExpressions(bool value) = 0;
  virtual bool GetIgnorePercentExpressions() = 0;
  virtual void SetIgnorePercentExpressions(bool value) = 0;
};

// The two Booleans of the option interfaces that say which reference forms
// are read (`I` declares the four accessors).
template <class I>
class TIgnoreExpressionsOptions : public TInterfacedObject, public I {
 public:
  bool GetIgnoreDollarExpressions() override { return FIgnoreDollarExpressions; }
  void SetIgnoreDollarExpressions(bool value) override { FIgnoreDollarExpressions = value; }
  bool GetIgnorePercentExpressions() override { return FIgnorePercentExpressions; }
  void SetIgnorePercentExpressions(bool value) override { FIgnorePercentExpressions = value; }

 private:
  bool FIgnoreDollarExpressions = false;
  bool FIgnorePercentExpressions = false;
};

// Turns one text into the descriptor whose text is the expanded text.
class IExpressionEngine : public virtual IInterface {
 public:
  KS_INTERFACE(IExpressionEngine, "{8B4E6D22-9856-4C8D-96C0-3C86024FCC43}")
  virtual bool TryExpand(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                         TRef<IDescriptor>& descriptor, std::string& errorMessage) = 0;
  // As `TryExpand`, every variable reference yielding the variable's default.
  virtual bool TryExpandDefaults(const std::string& text, const TRef<IVariableAntiRecursion>& antiRecursion,
                                 TRef<IDescriptor>& descriptor, std::string& errorMessage) = 0;
  // Raises EInvalidExpressionException when the text cannot be expanded and
  // `throwIfNotParsable` is set.
  virtual TRef<IDescriptor> ExpandExpression(const std::string& text,
                                             const TRef<IVariableAntiRecursion>& antiRecursion,
                                             bool throwIfNotParsable) = 0;
  virtual TRef<IDescriptor> ExpandExpressionDefaults(const std::string& text,
                                                     const TRef<IVariableAntiRecursion>& antiRecursion,
                                                     bool throwIfNotParsable) = 0;
  virtual TRef<IVariableNameSpace> GetVariableNameSpace() = 0;
  virtual void SetVariableNameSpace(const TRef<IVariableNameSpace>& value) = 0;
  virtual void PushState() = 0;
  virtual void PopState() = 0;
};

// For completion lists of a designer; nothing implements it here.
class ISuggestion : public virtual IInterface {
 public:
  KS_INTERFACE(ISuggestion, "{D839C17D-8CC4-47F2-B563-402402CEF3F9}")
  virtual std::string GetSuggestionType() = 0;
  virtual std::string GetValue() = 0;
};

KS_DECLARE_EXCEPTION(EInvalidExpressionException, Exception);

}  // namespace Kestro::Core
