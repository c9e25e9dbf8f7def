// The options of the engine: option pages, the options service that keeps
// their registry, the list of live pages, and the readers and writers on
// the two options files.
//
// Every setting lives in one of two INI files, the machine-wide one
// (ktMachine) and the per-user one (ktUser). Settings are grouped into
// option pages: objects of classes derived from `TQXOptionsObject`, each
// with its category, name, INI section and file. Hosts and packages
// register page classes with the options service; the first `OptionsList`
// after the last registration creates one page per registered class and
// loads it from the two files.
//
//   RegisterGeneralOptions();                       // at host start-up
//   TRef<IQXScriptOptions> script = ScriptOptions();
//   script->SetOptionExplicit(true);
//   OptionsList()->SaveOptions(false, false);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStore.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "RTL/Kestro.RTL.DateTime.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Variant.h"
#include "Core/Serialization/Kestro.Core.Serialization.Reflection.h"
#include "Core/Utils/Kestro.Core.Utils.Types.h"
#include "Core/Utils/Kestro.Core.Utils.Bitmap.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"

namespace Kestro::Core {

// Which of the two options files.
enum TQXOptionType : uint8_t { ktUser = 0, ktMachine = 1 };

// --- readers and writers -----------------------------------------------------------

// The current key is the INI section that reads and writes address.
class IQXOptionStore : public virtual IInterface {
 public:
  KS_INTERFACE(IQXOptionStore, "{0DE49369-39B3-4043-8328-C0A1E9E02775}")
  // The key becomes current; with `erase` its section is removed first.
  virtual void SetKey(const std::string& key, bool erase) = 0;
  // With a current key: saves it and addresses current key + "_" + key;
  // without one: SetKey. With `erase` the new section is removed.
  virtual void PushKey(const std::string& key, bool erase) = 0;
  // Back to the most recently saved key (none when nothing was saved).
  virtual void PopKey() = 0;
  virtual TQXOptionType GetOptionType() = 0;
  // Whether the file has a section of that name (whatever the current key).
  virtual bool HasKey(const std::string& key) = 0;
  // Writes the whole in-memory file to disk under the file's mutex.
  virtual void Commit() = 0;
};

// Reads in the current key's section; without a current key every read
// raises "Key Name not set!".
class IQXOptionsReader : public virtual IQXOptionStore {
 public:
  KS_INTERFACE(IQXOptionsReader, "{30AF55F8-F7A9-4873-930F-93E893E8D3E6}")
  virtual bool ReadBool(const std::string& name, bool defaultValue) = 0;
  virtual TDateTime ReadDate(const std::string& name, TDateTime defaultValue) = 0;
  virtual TDateTime ReadDateTime(const std::string& name, TDateTime defaultValue) = 0;
  virtual double ReadFloat(const std::string& name, double defaultValue) = 0;
  virtual int32_t ReadInteger(const std::string& name, int32_t defaultValue) = 0;
  // The stored text (or the default) with every "{[CRLF]}" turned into CR LF.
  virtual std::string ReadString(const std::string& name, const std::string& defaultValue) = 0;
  virtual TDateTime ReadTime(const std::string& name, TDateTime defaultValue) = 0;
  // The value names of the current section, in file order.
  virtual void ReadCurrentSectionNames(TStringList& list) = 0;
  // Every section name of the file.
  virtual void GetSectionNames(TStringList& list) = 0;
  // False for an empty name.
  virtual bool ValueExists(const std::string& name) = 0;
};

// Writes in the current key's section; a write with an empty name does
// nothing; without a current key every write raises "Key Name not set!".
class IQXOptionsWriter : public virtual IQXOptionStore {
 public:
  KS_INTERFACE(IQXOptionsWriter, "{F5F72633-A55D-46A0-8DBC-5A6EFC9E5D37}")
  virtual void WriteBool(const std::string& name, bool value) = 0;
  virtual void WriteDate(const std::string& name, TDateTime value) = 0;
  virtual void WriteDateTime(const std::string& name, TDateTime value) = 0;
  virtual void WriteFloat(const std::string& name, double value) = 0;
  virtual void WriteInteger(const std::string& name, int32_t value) = 0;
  // Every line break (CR LF, or a lone CR or LF) is stored as "{[CRLF]}".
  virtual void WriteString(const std::string& name, const std::string& value) = 0;
  virtual void WriteTime(const std::string& name, TDateTime value) = 0;
  // The INI file's path.
  virtual std::string GetFilename() = 0;
};

// A new store on the file of that type, without a current key.
TRef<IQXOptionsReader> NewOptionsReader(TQXOptionType optionType);
TRef<IQXOptionsWriter> NewOptionsWriter(TQXOptionType optionType);

// --- option pages -----------------------------------------------------------------------

class TQXOptionsObject;

class IQXOptionsObject : public virtual IInterface {
 public:
  KS_INTERFACE(IQXOptionsObject, "{BA55044E-0AA8-4E03-8792-8AA74115C666}")
  virtual TQXOptionsObject* GetImplementation() = 0;
  virtual std::string GetOptionsName() = 0;
  // "|" + name + "|", what script look-ups match.
  virtual std::string GetScriptOptionsName() = 0;
  virtual std::string GetOptionsCategory() = 0;
  virtual void SaveOptions(const TRef<IQXOptionsWriter>& writer) = 0;
  virtual void LoadOptions(const TRef<IQXOptionsReader>& reader) = 0;
  virtual bool IsModified() = 0;
  virtual bool GetWasUpgraded() = 0;
  virtual void SetWasUpgraded(bool value) = 0;
  virtual TQXOptionType GetOptionType() = 0;
  // The INI section of the page.
  virtual std::string GetOptionKey() = 0;
  // A section name of older versions (empty when none).
  virtual std::string GetOldVersionOptionKey() = 0;
  virtual std::string GetSearchKeyWords() = 0;
};

// The base of every option page. A page class declares the class-level
// functions GetName and GetCategory (and RegGetSearchKeyWords when it has
// search words) as static members, overrides GetOptionsName,
// GetOptionsCategory and GetOptionKey to answer them, loads and saves its
// values after calling the base, and describes itself with the reflection
// model, whose factory is the page's virtual constructor.
class TQXOptionsObject : public TInterfacedObject, public IQXOptionsObject {
  KS_REFLECT(TQXOptionsObject)
 public:
  TQXOptionsObject() = default;
  ~TQXOptionsObject() override;

