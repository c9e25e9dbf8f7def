/*
 * Turns a KSXML document into a project and back, a whole document at a time. The file methods are
 * thin shells over the stream methods: loading opens the file and passes it on, and saving builds
 * the finished bytes in memory before the target file is touched.
 */
#include "Core/ProjectFiles/Kestro.Core.Project.Reader.KSXML.h"

#include "Core/Serialization/Kestro.Core.Serialization.KSXML.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

namespace Kestro::Core {

TRef<IQXProject> TKSXMLProjectReader::LoadFromFile(const std::string& fileName) {
  // Other programs may still read the file while it is open here, but may not write to it.
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStream(file);
}

TRef<IQXProject> TKSXMLProjectReader::LoadFromStream(TStream& stream) {
  TXmlDocument doc = TXmlDocument::Create();
  if (!doc.LoadBytes(stream.ReadToEnd())) throw Exception("Error loading project file: " + doc.ParseError().Reason);
  TRef<TKSXMLReader> reader = MakeObject<TKSXMLReader>();
  if (!reader->LoadFromXMLDoc(doc)) throw Exception("Invalid project file");
  TRef<ISerializable> root = reader->ReadRootObject(nullptr, nullptr);
  // A missing root and a root that is no project both end as a null project and so raise the same
  // exception.
  TRef<IQXProject> project = root ? root.As<IQXProject>() : nullptr;
  if (!project) throw Exception("Invalid project file");
  return project;
}

bool TKSXMLProjectWriter::WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                                        bool prettyFormat) {
  TRef<TKSXMLWriter> writer = MakeObject<TKSXMLWriter>();
  if (prettyFormat) writer->SetPrettyFormat(true);
  if (!writer->WriteRootObject(project.As<ISerializable>())) return false;
  std::string bytes = writer->GetXMLDocument().SaveToBytes();
  (void)encoding;  // the document's declaration names its encoding
  stream.WriteBytes(bytes);
  return true;
}

bool TKSXMLProjectWriter::WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                                      const TEncoding* encoding) {
  TMemoryStream memory;
  // If the document cannot be built, the method returns here, before the existing file is
  // replaced.
  if (!WriteToStream(project, memory, encoding, true)) return false;
  ReplaceProjectFile(fileName, memory.View());
  return true;
}

}  // namespace Kestro::Core
