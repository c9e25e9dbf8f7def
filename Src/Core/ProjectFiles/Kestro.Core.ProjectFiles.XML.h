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
//
// The writer and the reader are XML filers (IXMLFiler): made for one
// document, loaded and saved from and to files, streams and strings, or
// working below an element of a document that another part owns.
#pragma once

#include <functional>
#include <string>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

// What every XML filer has: the file it works on (when any), its document
// and the element below which it writes or from which it reads.
class IXMLFiler : public virtual IInterface {
 public:
  KS_INTERFACE(IXMLFiler, "{2C185CC4-7BC4-40D4-9490-9D0DD6C09A7A}")
  virtual std::string GetFileName() = 0;
  virtual TXmlDocument GetXMLDocument() = 0;
  virtual TXmlNode GetCurrentElement() = 0;
};

class IXMLWriter : public virtual IXMLFiler {
 public:
  KS_INTERFACE(IXMLWriter, "{20C1F442-94E2-4FF0-A8DE-76DDD50C0327}")
  virtual bool GetPrettyFormat() = 0;
  virtual void SetPrettyFormat(bool value) = 0;
  // Writes `object` (its properties, then its children) below the current
  // element; raises "No SerializeName for " + class name for a class
  // without one.
  virtual void WriteObject(const TRef<ISerializable>& object) = 0;
  // A new document holding `object` below "runvale"; false for no object or
  // when writing raised (the document then holds what was written before).
  virtual bool WriteRootObject(const TRef<ISerializable>& object) = 0;
  // As WriteRootObject, with the project's algorithm for encrypted values.
  virtual bool WriteProject(const TRef<IQXProject>& project) = 0;
  virtual void SetFileName(const std::string& value) = 0;
  // The document (indented by two spaces when pretty format is on) in the
  // encoding its declaration names; the encoding argument is not used.
  // False without a document or when saving fails. WriteToFile replaces
  // the file's content through a temporary file.
  virtual bool WriteToFile(const std::string& fileName, const TEncoding* encoding) = 0;
  virtual bool WriteToStream(TStream& stream, const TEncoding* encoding) = 0;
  // The document's XML text, or "" without a document.
  virtual std::string SaveAsXMLString() = 0;
};

class IXMLReader : public virtual IXMLFiler {
 public:
  KS_INTERFACE(IXMLReader, "{58C6DEE1-4D68-4886-889B-0059D6724D26}")
  // Why the last load failed: the parser's reason, CR LF "Line : " and its
  // line, CR LF "Char : " and its position; or the message of the error.
  virtual std::string GetErrorString() = 0;
  // The object of the document (the first child of "runvale", or of the
  // parent element given at creation), with `root` as its root object
  // (itself when null); null when there is none.
  virtual TRef<ISerializable> Deserialize(const TRef<ISerializable>& root) = 0;
  // Each parses into a new document (white space not kept); false when
  // the text does not parse or cannot be read. A file is read only when it
  // is a regular file up to the XML size limit; a stream from its start.
  virtual bool LoadFile(const std::string& fileName) = 0;
  virtual bool LoadFromStream(TStream& stream) = 0;
  virtual bool LoadFromXMLString(const std::string& text) = 0;
  virtual bool LoadFromXMLDoc(const TXmlDocument& doc) = 0;
};

// The common part of the XML writer and reader.
class TXMLFiler : public TInterfacedObject, public virtual IXMLFiler {
 public:
  std::string GetFileName() override { return FFileName; }
  TXmlDocument GetXMLDocument() override { return FDocument; }
  TXmlNode GetCurrentElement() override { return FCurrentElement; }

 protected:
  std::string FFileName;
  TXmlDocument FDocument;
  TXmlNode FCurrentElement;
};

class TXMLWriter : public TXMLFiler, public virtual IXMLWriter, public ICustomPropertyWriter {
 public:
  TXMLWriter() = default;
  // Writes objects below `parentElement` of an existing document.
  TXMLWriter(const TXmlDocument& document, const TXmlNode& parentElement);

  bool GetPrettyFormat() override { return FPrettyFormat; }
  void SetPrettyFormat(bool value) override { FPrettyFormat = value; }
  void WriteObject(const TRef<ISerializable>& object) override;
  bool WriteRootObject(const TRef<ISerializable>& object) override;
  bool WriteProject(const TRef<IQXProject>& project) override;
  void SetFileName(const std::string& value) override { FFileName = value; }
  bool WriteToFile(const std::string& fileName, const TEncoding* encoding) override;
  bool WriteToStream(TStream& stream, const TEncoding* encoding) override;
  std::string SaveAsXMLString() override;

  void WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) override;

 private:
  void AddValue(const std::string& elementName, const std::string& value, bool asCData);
  void Indent();

  bool FPrettyFormat = false;
  TCryptoAlgorithm FAlgorithm = TCryptoAlgorithm::Blowfish;
};

class TXMLReader : public TXMLFiler, public virtual IXMLReader {
 public:
  TXMLReader() = default;
  // Reads the first child element of `parentElement`; raises
  // "TXMLReader.Create - AParentElement has zero child nodes!" when the
  // parent has none.
  TXMLReader(const TXmlDocument& document, const TXmlNode& parentElement);

  std::string GetErrorString() override { return FErrorString; }
  // Where the text of the last load failed to parse: its line (0 when the
  // load failed otherwise, or did not fail) and the parser's reason.
  int32_t GetErrorLine() const { return FErrorLine; }
  const std::string& GetErrorReason() const { return FErrorReason; }
  TRef<ISerializable> Deserialize(const TRef<ISerializable>& root) override;
  bool LoadFile(const std::string& fileName) override;
  bool LoadFromStream(TStream& stream) override;
  bool LoadFromXMLString(const std::string& text) override;
  bool LoadFromXMLDoc(const TXmlDocument& doc) override;
  // Reads one custom property of `object` from an element in the older
  // attribute layout (attributes "name", "type" and "MultiValue"); the
  // project files of this format do not use it.
  static void DoReadCustomProp(const TXmlNode& element, const TRef<ICustomPropertyObject>& object);

 private:
  // Parses with `parse` into a new document; the error string on failure.
  bool Load(const std::function<bool(TXmlDocument&)>& parse);
  void ReadObject(const TRef<ISerializable>& object, const TXmlNode& element, const TRef<ISerializable>& root);
  // Records on the project what the load could not read, at the element's
  // line.
  void AddLoadProblem(const TXmlNode& node, const std::string& text);

  std::string FErrorString;
  int32_t FErrorLine = 0;
  std::string FErrorReason;
  bool FBelowParent = false;  // made for the first child of a given element
  TRef<IQXProject> FProject;
};

// A deep copy of `source` (new identity) with `newRoot` as its root.
TRef<ISerializable> CopyXMLObject(const TRef<ISerializable>& source, const TRef<ISerializable>& newRoot);

}  // namespace Kestro::Core
