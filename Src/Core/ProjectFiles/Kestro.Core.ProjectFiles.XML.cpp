/*
 * Converts a tree of serializable objects to an XML document and back. The writer makes one
 * element per object below a "runvale" element and fills it with the stored properties, then the
 * custom properties, then the child objects, moving FCurrentElement down and up as it recurses.
 * The reader loads a document first and then has Deserialize create the first object and
 * ReadObject fill it, telling values from child objects by name. Names or values it cannot place
 * are mostly reported on the project held in FProject, and the load goes on. CopyXMLObject joins
 * both halves to duplicate an object.
 */
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.XML.h"

#include <iostream>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.ObjectLines.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"
#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.StoredProperties.h"
#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Serialization/Kestro.Core.Serialization.PropertyText.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

bool HasWhiteSpace(const std::string& s) { return s.find_first_of("\t\n\r ") != std::string::npos; }

// A line feed before the last character.
bool IsMultiline(const std::string& s) {
  // Only the first line feed counts: "a\nb" is multiline (2 < 3), while "a\n" is not (2 < 2).
  size_t lf = s.find('\n');
  return lf != std::string::npos && lf + 1 < s.size();
}

// Reads the first child only, which suits the single text or CDATA node AddValue makes. The
// escaping is undone for CDATA too, because AddValue escapes both forms. An element without
// children gives an empty string.
std::string ElementValue(const TXmlNode& element) {
  TXmlNode first = element.FirstChild();
  if (!first) return std::string();
  return UnEscapeForXML(first.NodeValue());
}

}  // namespace

// --- writer -----------------------------------------------------------------------

TXMLWriter::TXMLWriter(const TXmlDocument& document, const TXmlNode& parentElement) {
  FDocument = document;
  FCurrentElement = parentElement;
}

bool TXMLWriter::WriteProject(const TRef<IQXProject>& project) {
  if (!project) return false;
  // Has to be set before the first object is written, since WriteObject enciphers with it.
  FAlgorithm = project->GetCryptoAlgorithm();
  return WriteRootObject(project.As<ISerializable>());
}

bool TXMLWriter::WriteRootObject(const TRef<ISerializable>& object) {
  if (!object) return false;
  FDocument = TXmlDocument::Create();
  FDocument.AppendChild(
      FDocument.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"" + FileEncoding + "\""));
  // Deserialize refuses a document whose top element has another name, so the two must stay the
  // same.
  FCurrentElement = FDocument.AppendChild(FDocument.CreateElement("runvale"));
  try {
    WriteObject(object);
    return true;
  } catch (const std::exception&) {
    // The document keeps whatever was written before the failure, so a caller must check the
    // result before saving.
    return false;
  }
}

// Recurses through the children with FCurrentElement as the insertion point. The old value is put
// back on success and on an exception alike, so that siblings land beside this element and not
// inside it.
void TXMLWriter::WriteObject(const TRef<ISerializable>& object) {
  if (!object) return;
  TObjectStateScope states(object, TObjectState::osWriting);
  if (FDocument.IsNull() || !FCurrentElement) return;
  IInterface* impl = object->GetImplementation();
  std::string name = GetSerializeName(impl);
  // Thrown before the element is created, so a class without a name leaves no empty element
  // behind.
  if (name.empty()) throw Exception("No SerializeName for " + ClassNameOf(impl));
  TXmlNode parent = FCurrentElement;
  FCurrentElement = parent.AppendChild(FDocument.CreateElement(name));
  try {
    ForEachStoredProperty(impl, FAlgorithm, [this](const std::string& prop, const std::string& value,
                                                   TStoredValueKind kind) {
      // Scripts, string lists and texts with white space go into CDATA: "abc" becomes plain text,
      // "a b" a CDATA section.
      bool cdata = kind != TStoredValueKind::svPlain || IsMultiline(value) || HasWhiteSpace(value);
      AddValue(LowerCaseAZ(prop), value, cdata);
    });
    // The object calls back into WriteProperty, which adds to FCurrentElement, so this must happen
    // while that is still this object's element.
    if (TRef<ICustomPropertyObject> custom = object.As<ICustomPropertyObject>())
      custom->WriteProperties(TRef<ICustomPropertyWriter>(this));
    object->GetChildren([this](const TRef<ISerializable>& child) {
      if (child) WriteObject(child);
    });
  } catch (...) {
    FCurrentElement = parent;
    throw;
  }
  FCurrentElement = parent;
}

