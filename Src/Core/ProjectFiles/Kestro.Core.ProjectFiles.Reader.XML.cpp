#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.Reader.XML.h"

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.XML.h"
#include "Core/Project/Kestro.Core.Project.Info.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// The bytes of the writer's document in the project format's pretty form.
// The writer's document holds elements that hold elements, one text or one
// CDATA section, or nothing: written indented it gives the bytes the
// filer's pretty format gives, without a white-space node per element and
// without a copy of the bytes. False when writing fails.
bool IndentedBytes(const TRef<TXMLWriter>& writer, std::string& bytes) {
  try {
    bytes = writer->GetXMLDocument().SaveToBytesIndented("  ");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TRef<IQXProject> TXMLProjectReader::LoadFromFile(const std::string& fileName) {
  TMemoryStream file;
  ReadProjectFile(fileName, file);
  return LoadFromStream(file);
}

TRef<IQXProject> TXMLProjectReader::LoadFromStream(TStream& stream) {
  TRef<TXMLReader> reader = MakeObject<TXMLReader>();
  if (!reader->LoadFromStream(stream)) {
    const std::string message = "Error loading project file: " + reader->GetErrorString();
    // A text that does not parse names its line, as the text format's
    // errors do, so that a host (and an included project's error) can say
    // where in which file.
    if (reader->GetErrorLine() > 0)
      throw EProjectSyntaxError(message, {TProjectLoadProblem(reader->GetErrorLine(), reader->GetErrorReason())});
    throw Exception(message);
  }
  TRef<ISerializable> root = reader->Deserialize(nullptr);
  TRef<IQXProject> project = root ? root.As<IQXProject>() : nullptr;
  if (!project) throw Exception("Invalid project file");
  return project;
}

bool TXMLProjectWriter::WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                                      bool prettyFormat) {
  TRef<TXMLWriter> writer = MakeObject<TXMLWriter>();
  if (!writer->WriteProject(project)) return false;
  stream.SetPosition(0);
  if (!prettyFormat) return writer->WriteToStream(stream, encoding);
  std::string bytes;
  if (!IndentedBytes(writer, bytes)) return false;
  stream.WriteBytes(bytes);
  return true;
}

bool TXMLProjectWriter::WriteToFile(const TRef<IQXProject>& project, const std::string& fileName,
                                    const TEncoding* /*encoding: the declaration's rules*/) {
  CheckNothingLostOnSave(project, fileName);
  std::string bytes;
  {
    TRef<TXMLWriter> writer = MakeObject<TXMLWriter>();
    if (!writer->WriteProject(project) || !IndentedBytes(writer, bytes)) return false;
  }
  // A name that already ends in the format's extension (in any letter case:
  // "Build.RVX5") is the file to write; only another extension is replaced,
  // so that a save never writes beside the file it names.
  const bool named = SameTextAZ(ProjectFileExtension(fileName), ".rvx5");
  ReplaceProjectFile(named ? fileName : ChangeFileExtension(fileName, ".rvx5"), bytes);
  return true;
}

}  // namespace Kestro::Core
