// KSXML: the generic XML form of a tree of serializable objects. One
// "Object" element per object (attributes "Class" and "XMLID"), one
// "Property" element per stored published property, "CustomProperty"
// elements for properties an object carries itself, and child objects
// nested inside their parent:
//
//   <?xml version="1.0" encoding="UTF-16"?>
//   <KSXML><Object Class="TMyObject" XMLID="{...}">
//     <Property name="Count" type="Integer">3</Property>
//     <Property MultiValue="0" name="Name" type="string">one</Property>
//     <Property MultiValue="1" name="Note" type="string"><![CDATA[a b]]></Property>
//     <Object Class="TChild" XMLID="{...}">...</Object>
//   </Object></KSXML>
//
// Values are escaped once before they go into the document (so a text node
// shows "&amp;lt;" in the file for "<") and unescaped once when read.
#pragma once

#include <string>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "Platform/XML/Kestro.Platform.XML.h"

namespace Kestro::Core {

// A document that is not KSXML in a way the reader cannot pass over.
KS_DECLARE_EXCEPTION(EKSXMLError, Exception);

class IKSXMLFiler : public virtual IInterface {
 public:
  KS_INTERFACE(IKSXMLFiler, "{9B255038-6A32-47CB-871F-058DD4545DD8}")
  virtual std::string GetFileName() = 0;
  virtual Platform::TXmlDocument GetXMLDocument() = 0;
  virtual Platform::TXmlNode GetCurrentElement() = 0;
};

class IKSXMLReader : public virtual IKSXMLFiler {
 public:
  KS_INTERFACE(IKSXMLReader, "{87A0E285-06E8-459C-B193-84ADA502C6EE}")
  virtual std::string GetErrorString() = 0;
  // Reads the document's root object into `obj` (its class must be the
  // stored one) or, without `obj`, into a new object of the stored class.
  // Nothing when the document holds no such object or the class is unknown.
  // A stored value that does not convert raises, and so does a document
  // whose objects hold text or other non-element nodes.
  virtual TRef<ISerializable> ReadRootObject(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) = 0;
  // The first call reads the root object; later calls the next sibling
  // objects.
  virtual TRef<ISerializable> ReadObject(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) = 0;
  // Loaders never raise: false with the reason in GetErrorString.
  virtual bool LoadFile(const std::string& fileName) = 0;
  virtual bool LoadFromStream(TStream& stream) = 0;
  virtual bool LoadFromXMLString(const std::string& xml) = 0;
  virtual bool LoadFromXMLDoc(const Platform::TXmlDocument& doc) = 0;
};

class IKSXMLWriter : public virtual IKSXMLFiler {
 public:
  KS_INTERFACE(IKSXMLWriter, "{B1B17C32-6ECA-4F94-B5CE-03A22916E497}")
  virtual bool GetPrettyFormat() = 0;
  virtual void SetPrettyFormat(bool value) = 0;
  // Appends one "Object" element for `obj` at the current element.
  virtual void WriteObject(const TRef<ISerializable>& obj) = 0;
  // Starts a new document with `obj` as its root object; false on failure.
  virtual bool WriteRootObject(const TRef<ISerializable>& obj) = 0;
  virtual void SetFileName(const std::string& fileName) = 0;
  // Savers never raise: false on failure.
  virtual bool SaveFile(const std::string& fileName) = 0;
  virtual bool SaveToStream(TStream& stream) = 0;
  // The document as (UTF-8) text, or "" without a document or on failure.
  virtual std::string SaveAsXMLString() = 0;
};

class TKSXMLFiler : public TInterfacedObject, public virtual IKSXMLFiler {
 public:
  std::string GetFileName() override { return FFileName; }
  Platform::TXmlDocument GetXMLDocument() override { return FDocument; }
  Platform::TXmlNode GetCurrentElement() override { return FCurrentElement; }

