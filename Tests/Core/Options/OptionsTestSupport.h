// Test support of the options: folders of the test's own for the two
// options files, and stand-ins for the services of higher layers that the
// options reach through the service container (the scripting service, the
// package services with their options definitions, the property store of
// the custom-action contract, and the expansion of global variables).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Core/Interfaces/CustomActions/DefinitionFakes.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStoreBuilder.h"
#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Options/Kestro.Core.Options.GlobalExpansion.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "Core/Options/Kestro.Core.Options.Interfaces.h"
#include "Core/Options/Kestro.Core.Options.Store.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.h"

namespace KestroTest {

using namespace Kestro::Core;

// Writes a file, creating its folders.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  // The folders come first, because opening a file for writing does not create them. Folders that
  // already exist are no error; a real failure throws and ends the test.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteBytes(path, bytes);
}

// The UTF-8 byte order mark, to be put before a file's text. As an inline variable it is one
// object for all sources that include this header.
inline const std::string kBom = "\xEF\xBB\xBF";

// One folder tree for the whole test program: the machine folder, the user
// folder and the lock folder. The machine file exists from the start (its
// writability is decided once per process).
class TOptionsFolders {
 public:
  // The folders and the environment variables are set up on the first call, so that call has to
  // come before the options code first looks for its files.
  static TOptionsFolders& Get() {
    static TOptionsFolders folders;
    return folders;
  }
  const std::string& Root() const { return FRoot.Path(); }
  std::string MachineDir() const { return FRoot.File("machine"); }
  std::string UserDir() const { return FRoot.File("user"); }
  // The machine file lies one folder deeper than the user file: Kestro/Runvale5 below the machine
  // folder, but just Runvale5 below the user folder.
  std::string MachineFile() const { return MachineDir() + "/Kestro/Runvale5/Runvale5.ini"; }
  std::string UserFile() const { return UserDir() + "/Runvale5/Runvale5.ini"; }

  // Empties both files and forgets the process's copies of them.
  void Reset() {
    // Closed before the files change, so that the next reader opens them anew and does not get a
    // copy with the previous test's values.
    TQXOptionsStore::CloseSharedFiles();
    WriteFile(MachineFile(), "");
    std::error_code ec;
    // The user file is removed, while the machine file stays in place with no content. The error
    // code keeps a missing user file from throwing.
    std::filesystem::remove(UserFile(), ec);
  }