  // Class-level names (each page class hides them with its own).
  static std::string GetName() { return std::string(); }
  static std::string GetCategory() { return std::string(); }
  static std::string RegGetSearchKeyWords() { return std::string(); }

  // The default string-encryption algorithm of every page (Blowfish at
  // first; the encryption page sets it). Process-wide.
  static TCryptoAlgorithm GetDefaultCryptoAlgorithm() noexcept;
  static void SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) noexcept;

  TQXOptionsObject* GetImplementation() override { return this; }
  std::string GetOptionsName() override { return GetName(); }
  std::string GetScriptOptionsName() override { return "|" + GetOptionsName() + "|"; }
  std::string GetOptionsCategory() override { return GetCategory(); }
  // Descendants write their values first and then call the base, or call
  // the base first: either way the page is unmodified afterwards.
  void SaveOptions(const TRef<IQXOptionsWriter>& writer) override;
  void LoadOptions(const TRef<IQXOptionsReader>& reader) override;
  bool IsModified() override { return GetOption(FModfied); }
  bool GetWasUpgraded() override { return GetOption(FWasUpgraded); }
  void SetWasUpgraded(bool value) override { GuardedSet(FPageLock, FWasUpgraded, value); }
  TQXOptionType GetOptionType() override { return FOptionType; }
  std::string GetOptionKey() override = 0;
  std::string GetOldVersionOptionKey() override { return std::string(); }
  std::string GetSearchKeyWords() override { return RegGetSearchKeyWords(); }

  std::string GetRegistryKey() { return GetOptionKey(); }
  // The value enciphered / deciphered with the default algorithm.
  std::string EncryptString(const std::string& value);
  std::string DecryptString(const std::string& value);

 protected:
  // A page's values are read and written under the page's lock, which loading
  // and saving hold for their whole run: hosts change pages while the engine
  // reads them and the options are saved.
  //
  // Stores `value` in `field`, marking the page modified only when it differs.
  template <class T>
  void SetOption(T& field, const T& value) {
    std::lock_guard<std::recursive_mutex> guard(FPageLock);
    if (field == value) return;
    FModfied = true;
    field = value;
  }
  // A copy of `field` taken under the page's lock.
  template <class T>
  T GetOption(const T& field) {
    std::lock_guard<std::recursive_mutex> guard(FPageLock);
    return field;
  }

