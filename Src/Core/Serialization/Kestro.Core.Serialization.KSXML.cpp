/*
 * Turns a tree of serializable objects into an XML document and back, driven by run-time property
 * information. The writer puts out an object's published properties, then its custom properties,
 * then its children, with FCurrentElement as the insertion point that moves down and back up. The
 * reader needs a document first; FCurrentElement then marks the top-level object being read, and
 * FRoot tells ReadObject whether the root is still due or the next sibling. Below that level the
 * reader recurses over elements passed as arguments. Both sides must agree on element names, type
 * names and the choice between text and CDATA.
 */
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"

#include "RTL/Kestro.RTL.ScopeExit.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

namespace Kestro::Core {

using Platform::TXmlDocument;
using Platform::TXmlNode;
using Platform::TXmlNodeType;

namespace {

// The writer creates elements under these names and the reader compares them with letter case, so
// a changed spelling no longer matches documents stored earlier.
const char* const kObject = "Object";
const char* const kProperty = "Property";
const char* const kCustomProperty = "CustomProperty";

// Sets an object's states for the time of a read or write; the returned
// action clears them afterwards, also when the read or write fails.
auto SetStatesForScope(const TRef<ISerializable>& obj, TObjectState state) {
  obj->SetObjectStates({state});
  // The action captures its own reference to the object, so it does not depend on the caller's
  // reference when it runs.
  return [obj]() noexcept {
    // Clearing runs on the way out of a read or write, often while its
    // exception travels: a failure here must not replace that exception or
    // end the process, and the states are only a marker of the scope.
    try {
      obj->SetObjectStates({});
    } catch (...) {
    }
  };
}

// "0" when the value holds none of tab, line feed, carriage return and
// space (a text node will do), else "1" (a CDATA section).
bool IsMultiValue(std::string_view value) {
  return value.find_first_of("\t\n\r ") != std::string_view::npos;
}

std::string Escape(std::string_view value) { return EscapeForXML(value, true, false); }

// The class name an object is stored under.
std::string StoredClassName(IInterface* impl) {
  // Class information wins over the object's own ClassName. An object with neither yields an empty
  // name.
  if (const TClassInfo* cls = TClassInfo::Of(impl)) return cls->Name();
  if (auto* obj = dynamic_cast<TInterfacedObject*>(impl)) return obj->ClassName();
  return {};
}

// The unescaped value of the first child (text or CDATA), "" without one.
std::string FirstChildValue(const TXmlNode& element) {
  TXmlNode first = element.FirstChild();
  return first ? UnEscapeForXML(first.NodeValue()) : std::string();
}

// The unescaped text of a CDATA first child, "" otherwise.
std::string FirstChildCData(const TXmlNode& element) {
  TXmlNode first = element.FirstChild();
  return first && first.NodeType() == TXmlNodeType::CDataSection ? UnEscapeForXML(first.NodeValue())
                                                                  : std::string();
}

// Expects upper-case input: "WIDESTRING" and "TSTRINGS" both become "STRING", while "INTEGER"
// comes back unchanged.
std::string FoldStringType(std::string upper) {
  static const char* const stringTypes[] = {"UTF8STRING",  "WIDESTRING",   "UNICODESTRING", "ANSISTRING",
                                            "SHORTSTRING", "TSTRINGS",     "TVARIABLENAME", "TSCRIPTPROPERTY"};
  for (const char* s : stringTypes)
    if (upper == s) return "STRING";
  return upper;
}

// Whether a value stored as type `stored` may fill a property of type
// `prop` without a converter.
bool TypesCompatible(const std::string& stored, const std::string& prop) {
  if (stored == prop) return true;
  std::string s = FoldStringType(UpperCaseAZ(stored)), p = FoldStringType(UpperCaseAZ(prop));
  if (s == p) return true;
  // Both names must sit in the same group, so the groups do not chain: "Cardinal" fits "Integer"
  // and "Integer" fits "TBuildVariableType", but "Cardinal" does not fit "TBuildVariableType".
  auto both = [&](std::initializer_list<const char*> group) {
    bool hasS = false, hasP = false;
    for (const char* g : group) {
      hasS = hasS || s == g;
      hasP = hasP || p == g;
    }
    return hasS && hasP;
  };
  return both({"BOOLEAN", "WORDBOOL"}) || both({"INTEGER", "CARDINAL", "INT64"}) ||
         both({"INTEGER", "TBUILDVARIABLETYPE"});
}

// The class-not-found rule: ask the host's hook, which may ask for an error.
void ClassNotFound(const std::string& className) {
  // Without a hook, or when the hook leaves raise false, this just returns and the caller goes on
  // without the object.
  if (!ClassNotFoundProc) return;
  bool raise = false;
  ClassNotFoundProc(className, raise);
  if (raise) throw ESerializableClassNotFound(className, "class : " + className + " not registered");
}

// Ignores letter case and takes the first match. The nullptr for an unlisted name makes the reader
// pass over that stored property.
const TPropInfo* FindListed(const std::vector<const TPropInfo*>& props, std::string_view name) {
  for (const TPropInfo* p : props)
    if (SameTextAZ(p->Name(), name)) return p;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------

TKSXMLReader::TKSXMLReader(const TXmlDocument& doc, const TXmlNode& parentElement) {
  FDocument = doc;
  if (!parentElement || !parentElement.HasChildNodes())
    throw EKSXMLError("TKSXMLReader.Create - AParentElement has zero child nodes!");
  FCurrentElement = parentElement.FirstChild();
}

template <class F>
bool TKSXMLReader::Load(F&& parse) {
  // The state of an earlier load must go first. With an old FRoot the next ReadObject would look
  // for a sibling instead of the new root object, and after a failed load the empty
  // FCurrentElement makes ReadObject return nothing.
  FErrorString.clear();
  FRoot = nullptr;
  FCurrentElement = TXmlNode();
  try {
    FDocument = TXmlDocument::Create();
    // White space between elements must not turn into text nodes: ReadObjectElement raises on a
    // child that is not an element, so an indented document could not be read.
    FDocument.SetPreserveWhiteSpace(false);
    if (parse(FDocument)) {
      // Ready for ReadObject, whose first call reads the root object.
      FCurrentElement = FDocument.DocumentElement();
      return true;
    }
    // Reached when the parser returns false rather than throwing. The message is the reason, then
    // for example "Line : 3" and "Char : 7" on lines of their own.
    const Platform::TXmlParseError& e = FDocument.ParseError();
    FErrorString = e.Reason + "\r\nLine : " + std::to_string(e.Line) + "\r\nChar : " + std::to_string(e.LinePos);
  } catch (const std::exception& e) {
    FErrorString = ExceptionMessage(e);
  } catch (...) {
    FErrorString = "Unknown error";
  }
  return false;
}

bool TKSXMLReader::LoadFile(const std::string& fileName) {
  // Kept even when the load fails, unlike in SaveFile, which takes the name over after a
  // successful save.
  FFileName = fileName;
  return Load([&](TXmlDocument& doc) { return doc.Load(fileName); });
}

bool TKSXMLReader::LoadFromStream(TStream& stream) {
  return Load([&](TXmlDocument& doc) {
    // Rewinds first, so the whole stream is parsed wherever the caller left its position.
    stream.SetPosition(0);
    return doc.LoadBytes(stream.ReadToEnd());
  });
}

bool TKSXMLReader::LoadFromXMLString(const std::string& xml) {
  return Load([&](TXmlDocument& doc) { return doc.LoadXML(xml); });
}

bool TKSXMLReader::LoadFromXMLDoc(const TXmlDocument& doc) {
  // Nothing is parsed here, so the result is true even for a null document; ReadObject then
  // returns nothing because FCurrentElement is empty.
  FErrorString.clear();
  FRoot = nullptr;
  FDocument = doc;
  FCurrentElement = doc.IsNull() ? TXmlNode() : doc.DocumentElement();
  return true;
}

TRef<ISerializable> TKSXMLReader::ReadInto(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) {
  obj->SetRootObject(root);
  // The object is asked for its root after the set, and its own answer is what the descendants
  // get. If it reports none, the object itself serves as their root.
  TRef<ISerializable> childRoot = obj->GetRootObject();
  ReadObjectElement(obj, FCurrentElement, childRoot ? childRoot : obj);
  return obj;
}

TRef<ISerializable> TKSXMLReader::CreateStored(const TXmlNode& element, const TRef<IInterface>& parent) {
  std::string className = element.GetAttribute("Class");
  const TClassInfo* cls = TSerializationRegistry::FindClassByClassName(className);
  TRef<ISerializable> obj;
  // A class that is registered but does not implement ISerializable, or cannot be created, is
  // treated like an unknown one: obj stays empty and the class-not-found rule runs.
  if (cls && cls->Implements<ISerializable>() && cls->CanCreate())
    obj = cls->Create(parent, className).As<ISerializable>();
  if (!obj) ClassNotFound(className);
  return obj;
}

TRef<ISerializable> TKSXMLReader::ReadRootObject(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) {
  if (FDocument.IsNull()) return nullptr;
  TXmlNode rootElement = FDocument.DocumentElement();
  if (!rootElement) return nullptr;
  TXmlNode first = rootElement.FirstChild();
  if (!first) return nullptr;
  TRef<ISerializable> result;
  // A given object is filled only if its class name equals the stored one. A mismatch here returns
  // nothing without asking the hook, whereas ReadObject does ask it for later siblings.
  if (obj) {
    if (first.NodeType() == TXmlNodeType::Element && first.NodeName() == kObject &&
        first.GetAttribute("Class") == StoredClassName(obj->GetImplementation())) {
      FCurrentElement = first;
      result = ReadInto(obj, root);
    }
  } else {
    FCurrentElement = first;
    if (first.NodeType() != TXmlNodeType::Element) return nullptr;
    TRef<ISerializable> created = CreateStored(first, nullptr);
    if (created && first.NodeName() == kObject) result = ReadInto(created, root);
  }
  // Assigned on failure too. As long as FRoot is empty, ReadObject comes back to the root object
  // instead of moving on to siblings.
  FRoot = result;
  return result;
}

TRef<ISerializable> TKSXMLReader::ReadObject(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) {
  if (!FCurrentElement) return nullptr;
  if (!FRoot) return ReadRootObject(obj, root);
  // The cursor moves before the checks, so an element refused below is not tried again: the next
  // call continues with the sibling after it. Past the last sibling the cursor is empty and
  // further calls return nothing.
  FCurrentElement = FCurrentElement.NextSibling();
  if (!FCurrentElement || FCurrentElement.NodeType() != TXmlNodeType::Element ||
      FCurrentElement.NodeName() != kObject)
    return nullptr;
  if (obj) {
    std::string stored = FCurrentElement.GetAttribute("Class");
    if (stored != StoredClassName(obj->GetImplementation())) {
      ClassNotFound(stored);
      return nullptr;
    }
    return ReadInto(obj, root);
  }
  TRef<ISerializable> created = CreateStored(FCurrentElement, nullptr);
  if (!created) return nullptr;
  created->SetRootObject(root);
  ReadObjectElement(created, FCurrentElement, root ? root : created);
  return created;
}

void TKSXMLReader::ReadObjectElement(const TRef<ISerializable>& obj, const TXmlNode& element,
                                     const TRef<ISerializable>& root) {
  // Declared before the other locals, so osReading holds while properties and children are read
  // and while Loaded runs, and is cleared on an exception as well.
  TScopeExit states(SetStatesForScope(obj, osReading));
  IInterface* impl = obj->GetImplementation();
  const std::vector<const TPropInfo*> props = GetPropertyList(impl, true);
  auto custom = TRef<ISerializable>(obj).As<ICustomPropertyObject>();

  for (TXmlNode node = element.FirstChild(); node; node = node.NextSibling()) {
    if (node.NodeType() != TXmlNodeType::Element)
      throw EKSXMLError("Invalid KSXML document: an " + std::string(kObject) +
                        " element may hold only elements, found " + node.NodeName());
    const std::string name = node.NodeName();
    if (name == kProperty) {
      // The stored name first passes through the object's renaming, then is looked up among the
      // listed properties. An unknown name is skipped and is not an error.
      const TPropInfo* prop = FindListed(props, obj->GetRenamedProperty(node.GetAttribute("name")));
      if (!prop) continue;
      std::string type = node.GetAttribute("type");
      const std::string& propType = prop->PropType().Name();
      TValueConverter convert;
      // A stored "WideString" goes into a "string" property directly, but "string" into "Integer"
      // needs a registered converter; without one the property is left alone. After a conversion
      // is chosen, the property's type, not the stored one, decides how the value is taken from
      // the element.
      if (!TypesCompatible(type, propType)) {
        convert = TSerializationRegistry::GetTypeConvertor(type, propType);
        if (!convert) continue;
        type = propType;
      }
      std::string value;
      if (SameTextAZ(type, "TStrings")) {
        TXmlNode first = node.FirstChild();
        // A list without a CDATA section leaves the property untouched, while a string element
        // without a child sets the property to "".
        if (!first || first.NodeType() != TXmlNodeType::CDataSection) continue;
        value = UnEscapeForXML(first.NodeValue());
      } else if (SameTextAZ(type, "String")) {
        value = node.GetAttribute("MultiValue") == "1" ? FirstChildCData(node) : FirstChildValue(node);
      } else {
        value = FirstChildValue(node);
      }
      if (convert) value = convert(value);
      // Runs after the converter, so the alias lookup sees the converted text.
      if (prop->PropType().Kind() == TTypeKind::tkEnumeration)
        value = TSerializationRegistry::GetEnumValueAlias(prop->PropType(), value);
      SetPropAsString(impl, prop, value);
    } else if (name == kCustomProperty) {
      if (custom) ReadAttributeLayoutCustomProp(node, custom);
    } else if (name == kObject) {
      ReadChildObject(obj, node, root);
    }
  }
  // Done after the child elements, so Loaded finds the ID, properties and children in place, and
  // the children's own Loaded calls have already run. Without an XMLID attribute the object's ID
  // is not changed.
  if (auto id = element.FindAttribute("XMLID")) obj->SetObjectID(*id);
  obj->Loaded();
}

void TKSXMLReader::ReadChildObject(const TRef<ISerializable>& parent, const TXmlNode& element,
                                   const TRef<ISerializable>& root) {
  // If no object can be created, the whole subtree below the element is skipped, as its contents
  // are only reached through the child.
  TRef<ISerializable> child = CreateStored(element, TRef<IInterface>(parent.Get()));
  if (!child) return;
  child->SetRootObject(root);
  ReadObjectElement(child, element, root);
  // The child joins its parent only once it is filled, so AddChildObject receives it with its
  // properties, ID and own children. If reading it raises, it is not added.
  parent->AddChildObject(child);
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

TKSXMLWriter::TKSXMLWriter(bool forceDefaults) : FForceDefaults(forceDefaults) {}

TKSXMLWriter::TKSXMLWriter(const TXmlDocument& doc, const TXmlNode& parentElement) {
  FDocument = doc;
  FCurrentElement = parentElement;
}

bool TKSXMLWriter::WriteRootObject(const TRef<ISerializable>& obj) {
  if (!obj) return false;
  try {
    // A fresh document replaces any earlier one. FCurrentElement has to be set before WriteObject,
    // which silently does nothing without a document and an insertion point.
    FDocument = TXmlDocument::Create();
    FDocument.AppendChild(FDocument.CreateProcessingInstruction(
        "xml", "version=\"1.0\" encoding=\"" + FileEncoding + "\""));
    FCurrentElement = FDocument.AppendChild(FDocument.CreateElement("KSXML"));
    WriteObject(obj);
    return true;
  } catch (...) {
    return false;
  }
}

void TKSXMLWriter::WriteObject(const TRef<ISerializable>& obj) {
  if (!obj || FDocument.IsNull() || !FCurrentElement) return;
  TScopeExit states(SetStatesForScope(obj, osWriting));
  IInterface* impl = obj->GetImplementation();

  TXmlNode element = FDocument.CreateElement(kObject);
  std::string id = obj->GetObjectID();
  // Writing can change the source object: one without an ID is given a new GUID, so that a later
  // write stores the same XMLID.
  if (id.empty()) {
    id = TGUID::NewGuid().ToString();
    obj->SetObjectID(id);
  }
  element.SetAttribute("Class", StoredClassName(impl));
  element.SetAttribute("XMLID", id);
  TXmlNode parent = FCurrentElement;
  parent.AppendChild(element);
  // Custom properties and children are appended at FCurrentElement, so it must point at this
  // element while they are written. It goes back to the parent on success and on failure;
  // otherwise the next sibling would end up nested inside this object.
  FCurrentElement = element;
  try {
    WriteProperties(impl);
    if (auto custom = TRef<ISerializable>(obj).As<ICustomPropertyObject>())
      custom->WriteProperties(TRef<ICustomPropertyWriter>(this));
    obj->GetChildren([this](const TRef<ISerializable>& child) { WriteObject(child); });
  } catch (...) {
    FCurrentElement = parent;
    throw;
  }
  FCurrentElement = parent;
}

void TKSXMLWriter::WriteProperties(IInterface* impl) {
  for (const TPropInfo* prop : *GetObjectTypeInfo(impl).Properties) {
    if (!prop->IsPublished() || !prop->IsReadable() || !prop->IsWritable()) continue;
    // A forced property skips the IsStored test here and the default-value test below, but an
    // empty string or list is still left out.
    const bool forced = prop->HasAttribute<SerializeIfForced>();
    if (!forced && !prop->IsStored(impl)) continue;
    const TTypeInfo& type = prop->PropType();
    const TTypeKind kind = type.Kind();
    // Attached to the document only at the end of the loop body, so a continue below leaves no
    // empty element behind.
    TXmlNode element = FDocument.CreateElement(kProperty);

    if (kind == TTypeKind::tkString) {
      std::string value = GetPropAsString(impl, prop);
      if (value.empty()) continue;
      const bool multi = IsMultiValue(value);
      element.SetAttribute("MultiValue", multi ? "1" : "0");
      element.SetAttribute("name", prop->Name());
      element.SetAttribute("type", type.Name());
      element.AppendChild(multi ? FDocument.CreateCDATASection(Escape(value)) : FDocument.CreateTextNode(Escape(value)));
    } else if (kind == TTypeKind::tkStringList) {
      std::string text = prop->GetStrings(impl).Text();
      if (text.empty()) continue;
      element.SetAttribute("name", prop->Name());
      element.SetAttribute("type", type.Name());
      // Escaped like every other value, as the reader unescapes it: raw
      // text would change entity-like text at every load and break the
      // document at "]]>".
      element.AppendChild(FDocument.CreateCDATASection(Escape(text)));
    } else if (kind == TTypeKind::tkClass || kind == TTypeKind::tkInterface) {
      // Properties that hold objects or interfaces are not written; nested objects come from
      // GetChildren in WriteObject.
      continue;
    } else {
      const bool defaultable = kind == TTypeKind::tkInteger || kind == TTypeKind::tkCardinal ||
                               kind == TTypeKind::tkChar || kind == TTypeKind::tkEnumeration;
      // With a default of 3, a value of 3 is left out and 4 is written. Kinds outside the four
      // above are written even when they equal a default.
      if (defaultable && !forced && prop->HasDefault() && prop->GetOrd(impl) == prop->Default()) continue;
      std::string value = GetPropAsString(impl, prop);
      if (IsBoolType(&type)) value = LowerCaseAZ(value);
      element.SetAttribute("name", prop->Name());
      element.SetAttribute("type", type.Name());
      element.AppendChild(FDocument.CreateTextNode(Escape(value)));
    }
    FCurrentElement.AppendChild(element);
  }
}

void TKSXMLWriter::WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) {
  if (FDocument.IsNull() || !FCurrentElement) return;
  TXmlNode element = FDocument.CreateElement(kCustomProperty);
  const bool textual = propType == ptString || propType == ptStrings;
  // Only the two text types get a MultiValue attribute and may use CDATA: a ptString "a b" becomes
  // a CDATA section with "1". Unlike published strings, an empty custom value is still written.
  const bool multi = textual && IsMultiValue(value);
  if (textual) element.SetAttribute("MultiValue", multi ? "1" : "0");
  element.SetAttribute("name", name);
  // ReadAttributeLayoutCustomProp compares this enumeration name literally, so renaming ptString
  // or ptStrings also changes the stored format.
  element.SetAttribute("type", KsTypeInfo<TCustomPropType>().EnumName(propType));
  element.AppendChild(multi ? FDocument.CreateCDATASection(Escape(value)) : FDocument.CreateTextNode(Escape(value)));
  FCurrentElement.AppendChild(element);
}

void TKSXMLWriter::WriteProperty(const std::string&, const std::string&) { throw EKSXMLError("not supported"); }

void TKSXMLWriter::PrettyFormat() {
  // Formatting works on FDocument itself, not on a copy. The savers call it inside their try
  // blocks, so an error in it becomes their normal failure result.
  if (!FPrettyFormat) return;
  if (TXmlNode root = FDocument.DocumentElement()) {
    int indent = 0;
    PrettyFormatXML(root, 2, indent);
  }
}

bool TKSXMLWriter::SaveFile(const std::string& fileName) {
  if (FDocument.IsNull()) return false;
  try {
    PrettyFormat();
    FDocument.Save(fileName);
    FFileName = fileName;
    return true;
  } catch (...) {
    return false;
  }
}

bool TKSXMLWriter::SaveToStream(TStream& stream) {
  if (FDocument.IsNull()) return false;
  try {
    PrettyFormat();
    // Writes at the stream's current position, without rewinding as LoadFromStream does.
    stream.WriteBytes(FDocument.SaveToBytes());
    return true;
  } catch (...) {
    return false;
  }
}

std::string TKSXMLWriter::SaveAsXMLString() {
  if (FDocument.IsNull()) return {};
  try {
    PrettyFormat();
    return FDocument.Xml();
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------------------

void ReadAttributeLayoutCustomProp(const TXmlNode& element, const TRef<ICustomPropertyObject>& object) {
  if (!object) return;
  std::string type = element.GetAttribute("type");
  std::string value;
  // For text types marked "1", a first child that is not CDATA gives "". Type names are compared
  // with letter case here, and the value is passed on even when empty.
  if ((type == "ptString" || type == "ptStrings") && element.GetAttribute("MultiValue") == "1")
    value = FirstChildCData(element);
  else
    value = FirstChildValue(element);
  object->UpdateProperty(element.GetAttribute("name"), value);
}

TRef<ISerializable> CopyKSXMLObject(const TRef<ISerializable>& source, const TRef<ISerializable>& root) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  // Writing may give the source a new ID, which the copy then shares.
  if (!writer->WriteRootObject(source)) return nullptr;
  std::string xml = writer->SaveAsXMLString();
  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  if (!reader->LoadFromXMLString(xml)) return nullptr;
  // The copy is created from the stored class name, so the result is also nothing if that class
  // cannot be created. Errors raised while reading reach the caller, unlike those while writing.
  return reader->ReadRootObject(nullptr, root);
}

}  // namespace Kestro::Core
