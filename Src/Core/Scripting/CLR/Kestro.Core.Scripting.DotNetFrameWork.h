// The installed .NET frameworks, as the managed runtime of this platform
// (Mono) provides them.
//
// The list comes from two sources: the install root, whose sub-folders are
// the framework folders, and the configuration file "DotNetConfig.xml",
// which describes every framework version the system knows. On Linux the
// install root is Mono's folder of profiles ("<prefix>/lib/mono/", each
// profile a sub-folder such as "4.5") when Mono's machine.config of the 4.5
// profile exists ("<prefix>/etc/mono/4.5/machine.config"); without it no
// framework is installed and the configuration file is not read. The 64-bit
// root is empty (a native process sees one view). The file lies beside the
// host program; when it is not there, the copy beside the engine's managed
// assemblies is used.
//
// Format of the file (names case-sensitive, other content ignored): any
// number of `Framework` elements anywhere, in document order, each with the
// attributes `version` and `integer` (a decimal number) and the children
// `Directory` (the folder below the install root, required), `CLRVersion`
// (else the folder's own name), `CustomActionDirectory`, `BackupFramework`
// (the version whose folder supplies missing tools) and any number of
// `SDKInstallPath` (`Key` with optional attributes `x64` and
// `readWoW3264Key`, and `Value`), looked up in the engine's registry store
// (Kestro.Core.Utils.MiniReg.h; Mono records nothing there, so an SDK folder
// is found only where a user recorded one).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

enum class TQXDotNetToolType : uint8_t { ttNone, ttFramework, ttSDK, ttBoth };
enum class TQXDotNetArchitectureVer : uint8_t { ta32, ta64 };

KS_DECLARE_EXCEPTION(EDotNetConfigError, Exception);

class IQXDotNetFrameWork : public virtual IInterface {
 public:
  KS_INTERFACE(IQXDotNetFrameWork, "{925DD296-9951-4CCB-A63E-EDE55AC0FBC9}")
  virtual std::string GetFrameWorkVersion() = 0;
  virtual std::string GetFrameWorkLocation() = 0;
  virtual std::string GetFrameWork64Location() = 0;
  virtual std::string GetSDKLocation() = 0;
  virtual std::string GetSDK64Location() = 0;
  virtual std::string GetCLRVersion() = 0;
  virtual std::string GetCustomActionDirectory() = 0;
  virtual int32_t GetFrameWorkVersionBigInt() = 0;
  virtual void GetToolPath(const std::string& tool, TQXDotNetToolType toolType, std::string& path,
                           TQXDotNetArchitectureVer architecture) = 0;
};

class IDotNetFrameWorkInfoService : public virtual IInterface {
 public:
  KS_INTERFACE(IDotNetFrameWorkInfoService, "{ED783B2F-6159-4293-B587-C14BBD4F05F9}")
  virtual int32_t GetInstalledFrameWorkCount() = 0;
  virtual TRef<IQXDotNetFrameWork> GetFrameWork(int32_t index) = 0;
  // The first framework whose version equals `version` ignoring A-Z case.
  virtual void GetFrameWorkByVersion(const std::string& version, TRef<IQXDotNetFrameWork>& frameWork) = 0;
  // The framework with the largest ordering number (the first of equals);
  // null when none is above 0.
  virtual void GetHighestFramework(TRef<IQXDotNetFrameWork>& frameWork) = 0;
  virtual void Refresh() = 0;
};

// Where the service looks (injectable for tests).
struct TDotNetSources {
  std::string InstallRoot;    // the 32-bit root ("" when nothing is installed)
  std::string InstallRoot64;  // the 64-bit root ("" on a native process)
  std::string ConfigFile;     // the full path of "DotNetConfig.xml"
  // A registry string (key below HKEY_LOCAL_MACHINE, value name, 64-bit view).
  std::function<std::string(const std::string& key, const std::string& value, bool view64)> RegistryString;

  // Mono's installation and the shipped configuration file.
  static TDotNetSources System();
};

// The ordering number of a version text: its first two single digits
// ("v4.0.30319" gives 40, "2.0" gives 20), 0 when it has none.
int32_t VersionToBigInt(const std::string& version);

class TDotNetFrameWorkInfoService : public TInterfacedObject, public IDotNetFrameWorkInfoService {
 public:
  explicit TDotNetFrameWorkInfoService(TDotNetSources sources);
  int32_t GetInstalledFrameWorkCount() override;
  TRef<IQXDotNetFrameWork> GetFrameWork(int32_t index) override;
  void GetFrameWorkByVersion(const std::string& version, TRef<IQXDotNetFrameWork>& frameWork) override;
  void GetHighestFramework(TRef<IQXDotNetFrameWork>& frameWork) override;
  // Raises EDotNetConfigError for a missing or unreadable file and
  // EConvertError for an `integer` that is not a number.
  void Refresh() override;

 private:
  TDotNetSources FSources;
  std::vector<TRef<IQXDotNetFrameWork>> FFrameWorkList;
};

// The process-wide service over the system's sources, made and refreshed on
// the first call.
TRef<IDotNetFrameWorkInfoService> DotNetFrameWorkInfoService();

}  // namespace Kestro::Core