  // Guards the page's values and flags; loading and saving hold it.
  mutable std::recursive_mutex FPageLock;
  bool FModfied = false;
  bool FWasUpgraded = false;
  TQXOptionType FOptionType = ktMachine;
};

// A page class: its reflection (creation) and its class-level names.
struct TQXOptionsObjectClass {
  const TClassInfo* Info = nullptr;
  std::string (*GetName)() = nullptr;
  std::string (*GetCategory)() = nullptr;
  std::string (*RegGetSearchKeyWords)() = nullptr;

  template <class T>
  static const TQXOptionsObjectClass& Of() {
    static const TQXOptionsObjectClass cls{&T::StaticClassInfo(), &T::GetName, &T::GetCategory,
                                           &T::RegGetSearchKeyWords};
    return cls;
  }
  // A new page through the class's virtual constructor.
  TRef<TQXOptionsObject> Create() const;
};

// A class of the host's page editors (opaque to the engine).
using TOptionPageClass = const TClassInfo*;
using TOptionPages = std::vector<TOptionPageClass>;

// One registered page class.
class TOptionInfo {
 public:
  const TQXOptionsObjectClass* OptionClass = nullptr;
  // The key: category + "\" + page name.
  std::string Name;
  std::string Category;
  // A 16 by 16 image, or none.
  std::unique_ptr<TBitmap> Bitmap;
  int32_t ImageIndex = -1;
  // Not empty only for package-defined pages.
  std::string OptionTypeID;
  TQXOptionType OptionType = ktMachine;
  std::string SearchKeyWords;

  void AddPageClasses(const TOptionPages& pages) { FPageClasses.insert(FPageClasses.end(), pages.begin(), pages.end()); }
  int GetPageClassCount() const noexcept { return static_cast<int>(FPageClasses.size()); }
  const TOptionPages& PageClasses() const noexcept { return FPageClasses; }

 private:
  TOptionPages FPageClasses;
};

// --- expansion of option texts ----------------------------------------------------------

using TVariableScopes = TSet<TVariableScope>;
using TVariableTypes = TSet<TVariableType>;

// Texts expanded through an object's variables: the options service's
// expander, every action, and the services that expand texts through them.
class IStringExpand : public virtual IInterface {
 public:
  KS_INTERFACE(IStringExpand, "{754CCC8C-5B0E-4EB5-B399-2EADDD7ED32E}")
  virtual std::string ExpandString(const std::string& text, bool raiseExceptions) = 0;
  // Variables yield their default values.
  virtual std::string ExpandStringWithDefaultValues(const std::string& text, bool raiseExceptions) = 0;
  // Adds the names of the global variables (with "=" and the type's name
  // when `includeTypeInfo`): all whose type is in `typeFilter` (all when it
  // is empty); with `updatableOnly` only those of `updatableScopes` (local,
  // parameters, project and environment when empty) that are no macros.
  virtual void GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes updatableScopes,
                                bool includeTypeInfo, TVariableTypes typeFilter) = 0;
  // Replaces the list by name=default lines of all those variables, sorted,
  // duplicates ignored.
  virtual void GetVariablesNameDefaultValuePairs(TStringList& list) = 0;
};

// --- the options service and the list of pages -------------------------------------------

class IOptionsService : public virtual IInterface {
 public:
  KS_INTERFACE_NOGUID("IOptionsService")
  // Registers a page class (a key already registered is ignored) and drops
  // the options list, so that the next one holds the new page.
  virtual void RegisterOptions(const TQXOptionsObjectClass& pageClass, const std::string& imageName) = 0;
  // Adds host page classes to a registered page (nothing when absent).
  virtual void RegisterOptionPages(const TQXOptionsObjectClass& pageClass, const TOptionPages& pageClasses) = 0;
  virtual void RegisterObjectOptionPages(const TRef<IQXOptionsObject>& page, const TOptionPages& pageClasses) = 0;
  // The live page of that category and name, or null.
  virtual TRef<IQXOptionsObject> GetOptions(const std::string& category, const std::string& name) = 0;
  // See IQXOptionsList::FindOptions.
  virtual TRef<IQXOptionsObject> FindOptions(const std::string& name) = 0;
  virtual TRef<IStringExpand> GetStringExpander() = 0;
};

