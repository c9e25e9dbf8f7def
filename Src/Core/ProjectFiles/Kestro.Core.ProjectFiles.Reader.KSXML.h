// Legacy KSXML projects (".rvp", ".rvp2" to ".rvp4", and ".ksxml" written on
// request): the generic KSXML object document with the project as its root
// object. A project read from such a file counts as modified.
//
// Reading repairs the document of the older generations first: in
// generations 1 to 3 "VariableType" properties are read as "VariableScope";
// in generations 1 and 2 the project's "GlobalJScript" and "GlobalVBScript"
// properties become global scripts (JavaScript, VBScript). Then
// `UpgradeTo8` gives the action lists the current shape: a project that ran
// "Main" and, on failure, "OnFailure" gets a first list "Default" that tries
// Main, runs OnFailure on an error and stops the run (an empty OnFailure is
// dropped and Main becomes "Default"; an existing "Default" becomes
// "Default_"). A project without a "Main" list already has the current shape
// and is left as it is. The actions of the generated list are created by
// their class names; while one of them is not registered, loading fails
// with the registry's class-not-found error.
#pragma once

#include "Core/ProjectFiles/Kestro.Core.ProjectFiles.FileTypes.h"

namespace Kestro::Core {

class TKSXMLProjectReader : public TInterfacedObject, public IProjectReader {
 public:
  explicit TKSXMLProjectReader(TProjectFileVersion version) : FVersion(version) {}
  bool GetIsModified() override { return true; }
  TProjectFileVersion GetProjectVersion() override { return FVersion; }
  TRef<IQXProject> LoadFromFile(const std::string& fileName) override;
  // A document that does not parse raises "Error loading project file: "
  // with the parser's reason; a root object that is no project raises
  // "Invalid project file".
  TRef<IQXProject> LoadFromStream(TStream& stream) override;
  // Restructures the action lists in place and returns the project.
  static TRef<IQXProject> UpgradeTo8(const TRef<IQXProject>& project);

 private:
  TProjectFileVersion FVersion;
};

class TKSXMLProjectWriter : public TInterfacedObject, public IProjectWriter {
 public:
  bool WriteToFile(const TRef<IQXProject>& project, const std::string& fileName, const TEncoding* encoding) override;
  bool WriteToStream(const TRef<IQXProject>& project, TStream& stream, const TEncoding* encoding,
                     bool prettyFormat) override;
};

}  // namespace Kestro::Core
