// The text project format: the writer (objects to text) and the reader
// (text to the project object).
//
// An object is written as its serialize name, a "begin" line, its
// properties, its custom properties ("as." + name), its children and an
// "end" line, each level indented by two spaces; every line ends with CR LF
// except the root's final "end". Which properties are written: the
// published, readable, writable and stored ones, by name in case-insensitive
// order; strings (encrypted first when the property says so) and string
// lists when not empty, script texts as "name >" blocks, ordinal values
// (Booleans as "true"/"false") unless at their declared default, floats,
// sets and 64-bit integers always; variants and other objects never.
// Values are escaped (see EscapeString) and quoted when they hold white
// space or are a keyword of the format; multi-line values are quoted lines
// joined by " +".
#pragma once

#include <string>

#include "Core/Interfaces/Project/Kestro.Core.Interfaces.Project.h"
#include "Core/Serialization/Kestro.Core.Serialization.Common.h"
#include "RTL/Kestro.RTL.Encoding.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

class IDSLWriter : public virtual IInterface {
 public:
  KS_INTERFACE(IDSLWriter, "{0E6F4C55-33D7-4B2E-8C61-2A9F5D4E7B10}")
  // Creates or truncates the file and writes into it directly.
  virtual void WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                           const TEncoding* encoding) = 0;
  // Writes at the stream's current position: the encoding's byte-order mark,
  // then the text.
  virtual void WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding) = 0;
};

class IDSLReader : public virtual IInterface {
 public:
  KS_INTERFACE(IDSLReader, "{7A1C9B2E-5F44-4E0B-A3D1-6C8E2F9B4A57}")
  // Reads the stream from its current position to its end. Parse errors
  // raise "Error parsing project. Errors Reported: " with one line
  // "Error <n> [<line>],[<column>] <text>" per error.
  virtual TRef<IQXProject> LoadFromStream(TStream& stream) = 0;
  virtual TRef<IQXProject> LoadFromFile(const std::string& fileName) = 0;
};

class TDSLWriter : public TInterfacedObject, public IDSLWriter, public ICustomPropertyWriter {
 public:
  void WriteToFile(const TRef<IQXProject>& project, const std::string& fileName, const TEncoding* encoding) override;
  void WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding) override;
  void WriteProperty(const std::string& name, TCustomPropType propType, const std::string& value) override;

  // The text (UTF-8) of `root` and everything below it.
  std::string WriteText(const TRef<ISerializable>& root, TCryptoAlgorithm algorithm);

 private:
  void WriteObject(const TRef<ISerializable>& object, bool isRoot);
  void WriteProperties(IInterface* object);
  void WriteValue(const std::string& name, const std::string& value, bool isScript);
  void Line(const std::string& text);

  std::string FText;
  int FIndent = 0;
  TCryptoAlgorithm FAlgorithm = TCryptoAlgorithm::Blowfish;
};

class TDSLReader : public TInterfacedObject, public IDSLReader {
 public:
  TRef<IQXProject> LoadFromStream(TStream& stream) override;
  TRef<IQXProject> LoadFromFile(const std::string& fileName) override;
  // Parses text that is already decoded.
  TRef<IQXProject> LoadFromText(std::u16string text);
};

class TDSLWriterFactory {
 public:
  static TRef<IDSLWriter> CreateWriter();
};

class TDSLReaderFactory {
 public:
  static TRef<IDSLReader> CreateReader();
};

}  // namespace Kestro::Core
