// Windows file version resources: reading the version resource of a
// Windows executable (PE) file, an editable description of a version
// resource filled from a Win32 property set, and the resource-script text of
// a VERSIONINFO statement written from that description.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Core/Utils/Kestro.Core.Utils.NonRefObject.h"
#include "RTL/Kestro.RTL.StringList.h"

namespace Kestro::Core {

struct TVersionRec {
  std::string FileName;      // without folder
  std::string FullFileName;  // as passed in
  std::string FileVersion;   // "major.minor.release.build"
  std::string Signature;     // 8 hexadecimal digits
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint16_t ReleaseVersion = 0;
  uint16_t BuildVersion = 0;
  std::string CompanyName, FileDescription, InternalName, LegalCopyright, LegalTrademarks, OriginalFilename,
      ProductName, ProductVersion, Comments;
  bool Loaded = false;
};

// Expands a value: (property name, value, out result, raise errors).
using TTryExpandProc = std::function<bool(const std::string&, const std::string&, std::string&, bool)>;
// Called with the file and product version texts (both changeable) and a
// "handled" flag that starts False.
using TGenerateResourceScriptCallback = std::function<void(std::string&, std::string&, bool&)>;
// Receives the messages of a read: (message, status tag).
using TVersionMessageProc = std::function<void(const std::string&, int32_t)>;

// The version description as writers change it, and (below) as readers
// see it; both found by their GUIDs on a container.
class IWritableVersionInformation : public virtual IInterface {
 public:
  KS_INTERFACE(IWritableVersionInformation, "{0C4789F0-1C88-4B5A-B0A6-68AD73CA11A4}")
  virtual void SetMajorVersion(int32_t v) = 0;
  virtual void SetMinorVersion(int32_t v) = 0;
  virtual void SetReleaseVersion(int32_t v) = 0;
  virtual void SetBuildVersion(int32_t v) = 0;
  virtual void SetProductVersion(const std::string& v) = 0;
  virtual void SetIsDebugFlag(bool v) = 0;
  virtual void SetIsPrivateFlag(bool v) = 0;
  virtual void SetIsPreReleaseFlag(bool v) = 0;
  virtual void SetIsSpecialFlag(bool v) = 0;
  // Setting one file type clears the other two.
  virtual void SetIsDLLFileType(bool v) = 0;
  virtual void SetIsDriverFileType(bool v) = 0;
  virtual void SetIsVXDFileType(bool v) = 0;
  virtual void SetFileSubType(uint32_t v) = 0;
  virtual void SetLocale(int32_t v) = 0;
  virtual void SetCodePage(int32_t v) = 0;
  // The whole key list, one name=value line each.
  virtual void SetVersionInfoKeys(const std::string& text) = 0;
  virtual void SetIncludeCompileDate(bool v) = 0;
  virtual void SetLinkFileAndProductVersion(bool v) = 0;
  virtual void SetAutoUpdateFileVersionString(bool v) = 0;
  virtual void SetAutoUpdateProductVersionString(bool v) = 0;
  virtual void SetAutoIncBuild(bool v) = 0;
  virtual void SetIncludeVerInfo(bool v) = 0;
  virtual void SetProductVersionString(const std::string& v) = 0;
  virtual void SetFileVersionString(const std::string& v) = 0;
  // An empty value removes the key.
  virtual void SetVersionInfoKey(const std::string& name, const std::string& value) = 0;
  virtual void RemoveVersionInfoKey(const std::string& name) = 0;
};

class IVersionInformation : public virtual IWritableVersionInformation {
 public:
  KS_INTERFACE(IVersionInformation, "{A0273CA9-5EC4-44FA-8526-AFA3D2961380}")
  virtual bool GetAutoIncBuild() = 0;
  virtual bool GetIncludeVerInfo() = 0;
  virtual std::string GetCompileDate() = 0;
  virtual int32_t GetMajorVersion() = 0;
  virtual int32_t GetMinorVersion() = 0;
  virtual int32_t GetReleaseVersion() = 0;
  virtual int32_t GetBuildVersion() = 0;
  virtual std::string GetProductVersion() = 0;
  virtual std::string GetFileVersion() = 0;
  virtual std::string GetProductVersionString() = 0;
  virtual std::string GetFileVersionString() = 0;
  virtual bool GetIsDebugFlag() = 0;
  virtual bool GetIsPrivateFlag() = 0;
  virtual bool GetIsPreReleaseFlag() = 0;
  virtual bool GetIsSpecialFlag() = 0;
  virtual bool GetIsDLLFileType() = 0;
  virtual bool GetIsDriverFileType() = 0;
  virtual bool GetIsVXDFileType() = 0;
  virtual uint32_t GetFileSubType() = 0;
  virtual int32_t GetLocale() = 0;
  virtual int32_t GetCodePage() = 0;
  virtual std::string GetVersionInfoKeys() = 0;
  virtual bool GetIncludeCompileDate() = 0;
  virtual bool GetLinkFileAndProductVersion() = 0;
  virtual bool GetAutoUpdateFileVersionString() = 0;
  virtual bool GetAutoUpdateProductVersionString() = 0;
  virtual bool TryExpandExpression(const std::string& propertyName, const std::string& value, std::string& result,
                                   bool raiseErrors) = 0;
};

// An editable description of a version resource; its owner creates and frees
// it (interface references to it count nothing).
class TVersionInfoContainer : public TNonReferenceCountedObject, public virtual IVersionInformation {
 public:
  explicit TVersionInfoContainer(TTryExpandProc expand = nullptr) : FExpand(std::move(expand)) {}

