// The XML project format (".rvx5"): the same object tree as the text format
// as elements. The document holds the declaration (encoding: the global
// FileEncoding, "UTF-16" unless a host changed it), the root element
// "runvale" and below it one element per object, named by its serialize
// name, holding one element per stored property (lower-cased name; custom
// properties "as." + name) and then its child objects.
//
// Values are escaped for XML (quotes included); script texts, string lists
// and values with white space or line breaks stand in character-data
// sections, other values as element text (which the document escapes once
// more). Read values get their line breaks as CR LF.
//
// Reading: the root element must be "runvale" (any letter case), else
// "Invalid project file"; elements naming neither a property nor a
// registered class are ignored (those with a dot in their name go through
// the registry's class-not-found hook); any node other than an element
// inside an object fails the load. Documents are parsed without network,
// external entities or DTDs.
#pragma once

#include <string>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

namespace Kestro::Core {

class TXMLWriter : public TInterfacedObject, public ICustomPropertyWriter {
 public:
  bool GetPrettyFormat() const { return FPrettyFormat; }
  void SetPrettyFormat(bool value) { FPrettyFormat = value; }
  // A new document holding `object` below "runvale"; false when writing
  // raised (the document then holds what was written before).
  bool WriteRootObject(const TRef<ISerializable>& object);
  // As WriteRootObject, with the project's algorithm for encrypted values.
  bool WriteProject(const TRef<IQXProject>& project);
  // The document's bytes in its declared encoding (indented by two spaces
  // when pretty format is on).
  std::string SaveToBytes();
  TXmlDocument GetXMLDocument() const { return FDocument; }

  void WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) override;

 private:
  void WriteObject(const TRef<ISerializable>& object);
  void AddValue(const std::string& elementName, const std::string& value, bool asCData);

  TXmlDocument FDocument;
  TXmlNode FCurrentElement;
  bool FPrettyFormat = false;
  TCryptoAlgorithm FAlgorithm = TCryptoAlgorithm::Blowfish;
};

class TXMLReader : public TInterfacedObject {
 public:
  bool LoadFromXMLDoc(const TXmlDocument& doc);
  // The root object of the document, with `root` as root object (itself
  // when null); null when the document holds none.
  TRef<ISerializable> Deserialize(const TRef<ISerializable>& root);

 private:
  void ReadObject(const TRef<ISerializable>& object, const TXmlNode& element, const TRef<ISerializable>& root);
  // Records on the project what the load could not read, at the element's
  // line.
  void AddLoadProblem(const TXmlNode& node, const std::string& text);

  TXmlDocument FDocument;
  TRef<IQXProject> FProject;
};

// A deep copy of `source` (new identity) with `newRoot` as its root.
TRef<ISerializable> CopyXMLObject(const TRef<ISerializable>& source, const TRef<ISerializable>& newRoot);

}  // namespace Kestro::Core
