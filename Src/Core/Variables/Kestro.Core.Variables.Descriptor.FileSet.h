// The descriptor of a file set: Count, IsEmpty, AllFiles(quote, separator),
// File(index, quote), and the older member forms AllFiles:quote=..:sep=..
// and File<n>[:quote=..]. Quote and separator words are matched exactly in
// lower case.
#pragma once

#include <string>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Base.h"

namespace Kestro::Core {

class IFileSetDescriptor : public virtual IInterface {
 public:
  KS_INTERFACE(IFileSetDescriptor, "{C661DB3C-FD54-41E2-B1D8-56E3BC5586A8}")
  virtual TRef<IQXFileSet> GetFileSet() = 0;
};

class TFileSetDescriptor : public TBaseDescriptor, public virtual IFileSetDescriptor {
 public:
  // The names of a file set came from the disk, from outside the project:
  // its list and each name are values from outside, except a list or a
  // name the engine quoted for a command line (a quote other than none),
  // which the project made and a command line reads as syntax (one
  // argument per name, whatever the name holds).
  explicit TFileSetDescriptor(const TRef<IQXFileSet>& fileSet)
      : TBaseDescriptor(TTextKind::Outside), FFileSet(fileSet) {}

  std::string GetObjectTypeName() override { return "fileset"; }
  // Count, IsEmpty, AllFiles, File.
  TDescriptorNames GetMemberNames() override { return {"Count", "IsEmpty", "AllFiles", "File"}; }
  bool TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) override;
  // The file list, each name followed by CR LF.
  Variant GetValue() override;
  TRef<IQXFileSet> GetFileSet() override { return FFileSet; }

  static bool TryQuoteType(const std::string& word, TFileSetQuoteType& quote);
  static bool TrySepType(const std::string& word, TFileSetSepType& separator);
  static std::string Quote(const std::string& fileName, TFileSetQuoteType quote);
  // The kind of a name or list given with `quote`.
  static TTextKind KindOf(TFileSetQuoteType quote);

 private:
  // The value of AllFiles(...) and File(...) for the given arguments.
  static std::string AllFiles(const TRef<IQXFileSet>& fileSet, const TDescriptorParameters& params);
  static std::string File(const TRef<IQXFileSet>& fileSet, const TDescriptorParameters& params);
  // The kinds of their values.
  static TTextKind AllFilesKind(const TRef<IQXFileSet>& fileSet, const TDescriptorParameters& params);
  static TTextKind FileKind(const TDescriptorParameters& params);
  // Reads ":key=value:key=value" options from `options` (which starts
  // after the colon); unknown words give none.
  static void ReadOptions(const std::string& options, TFileSetQuoteType& quote, TFileSetSepType& separator);

  TRef<IQXFileSet> FFileSet;
};

}  // namespace Kestro::Core