 protected:
  TKSXMLFiler() = default;
  std::string FFileName;
  Platform::TXmlDocument FDocument;
  Platform::TXmlNode FCurrentElement;
};

class TKSXMLReader : public TKSXMLFiler, public virtual IKSXMLReader {
 public:
  TKSXMLReader() = default;
  // Reads from an element of another document: its first child becomes the
  // current element. Raises EKSXMLError when it has no children.
  TKSXMLReader(const Platform::TXmlDocument& doc, const Platform::TXmlNode& parentElement);

  std::string GetErrorString() override { return FErrorString; }
  TRef<ISerializable> ReadRootObject(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) override;
  TRef<ISerializable> ReadObject(const TRef<ISerializable>& obj, const TRef<ISerializable>& root) override;
  bool LoadFile(const std::string& fileName) override;
  bool LoadFromStream(TStream& stream) override;
  bool LoadFromXMLString(const std::string& xml) override;
  bool LoadFromXMLDoc(const Platform::TXmlDocument& doc) override;

 private:
  // Runs one of the loaders with the error handling they share.
  template <class F>
  bool Load(F&& parse);
  // Reads the current "Object" element into `obj` (the root object or one
  // read by ReadObject).
  TRef<ISerializable> ReadInto(const TRef<ISerializable>& obj, const TRef<ISerializable>& root);
  void ReadObjectElement(const TRef<ISerializable>& obj, const Platform::TXmlNode& element,
                         const TRef<ISerializable>& root);
  void ReadChildObject(const TRef<ISerializable>& parent, const Platform::TXmlNode& element,
                       const TRef<ISerializable>& root);
  // A new object of the class stored in `element`, or nothing (after the
  // class-not-found rule).
  TRef<ISerializable> CreateStored(const Platform::TXmlNode& element, const TRef<IInterface>& parent);

  TRef<ISerializable> FRoot;
  std::string FErrorString;
};

class TKSXMLWriter : public TKSXMLFiler, public virtual IKSXMLWriter, public virtual ICustomPropertyWriter {
 public:
  explicit TKSXMLWriter(bool forceDefaults = false);
  // Writes into another document, appending objects to `parentElement`.
  TKSXMLWriter(const Platform::TXmlDocument& doc, const Platform::TXmlNode& parentElement);

  bool GetPrettyFormat() override { return FPrettyFormat; }
  void SetPrettyFormat(bool value) override { FPrettyFormat = value; }
  void WriteObject(const TRef<ISerializable>& obj) override;
  bool WriteRootObject(const TRef<ISerializable>& obj) override;
  void SetFileName(const std::string& fileName) override { FFileName = fileName; }
  bool SaveFile(const std::string& fileName) override;
  bool SaveToStream(TStream& stream) override;
  std::string SaveAsXMLString() override;

  // ICustomPropertyWriter: one "CustomProperty" element at the current
  // element.
  void WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) override;
  // The name-and-value form is not supported (raises EKSXMLError).
  void WriteProperty(const std::string& name, const std::string& value);

 private:
  void WriteProperties(IInterface* impl);
  void PrettyFormat();

  bool FPrettyFormat = false;
  // Stored by the writer; neither changes the output.
  [[maybe_unused]] int FIndent = 0;
  [[maybe_unused]] bool FForceDefaults = false;
};

// Reads one custom property of `object` from an element that carries it in
// attributes: "name", "type" and "MultiValue" ("1": the value is the CDATA
// section that is the element's first child, for the text types), the value
// being the element's first child otherwise.
void ReadAttributeLayoutCustomProp(const Platform::TXmlNode& element, const TRef<ICustomPropertyObject>& object);

// A copy of `source` through its KSXML form: same class, property values,
// custom properties, children and object IDs; the copy's root is `root`.
// Nothing when the source cannot be written.
TRef<ISerializable> CopyKSXMLObject(const TRef<ISerializable>& source, const TRef<ISerializable>& root);

}  // namespace Kestro::Core