  void SetMajorVersion(int32_t v) override { FMajor = v; }
  void SetMinorVersion(int32_t v) override { FMinor = v; }
  void SetReleaseVersion(int32_t v) override { FRelease = v; }
  void SetBuildVersion(int32_t v) override { FBuild = v; }
  void SetProductVersion(const std::string& v) override { FProductVersion = v; }
  void SetIsDebugFlag(bool v) override { FDebug = v; }
  void SetIsPrivateFlag(bool v) override { FPrivate = v; }
  void SetIsPreReleaseFlag(bool v) override { FPreRelease = v; }
  void SetIsSpecialFlag(bool v) override { FSpecial = v; }
  void SetIsDLLFileType(bool v) override;
  void SetIsDriverFileType(bool v) override;
  void SetIsVXDFileType(bool v) override;
  void SetFileSubType(uint32_t v) override { FFileSubType = v; }
  void SetLocale(int32_t v) override { FLocale = v; }
  void SetCodePage(int32_t v) override { FCodePage = v; }
  void SetVersionInfoKeys(const std::string& text) override;
  void SetIncludeCompileDate(bool v) override { FIncludeCompileDate = v; }
  void SetLinkFileAndProductVersion(bool v) override { FLinkVersions = v; }
  void SetAutoUpdateFileVersionString(bool v) override { FAutoFileString = v; }
  void SetAutoUpdateProductVersionString(bool v) override { FAutoProductString = v; }
  void SetAutoIncBuild(bool v) override { FAutoIncBuild = v; }
  void SetIncludeVerInfo(bool v) override { FIncludeVerInfo = v; }
  void SetProductVersionString(const std::string& v) override { SetVersionInfoKey("ProductVersion", v); }
  void SetFileVersionString(const std::string& v) override { SetVersionInfoKey("FileVersion", v); }
  void SetVersionInfoKey(const std::string& name, const std::string& value) override;
  void RemoveVersionInfoKey(const std::string& name) override;