class IQXOptionsDef : public virtual IInterface {
 public:
  KS_INTERFACE(IQXOptionsDef, "{744FE559-FC59-46F4-9375-A5B02094DEC7}")
  // The registered entry, or null out of range.
  virtual TOptionInfo* GetItem(int index) = 0;
  // The entry of the page's category and name, or null.
  virtual TOptionInfo* FindInfo(const TRef<IQXOptionsObject>& page) = 0;
  virtual int GetCount() = 0;
};

class ICustomOptionsService : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomOptionsService, "{6B0669C2-2E90-449C-9BEF-83DF3B54B3F0}")
  // Registers the page of a package's options definition.
  virtual void RegisterCustomOptions(const std::string& optionTypeID, const std::string& searchKeyWords,
                                     const TBitmap* image) = 0;
};

class IQXOptionsList : public virtual IInterface {
 public:
  KS_INTERFACE(IQXOptionsList, "{80381CFA-BA6E-4188-81F7-3D9EFAACBF01}")
  virtual TRef<IQXOptionsObject> GetOptions(const std::string& category, const std::string& name) = 0;
  virtual int GetCount() = 0;
  // Null out of range.
  virtual TRef<IQXOptionsObject> GetItem(int index) = 0;
  // The first page whose name equals `name` (letter case ignored), else the
  // first whose option key contains it; null when none.
  virtual TRef<IQXOptionsObject> FindOptions(const std::string& name) = 0;
  virtual bool IsModified() = 0;
  // Loads every page: the user file's pages, then the machine file's.
  virtual void LoadOptions() = 0;
  // Saves every page. Without `force`, pages that could not be saved raise
  // one exception naming them all (after the others were saved); with
  // `writeVersionMarker` the machine file gets the version marker.
  virtual void SaveOptions(bool force, bool writeVersionMarker) = 0;
};

class IOptionsListInternal : public virtual IInterface {
 public:
  KS_INTERFACE(IOptionsListInternal, "{BE48B07F-5405-455F-93DC-B43D84918887}")
  virtual void Clear() = 0;
};

// --- package-defined pages ------------------------------------------------------------------

class IQXCustomOptionsObject : public virtual IInterface {
 public:
  KS_INTERFACE(IQXCustomOptionsObject, "{1EDFF1BD-6A04-46A1-9AEE-A5E500398B9A}")
  virtual TRef<IPropertyStore> GetPropertyStore() = 0;
  virtual std::string GetOptionTypeID() = 0;
};

class ICustomOptionsObjectConfigure : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomOptionsObjectConfigure, "{93B05E27-1B6C-48E4-ABB2-0268E73140B9}")
  virtual void SetOptionTypeID(const std::string& value) = 0;
  virtual void SetOptionType(TQXOptionType value) = 0;
};

// --- accessors and routines ------------------------------------------------------------------

TRef<IOptionsService> OptionsService();
TRef<IQXOptionsDef> OptionsDef();
TRef<ICustomOptionsService> CustomOptionsService();
// The process-wide list of live pages, built (and loaded) on first use
// after the last registration.
TRef<IQXOptionsList> OptionsList();
// Drops the current list; the next OptionsList reads the files again.
void ResetRegisteredOptionsList();
// Makes the options object reachable from scripts (GetOptionsObject).
void InitOptionsService();
void ShutDownOptionsService();

// The script-visible global function GetOptionsObject.
class TOptionsAPIGlobalWrapper : public TGlobalWrapper {
  KS_REFLECT(TOptionsAPIGlobalWrapper)
 public:
  // The page found by OptionsService()->FindOptions(name) as an automation
  // object that does not own it, or Null when there is none.
  Variant GetOptionsObject(const std::string& name);
};

namespace Options {
// What the options units register when the library loads: the options
// service (shared) under IOptionsService.
void RegisterTypes();
// What they do when the library unloads: the list is dropped and the
// in-memory option files are closed without saving.
void Finalize();
}  // namespace Options

}  // namespace Kestro::Core
