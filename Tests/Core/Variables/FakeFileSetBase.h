// The base of the tests' fake file sets: the operations of IQXFileSet that
// the expression language and the project never call raise, so a test that
// reaches one by mistake fails loudly. A fake overrides what it serves (name,
// category, count, names, list, text form).
#pragma once

#include <string>

#include "Core/Interfaces/FileSets/Kestro.Core.Interfaces.FileSets.h"
#include "RTL/Kestro.RTL.Exceptions.h"

namespace KestroTest {

// Lets a test pass an object as a file set without supplying the operations the tests do not
// expect to be called. Apart from GetObject, the overrides here hand their own name to NotFaked,
// which throws, so such a call ends in an Exception whose text names the operation. A derived fake
// replaces an operation by overriding it again, and the throwing version then no longer runs.
// IQXFileSet is a virtual base, so a derived fake that names the interface again still has one
// IQXFileSet part.
class FakeFileSetBase : public Kestro::Core::TInterfacedObject, public virtual Kestro::Core::IQXFileSet {
 public:
  // The aliases let the overrides and derived fakes write the short names, since KestroTest lies
  // outside Kestro::Core.
  template <class T>
  using TRef = Kestro::Core::TRef<T>;
  using TQuote = Kestro::Core::TFileSetQuoteType;
  using TSort = Kestro::Core::TFileSetSorting;

  // The noreturn mark is what lets overrides with a result type, such as GetBaseDirectory, end
  // without a return statement. It must therefore keep throwing: a version that came back would
  // run off the end of those functions, which is undefined behaviour.
  [[noreturn]] static void NotFaked(const char* what) {
    throw Kestro::Core::Exception(std::string("The fake file set does not serve ") + what);
  }
  // Takes the IInterface that belongs to the IQXFileSet part of the object. The result is a plain
  // pointer, so no reference is added here.
  Kestro::Core::IInterface* GetObject() override { return static_cast<Kestro::Core::IQXFileSet*>(this); }
  std::string GetPropertyAsString(const std::string&, bool) override { NotFaked("GetPropertyAsString"); }
  bool HasProperty(const std::string&) override { NotFaked("HasProperty"); }
  void RefreshFileSet(const TRef<Kestro::Core::IQXActionInternal>&) override { NotFaked("RefreshFileSet"); }
  void Refresh() override { NotFaked("Refresh"); }
  TRef<Kestro::Core::IQXFileSetPatternList> GetPatternList() override { NotFaked("GetPatternList"); }
  void SetPatternList(const TRef<Kestro::Core::IQXFileSetPatternList>&) override { NotFaked("SetPatternList"); }
  TRef<Kestro::Core::IQXFileSetPatternList> GetExcludePatternList() override { NotFaked("GetExcludePatternList"); }
  void SetExcludePatternList(const TRef<Kestro::Core::IQXFileSetPatternList>&) override {
    NotFaked("SetExcludePatternList");
  }
  TRef<Kestro::Core::IQXFileSetFilterList> GetFilterList() override { NotFaked("GetFilterList"); }
  void SetFilterList(const TRef<Kestro::Core::IQXFileSetFilterList>&) override { NotFaked("SetFilterList"); }
  std::string GetBaseDirectory() override { NotFaked("GetBaseDirectory"); }
  void SetBaseDirectory(const std::string&) override { NotFaked("SetBaseDirectory"); }
  std::string GetExpandedBaseDirectory() override { NotFaked("GetExpandedBaseDirectory"); }
  void SetOutputQuoting(TQuote) override { NotFaked("SetOutputQuoting"); }
  void SetOutputSeparator(Kestro::Core::TFileSetSepType) override { NotFaked("SetOutputSeparator"); }
  using Kestro::Core::IQXFileSet::GetFileListAsString;
  // An override hides base overloads of the same name, so the using line above keeps the others
  // callable on the fake's own type.
  std::string GetFileListAsString(TQuote, const std::string&) override { NotFaked("GetFileListAsString"); }
  uint64_t GetTotalSize() override { NotFaked("GetTotalSize"); }
  bool GetRecurseHiddenSystem() override { NotFaked("GetRecurseHiddenSystem"); }
  void SetRecurseHiddenSystem(bool) override { NotFaked("SetRecurseHiddenSystem"); }
  bool GetSortAscending() override { NotFaked("GetSortAscending"); }
  TSort GetSortBy() override { NotFaked("GetSortBy"); }
  void SetSortAscending(bool) override { NotFaked("SetSortAscending"); }
  void SetSortBy(TSort) override { NotFaked("SetSortBy"); }
};

}  // namespace KestroTest