void TXMLWriter::AddValue(const std::string& elementName, const std::string& value, bool asCData) {
  TXmlNode e = FCurrentElement.AppendChild(FDocument.CreateElement(elementName));
  // An empty value still leaves its empty element, which ElementValue reads back as an empty
  // string.
  if (value.empty()) return;
  std::string escaped = EscapeForXML(value, /*escapeQuotes=*/true, /*asCData=*/false);
  if (asCData)
    e.AppendChild(FDocument.CreateCDATASection(escaped));
  else
    e.SetText(escaped);
}

void TXMLWriter::WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) {
  // Empty strings are left out, but an empty value of another type is written as an empty element.
  // The "as." prefix lets ReadObject tell custom properties from published ones.
  if (value.empty() && propType == TCustomPropType::ptString) return;
  AddValue("as." + LowerCaseAZ(name), value, IsMultiline(value));
}

// Indents the document itself, two spaces a level, so it belongs directly before saving, when the
// tree is complete.
void TXMLWriter::Indent() {
  if (!FPrettyFormat) return;
  if (TXmlNode root = FDocument.DocumentElement()) {
    int depth = 0;
    PrettyFormatXML(root, 2, depth);
  }
}

// Writes at the stream's current position; a caller that wants to replace the content moves it to
// the start first.
bool TXMLWriter::WriteToStream(TStream& stream, const TEncoding* /*encoding: the declaration's rules*/) {
  if (FDocument.IsNull()) return false;
  try {
    Indent();
    stream.WriteBytes(FDocument.SaveToBytes());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TXMLWriter::WriteToFile(const std::string& fileName, const TEncoding* encoding) {
  TMemoryStream memory;
  if (!WriteToStream(memory, encoding)) return false;
  // The old file stays whole when the new content cannot be written.
  return ReplaceFileContents(fileName, memory.View()) == 0;
}

// An empty result means that there was no document or that saving failed.
std::string TXMLWriter::SaveAsXMLString() {
  if (FDocument.IsNull()) return std::string();
  try {
    Indent();
    return FDocument.Xml();
  } catch (const std::exception&) {
    return std::string();
  }
}

// --- reader -----------------------------------------------------------------------

TXMLReader::TXMLReader(const TXmlDocument& document, const TXmlNode& parentElement) {
  // Takes the first element below the parent and skips other nodes. FBelowParent then makes
  // Deserialize start at that element without looking for "runvale".
  FDocument = document;
  for (TXmlNode n = parentElement ? parentElement.FirstChild() : TXmlNode(); n; n = n.NextSibling())
    if (n.NodeType() == Platform::TXmlNodeType::Element) {
      FCurrentElement = n;
      break;
    }
  if (!FCurrentElement) throw Exception("TXMLReader.Create - AParentElement has zero child nodes!");
  FBelowParent = true;
}

// Clears the state of an earlier load, then runs the given parse step. A parse error fills text,
// line and reason; an exception fills only the text, so a line of 0 tells callers that no position
// is known.
bool TXMLReader::Load(const std::function<bool(TXmlDocument&)>& parse) {
  FErrorString.clear();
  FErrorLine = 0;
  FErrorReason.clear();
  FBelowParent = false;
  FCurrentElement = TXmlNode();
  try {
    TXmlDocument doc = TXmlDocument::Create();
    // Needed before parsing: ReadObject throws on a child that is not an element, so the line
    // breaks and indents between elements must not become text nodes.
    doc.SetPreserveWhiteSpace(false);
    FDocument = doc;
    if (parse(doc)) return true;
    const Platform::TXmlParseError& e = doc.ParseError();
    FErrorString = e.Reason + "\r\nLine : " + std::to_string(e.Line) + "\r\nChar : " + std::to_string(e.LinePos);
    FErrorLine = e.Line;
    FErrorReason = e.Reason;
  } catch (const std::exception& e) {
    FErrorString = ExceptionMessage(e);
  }
  return false;
}

bool TXMLReader::LoadFile(const std::string& fileName) {
  FFileName = fileName;
  return Load([&](TXmlDocument& doc) { return doc.Load(fileName); });
}

bool TXMLReader::LoadFromStream(TStream& stream) {
  return Load([&](TXmlDocument& doc) {
    stream.SetPosition(0);
    std::string storage;
    return doc.LoadBytes(RemainingBytes(stream, storage));
  });
}

bool TXMLReader::LoadFromXMLString(const std::string& text) {
  return Load([&](TXmlDocument& doc) { return doc.LoadXML(text); });
}

// The document was parsed elsewhere, so its white-space setting is the caller's; text nodes
// between the elements of an object would make ReadObject throw.
bool TXMLReader::LoadFromXMLDoc(const TXmlDocument& doc) {
  FDocument = doc;
  FBelowParent = false;
  FCurrentElement = TXmlNode();
  return !FDocument.IsNull();
}

// With a null root the created object acts as the root itself and must then be a project, or
// ReadObject throws. A missing document or an empty "runvale" gives null, a wrong structure an
// exception.
TRef<ISerializable> TXMLReader::Deserialize(const TRef<ISerializable>& root) {
  if (FDocument.IsNull()) return nullptr;
  TXmlNode first = FCurrentElement;
  if (!FBelowParent) {
    TXmlNode top = FDocument.DocumentElement();
    if (!top) return nullptr;
    if (!SameTextAZ(top.NodeName(), "runvale")) throw Exception("Invalid project file");
    first = top.FirstChild();
    if (!first) return nullptr;
    if (first.NodeType() != Platform::TXmlNodeType::Element) throw Exception("Invalid project file");
  }
  std::string name = first.NodeName();
  const TClassInfo* cls = TSerializationRegistry::FindClass(name);
  if (!cls || !cls->Implements<ISerializable>() || !cls->CanCreate()) {
    // The callback decides whether an unknown class ends the load with an error; otherwise the
    // result is null.
    if (ClassNotFoundProc) {
      bool raise = false;
      ClassNotFoundProc(name, raise);
      if (raise) throw ESerializableClassNotFound(name, "class not found for : " + name);
    }
    return nullptr;
  }
  TRef<ISerializable> object = cls->Create().As<ISerializable>();
  if (!object) return nullptr;
  TObjectStateScope states(object, TObjectState::osReading);
  object->SetRootObject(root);
  ReadObject(object, first, root ? root : object);
  return object;
}

void TXMLReader::DoReadCustomProp(const TXmlNode& element, const TRef<ICustomPropertyObject>& object) {
  ReadAttributeLayoutCustomProp(element, object);
}

void TXMLReader::ReadObject(const TRef<ISerializable>& object, const TXmlNode& element,
                            const TRef<ISerializable>& root) {
  // Set on the first call and kept for the nested ones, which need the project for its crypto
  // algorithm and for recording problems and lines.
  if (!FProject) {
    FProject = root ? root.As<IQXProject>() : nullptr;
    if (!FProject) throw Exception("Invalid project file");
  }
  TObjectStateScope states(object, TObjectState::osReading);
  // An object with an empty element keeps its initial values, and Loaded is not called for it.
  if (!element.HasChildNodes()) return;
  IInterface* impl = object->GetImplementation();
  const TClassInfo* objectClass = TClassInfo::Of(impl);
  TRef<ICustomPropertyObject> custom = object.As<ICustomPropertyObject>();
  for (TXmlNode node = element.FirstChild(); node; node = node.NextSibling()) {
    if (node.NodeType() != Platform::TXmlNodeType::Element)
      throw Exception("Invalid project file: a " + node.NodeName() + " node inside " + element.NodeName());
    std::string n = LowerCaseAZ(node.NodeName());
    bool customName = false;
    // "as.Foo" becomes "foo". If the object has no such custom property, the shortened name is
    // still tried as a published property and as a class below; customName only silences the final
    // report.
    if (n.rfind("as.", 0) == 0) {
      n = n.substr(3);
      customName = static_cast<bool>(custom);
      if (custom && custom->HasProperty(n)) {
        custom->UpdateProperty(n, ElementValue(node));
        continue;
      }
    }
    if (const TPropInfo* p = FindReadableProperty(objectClass, n)) {
      try {
        std::string value = ElementValue(node);
        if (p->PropType().Kind() == TTypeKind::tkEnumeration) {
          // Aliases are mapped before the check, so an old spelling that has an alias is not
          // reported as unknown.
          value = TSerializationRegistry::GetEnumValueAlias(p->PropType(), value);
          const std::string unknown = UnknownValueProblem(p, value);
          if (!unknown.empty()) AddLoadProblem(node, unknown);
        }
        // The algorithm is asked of the project at this moment, so it must already be in place
        // when an enciphered value is reached.
        if (const SerializeEncrypted* enc = p->Attribute<SerializeEncrypted>();
            enc && p->PropType().Kind() == TTypeKind::tkString)
          value = DecryptStoredValue(*enc, FProject->GetCryptoAlgorithm(), value);
        SetPropAsString(impl, p, value);
        // Where a script's text starts: the value is the element's content
        // as written, which starts on the line of the element's start tag.
        if (&p->PropType() == &TypeInfos::TScriptProperty())
          if (TRef<IQXProjectObjectLines> lines = FProject.As<IQXProjectObjectLines>())
            lines->SetTextLine(object->GetObjectID(), node.Line());
      } catch (const std::exception& e) {
        // A value that does not convert leaves the property as it was.
        std::cout << e.what() << std::endl;
        AddLoadProblem(node, p->Name() + ": " + e.what());
      }
      continue;
    }
    if (const TClassInfo* cls = TSerializationRegistry::FindClass(n);
        cls && cls->Implements<ISerializable>() && cls->CanCreate()) {
      TRef<ISerializable> child = cls->Create(TRef<IInterface>(object.Get()), cls->Name()).As<ISerializable>();
      if (!child) continue;
      // The root is set before the child is read, and the child is read in full before its parent
      // gets it, so AddChildObject sees a complete object.
      child->SetRootObject(root);
      ReadObject(child, node, root);
      if (TRef<IQXProjectObjectLines> lines = FProject.As<IQXProjectObjectLines>())
        lines->SetObjectLine(child->GetObjectID(), node.Line(), {});
      AddReadChild(object, child, n, node.Line(), element.NodeName(), element.Line(), FProject);
      continue;
    }
    // A dot marks the name as a class: "x.y" is reported as an unknown class, "x" as an unknown
    // property. Either way the node is skipped and reading goes on, unless the callback asks for
    // an exception.
    if (n.find('.') != std::string::npos) {
      if (ClassNotFoundProc) {
        bool raise = false;
        ClassNotFoundProc(n, raise);
        if (raise) throw ESerializableClassNotFound(n, "class : " + n + " not registered");
      }
      AddLoadProblem(node, "unknown class \"" + n + "\": it and everything inside it were not loaded");
    } else if (!customName) {
      // A custom property the object does not have is dropped without a
      // word, as the text format drops it.
      AddLoadProblem(node, UnknownPropertyProblem(node.NodeName(), objectClass));
    }
  }
  // Runs after the properties and children are in place; a child's own Loaded has run before,
  // inside the recursion.
  object->Loaded();
}

void TXMLReader::AddLoadProblem(const TXmlNode& node, const std::string& text) {
  if (TRef<IQXProjectLoadProblems> problems = FProject ? FProject.As<IQXProjectLoadProblems>() : nullptr)
    problems->AddLoadProblem(node.Line(), text);
}

// Goes through XML text, so the copy holds what the writer stores and nothing else. Null means
// that writing or parsing failed or that no object could be created. Without newRoot the source
// must be a project.
TRef<ISerializable> CopyXMLObject(const TRef<ISerializable>& source, const TRef<ISerializable>& newRoot) {
  TRef<TXMLWriter> writer = MakeObject<TXMLWriter>();
  if (!writer->WriteRootObject(source)) return nullptr;
  TRef<TXMLReader> reader = MakeObject<TXMLReader>();
  if (!reader->LoadFromXMLString(writer->SaveAsXMLString())) return nullptr;
  return reader->Deserialize(newRoot);
}

}  // namespace Kestro::Core