  bool GetAutoIncBuild() override { return FAutoIncBuild; }
  bool GetIncludeVerInfo() override { return FIncludeVerInfo; }
  std::string GetCompileDate() override;
  int32_t GetMajorVersion() override { return FMajor; }
  int32_t GetMinorVersion() override { return FMinor; }
  int32_t GetReleaseVersion() override { return FRelease; }
  int32_t GetBuildVersion() override { return FBuild; }
  std::string GetProductVersion() override;
  std::string GetFileVersion() override;
  std::string GetProductVersionString() override;
  std::string GetFileVersionString() override;
  bool GetIsDebugFlag() override { return FDebug; }
  bool GetIsPrivateFlag() override { return FPrivate; }
  bool GetIsPreReleaseFlag() override { return FPreRelease; }
  bool GetIsSpecialFlag() override { return FSpecial; }
  bool GetIsDLLFileType() override { return FDLL; }
  bool GetIsDriverFileType() override { return FDriver; }
  bool GetIsVXDFileType() override { return FVXD; }
  uint32_t GetFileSubType() override { return FFileSubType; }
  int32_t GetLocale() override { return FLocale; }
  int32_t GetCodePage() override { return FCodePage; }
  std::string GetVersionInfoKeys() override;
  bool GetIncludeCompileDate() override { return FIncludeCompileDate; }
  bool GetLinkFileAndProductVersion() override { return FLinkVersions; }
  bool GetAutoUpdateFileVersionString() override { return FAutoFileString; }
  bool GetAutoUpdateProductVersionString() override { return FAutoProductString; }
  bool TryExpandExpression(const std::string& propertyName, const std::string& value, std::string& result,
                           bool raiseErrors) override;

  // The value of a key (letter case ignored); empty when absent.
  std::string KeyValue(const std::string& name) const { return FKeys.Values(name); }

 private:
  TTryExpandProc FExpand;
  int32_t FMajor = 0, FMinor = 0, FRelease = 0, FBuild = 0;
  std::string FProductVersion;
  bool FDebug = false, FPrivate = false, FPreRelease = false, FSpecial = false;
  bool FDLL = false, FDriver = false, FVXD = false;
  uint32_t FFileSubType = 0;
  int32_t FLocale = 1033, FCodePage = 1252;
  bool FIncludeCompileDate = false, FLinkVersions = true, FAutoFileString = true, FAutoProductString = false;
  bool FAutoIncBuild = true, FIncludeVerInfo = true;
  TStringList FKeys;  // name=value lines
};

// The version-resource routines.
struct TVersionInfo {
  // Reads a file's version resource; an empty name gives this library's
  // own version. Never raises for a missing or damaged resource: `onMessage`
  // (when given) hears why and the record comes back with Loaded False.
  static TVersionRec GetVersion(const std::string& fileName, const TVersionMessageProc& onMessage = nullptr,
                                int32_t statusTag = 0);
  // One string value of the first translation; empty when there is none.
  static std::string GetCustomValue(const std::string& fileName, const std::string& valueName);
  // The FILEFLAGS operand ("0x21L" for debug and special); empty for null.
  static std::string GetFileFlagString(IVersionInformation* info);
  // Copies a Win32 property set into a description; another set type raises.
  static void LoadFromPropertySet(const TRef<IPropertySet>& set, IVersionInformation& info);
  // Appends the VERSIONINFO statement to `lines`; False (with the lines
  // written so far kept) when an expansion fails or the callback handled it.
  static bool GenerateVersionInfoRC(IVersionInformation& info, std::vector<std::string>& lines,
                                    const std::string& moduleName, bool writeHeader,
                                    const TGenerateResourceScriptCallback& callback = nullptr);
};

// The version resource of a PE image in memory: the block tree's values by
// path ("\\StringFileInfo\\040904E4\\CompanyName"; "\\" is the fixed
// information). Damaged or hostile input (offsets or sizes past the end,
// loops in the resource directory, blocks that do not nest) gives False with
// the reason; nothing is read outside `image`.
class TPEVersionResource {
 public:
  bool Load(const uint8_t* image, size_t size);
  bool Load(const std::vector<uint8_t>& image) { return Load(image.data(), image.size()); }
  // Why the last Load failed; "" when the image has no version resource.
  const std::string& Error() const noexcept { return FError; }
  // The raw value bytes at a path (letter case ignored); False when absent.
  bool Query(const std::string& path, std::vector<uint8_t>& value) const;
  // A text value at a path; False when absent.
  bool QueryText(const std::string& path, std::string& value) const;

 private:
  struct TBlock {
    std::string Key;
    std::vector<uint8_t> Value;
    bool IsText = false;
    std::vector<TBlock> Children;
  };
  const TBlock* Find(const std::string& path) const;
  TBlock FRoot;
  bool FLoaded = false;
  std::string FError;
};

}  // namespace Kestro::Core