 private:
  // The last argument of setenv replaces values already set, so the developer's own configuration
  // folders are not used. The settings hold for the whole process.
  TOptionsFolders() {
    ::setenv("KESTRO_COMMON_APPDATA", MachineDir().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", UserDir().c_str(), 1);
    ::setenv("KESTRO_LOCK_DIR", FRoot.File("locks").c_str(), 1);
    WriteFile(MachineFile(), "");
    std::filesystem::create_directories(UserDir());  // a configuration folder is never made
  }
  // As a member it is built before the constructor body runs, which already needs it for the
  // paths.
  TTempFolder FRoot;
};

// --- property store of the custom-action contract ---------------------------------------

class TFakeProperty : public TInterfacedObject, public IProperty {
 public:
  // The getters all convert the one stored value on each call. The type is just reported back: it
  // neither checks nor converts the value.
  TFakeProperty(std::string name, int32_t type, Variant value)
      : Name(std::move(name)), Type(type), Value(std::move(value)) {}
  std::string Get_Name() override { return Name; }
  int32_t Get_PropertyType() override { return Type; }
  std::string Get_AsString() override { return Value.ToString(); }
  // Keeps the low 32 bits of a larger number: 4294967297 reads as 1.
  int32_t Get_AsInteger() override { return static_cast<int32_t>(Value.ToInt64()); }
  bool Get_AsBoolean() override { return Value.ToBoolean(); }
  double Get_AsFloat() override { return Value.ToDouble(); }
  std::string Name;
  int32_t Type;
  Variant Value;
};

// One object plays both the builder and the finished store over the same Items, so a property
// added through one interface is at once visible through the other.
class TFakePropertyStore : public TInterfacedObject, public IPropertyStore, public IPropertyStoreBuilder {
 public:
  int32_t Get_Count() override { return static_cast<int32_t>(Items.size()); }
  // An index out of range throws from at(). A negative one does too, since it becomes a huge
  // unsigned number.
  TRef<IProperty> Get_Item(int32_t index) override { return Items.at(static_cast<size_t>(index)); }
  // An unknown name gives null here, whereas SetValue throws for it.
  TRef<IProperty> Get_ItemByName(const std::string& name) override {
    int32_t i = IndexOf(name);
    return i < 0 ? nullptr : Get_Item(i);
  }
  void SetValue(const std::string& name, const Variant& value) override {
    int32_t i = IndexOf(name);
    if (i < 0) throw Exception("no property " + name);
    // The property object stays and just its value changes, so a caller that already holds the
    // property sees the new value. Its type code is left as it was.
    Items[static_cast<size_t>(i)]->Value = value;
  }
  // The first match wins. AddProperty does not look for duplicates, so a second property of the
  // same name can be reached by index but not by name.
  int32_t IndexOf(const std::string& name) override {
    for (size_t i = 0; i < Items.size(); ++i)
      if (SameTextAZ(Items[i]->Name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  TRef<IProperty> AddProperty(const std::string& name, int32_t typeCode, const Variant& defaultValue) override {
    Items.push_back(MakeObject<TFakeProperty>(name, typeCode, defaultValue));
    return Items.back();
  }
  void Clear() override { Items.clear(); }
  // Holds the concrete type and not IProperty, because SetValue writes the Value field, for which
  // the fake has no setter.
  std::vector<TRef<TFakeProperty>> Items;
};

// --- package definitions -------------------------------------------------------------

class TFakePropertyDef : public KestroTest::TNullPropertyDef {
 public:
  // The type is a plain number, turned into the enum when it is asked for.
  TFakePropertyDef(std::string name, int type, std::string def, bool encrypted)
      : Name(std::move(name)), Type(type), Default(std::move(def)), Encrypted(encrypted) {}
  std::string GetDefaultValue() override { return Default; }
  std::string GetName() override { return Name; }
  TQXUserActionPropertyType GetPropertyType() override { return static_cast<TQXUserActionPropertyType>(Type); }
  bool GetEncrypted() override { return Encrypted; }
  std::string Name;
  int Type;
  std::string Default;
  bool Encrypted;
};

class TFakeOptionsDef : public KestroTest::TNullOptionsDef {
 public:
  int32_t GetPropertyCount() override { return static_cast<int32_t>(Props.size()); }
  // An index outside the list gives null, unlike the property store above, which throws.
  TRef<IQXUserActionPropertyDef> GetProperty(int32_t index) override {
    if (index < 0 || index >= GetPropertyCount()) return nullptr;
    return Props[static_cast<size_t>(index)];
  }
  TRef<IQXUserActionPropertyDef> FindProperty(const std::string& name) override {
    for (auto& p : Props)
      if (SameTextAZ(p->Name, name)) return p;
    return nullptr;
  }
  std::string GetOptionGUID() override { return Guid; }
  std::string GetOptionTitle() override { return Title; }
  std::string GetCategory() override { return Category; }
  TQXOptionsSaveLocation GetOptionsLocation() override { return Location; }
  void Add(const std::string& name, int type, const std::string& def, bool encrypted = false) {
    Props.push_back(MakeObject<TFakePropertyDef>(name, type, def, encrypted));
  }
  std::string Guid, Title, Category;
  // A definition counts as user options unless the test sets another location.
  TQXOptionsSaveLocation Location = TQXOptionsSaveLocation::olUser;
  std::vector<TRef<TFakePropertyDef>> Props;
};

class TFakeCustomActionServices : public TInterfacedObject, public IQXCustomActionServices {
 public:
  TRef<IQXUserOptionsDef> GetOptionsDef(const std::string& optionTypeID) override {
    // The requested ID is lower-cased before the search, so a test has to enter its definitions
    // under lower-case keys: one stored as "{AB}" would not be found, as the search is for "{ab}".
    auto it = Defs.find(LowerCaseAZ(optionTypeID));
    return it == Defs.end() ? nullptr : TRef<IQXUserOptionsDef>(it->second.Get());
  }
  // The rest of the services is not used by the options layer.
  bool GetLoaded() override { return true; }
  uint32_t GetLoadErrorCount() override { return 0; }
  int32_t GetActionCount() override { return 0; }
  bool LoadPackages(const std::string&, bool, bool, const std::string&) override { return true; }
  bool ReloadPackage(const std::string&) override { return false; }
  bool UnloadPackage(const std::string&) override { return false; }
  void ReloadAllPackages() override {}
  // The reference is set to null so that the caller does not go on with a package it held before.
  void LoadPackageFromStream(TStream&, const std::string&, bool, TRef<IQXUserActionPackageDef>& p) override {
    p = nullptr;
  }
  void LoadEncryptedPackageFromStream(TStream&, const std::string&, bool, TRef<IQXUserActionPackageDef>& p) override {
    p = nullptr;
  }
  TRef<IQXUserActionDef> GetActionDef(const std::string&) override { return nullptr; }
  TRef<IQXUserActionPackageDef> GetActionPackage(const std::string&) override { return nullptr; }
  TRef<IQXUserActionPackageDef> GetOptionsPackage(const std::string&) override { return nullptr; }
  // Hands the ID back unchanged, as if no type had been renamed.
  std::string ResolveActionTypeID(const std::string& id) override { return id; }
  void Clear() override {}
  void SetPackageErrorCallback(TPackageLoadErrorCallback) override {}
  void SetPackageFeedbackCallback(TPackageLoadFeedbackProc) override {}
  std::map<std::string, TRef<TFakeOptionsDef>> Defs;
};

// --- scripting and global variables -----------------------------------------------------

class TFakeScriptingService : public TInterfacedObject, public ICoreScriptingService {
 public:
  // Notes the ownership flag and wraps the instance itself, so ObjectFromVar can take it out of
  // the variant again.
  Variant GetDispatchWrapper(const TRef<IInterface>& instance, bool ownsObject) override {
    LastOwns = ownsObject;
    return Variant(instance);
  }
  // Both numbered variants go through the first method, so LastOwns is noted whichever one is
  // called.
  Variant GetDispatchWrapper2(const TRef<IInterface>& i, bool o) override { return GetDispatchWrapper(i, o); }
  Variant GetDispatchWrapper3(const TRef<IInterface>& i, bool o) override { return GetDispatchWrapper(i, o); }
  TRef<IInterface> ObjectFromVar(const Variant& v) override { return v.ToInterface(); }
  void RegisterConstant(const std::string&, const Variant&) override {}
  void RegisterEnum(const TTypeInfo&) override {}
  void RegisterSet(const TTypeInfo&) override {}
  void RegisterMethod(const TClassInfo&, const std::string&, const std::string&) override {}
  void RegisterScriptProc(const TClassInfo&, const std::string&, const std::string&) override {}
  void RegisterScriptFunction(const TClassInfo&, const std::string&, const std::string&) override {}
  // Class names are kept in the order of registration, repeats included, for a test to compare.
  void RegisterGlobalWrapper(const TClassInfo& cls) override { GlobalWrappers.push_back(cls.Name()); }
  void RegisterGlobalObject(const std::string&, const TRef<IInterface>&) override {}
  std::vector<std::string> GlobalWrappers;
  // Starts as true, so a false here shows that a wrapper was asked for without ownership.
  bool LastOwns = true;
};

class TFakeGlobalExpander : public TInterfacedObject, public IGlobalNamespaceExpander {
 public:
  std::string ExpandGlobal(const std::string& text, bool raiseExceptions, bool useDefaultValues) override {
    // The result spells out the flags it was called with: "x" gives "value:x!" when errors are to
    // be raised and "default:x" when defaults are wanted without raising.
    return (useDefaultValues ? "default:" : "value:") + text + (raiseExceptions ? "!" : "");
  }
  std::vector<TGlobalVariableInfo> GetGlobalVariables() override { return Variables; }
  std::vector<TGlobalVariableInfo> Variables;
};

// A fixture with fresh option files and a fresh container holding the
// options service.
class OptionsTest : public ::testing::Test {
 protected:
  // Types are registered last, into a container already rid of old singletons. A derived fixture
  // that overrides this has to call it first and then add its fakes.
  void SetUp() override {
    TOptionsFolders::Get().Reset();
    Options::Finalize();
    TCoreIoC::ReleaseSingletons();
    Options::RegisterTypes();
  }
  // The services go before the files are reset, so whatever a test or their shutdown left in the
  // files is cleared too.
  void TearDown() override {
    Options::Finalize();
    TCoreIoC::ReleaseSingletons();
    TOptionsFolders::Get().Reset();
  }
  // The reference is const, so a test can ask for the paths but cannot call Reset through it.
  const TOptionsFolders& Folders() { return TOptionsFolders::Get(); }
};

}  // namespace KestroTest
