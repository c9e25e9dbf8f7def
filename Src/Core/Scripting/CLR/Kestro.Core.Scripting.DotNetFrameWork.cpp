/*
 * Finds the installed .NET framework folders and tells where their tools and SDKs lie. Refresh
 * reads the Framework elements of an XML configuration file and keeps an object for each one whose
 * directory exists under the install root. Such an object works out its locations in its
 * constructor, and lookups then search the list by version text or number. It holds a plain
 * reference to the service, used to follow backup frameworks, so the service must outlive it. A
 * service built directly is empty until Refresh is called; DotNetFrameWorkInfoService makes and
 * fills a shared one on first use.
 */
#include "Core/Scripting/CLR/Kestro.Core.Scripting.DotNetFrameWork.h"

#include <filesystem>
#include <mutex>

#include "Core/Utils/Kestro.Core.Utils.MiniReg.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Platform/CLR/Kestro.Platform.CLR.h"
#include "Platform/XML/Kestro.Platform.XML.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

namespace fs = std::filesystem;
using Platform::TXmlDocument;
using Platform::TXmlNode;
using Platform::TXmlNodeType;

// An empty path or a file system error counts as "no"; Refresh relies on this for an empty 64-bit
// location.
bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Empty stays empty, so that a missing folder does not turn into the root "/".
std::string WithDelimiter(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

// Looks at direct children only and takes the first match. A missing element and an empty one both
// give empty text; use Child to tell them apart.
std::string ChildText(const TXmlNode& element, const char* name) {
  for (const TXmlNode& child : element.ChildNodes())
    if (child.NodeType() == TXmlNodeType::Element && child.NodeName() == name) return child.Text();
  return {};
}

TXmlNode Child(const TXmlNode& element, const char* name) {
  for (const TXmlNode& child : element.ChildNodes())
    if (child.NodeType() == TXmlNodeType::Element && child.NodeName() == name) return child;
  return {};
}

// The fields are set in the constructor and not changed afterwards, so the getters need no lock.
class TQXDotNetFrameWork : public TInterfacedObject, public IQXDotNetFrameWork {
 public:
  // The 64-bit location comes before the plain one; both are strings, so swapped arguments would
  // still compile.
  TQXDotNetFrameWork(IDotNetFrameWorkInfoService& service, const TDotNetSources& sources, const TXmlNode& element,
                     const std::string& location64, const std::string& location)
      : FService(service), FFrameWorkLocation(location), FFrameWork64Location(location64) {
    FFrameWorkVersion = element.GetAttribute("version");
    // Without a CLRVersion element the folder's own name serves: "/usr/lib/mono/4.5" gives "4.5".
    // An element that is present but empty gives an empty version.
    FCLRVersion = Child(element, "CLRVersion") ? ChildText(element, "CLRVersion")
                                               : fs::path(location).filename().string();
    // Taken from the file, not worked out from the version text; GetHighestFramework compares this
    // number.
    FVersionInt = StrToInt(element.GetAttribute("integer"));
    FCustomActionDir = ChildText(element, "CustomActionDirectory");
    FBackupFramework = ChildText(element, "BackupFramework");
    FSDKLocation = SdkFolder(sources, element, false);
    // Without a 64-bit framework folder the 64-bit SDK is not looked up, and its location stays
    // empty.
    if (!FFrameWork64Location.empty()) FSDK64Location = SdkFolder(sources, element, true);
  }

  std::string GetFrameWorkVersion() override { return FFrameWorkVersion; }
  std::string GetFrameWorkLocation() override { return FFrameWorkLocation; }
  std::string GetFrameWork64Location() override { return FFrameWork64Location; }
  std::string GetSDKLocation() override { return FSDKLocation; }
  std::string GetSDK64Location() override { return FSDK64Location; }
  std::string GetCLRVersion() override { return FCLRVersion; }
  std::string GetCustomActionDirectory() override { return FCustomActionDir; }
  int32_t GetFrameWorkVersionBigInt() override { return FVersionInt; }

  void GetToolPath(const std::string& tool, TQXDotNetToolType toolType, std::string& path,
                   TQXDotNetArchitectureVer architecture) override {
    bool is64 = architecture == TQXDotNetArchitectureVer::ta64;
    switch (toolType) {
      case TQXDotNetToolType::ttFramework: {
        path = WithDelimiter(is64 ? FFrameWork64Location : FFrameWorkLocation) + tool;
        // Backups chain; a chain that comes back to a framework it passed
        // (a loop in the file) ends there instead of recursing for ever.
        thread_local int depth = 0;
        // The depth is shared by all objects on this thread, and the installed count is enough for
        // a chain to visit each framework. With two frameworks that name each other, A asks B, B
        // asks A, and A stops at depth 2 with its own path.
        if (!FileExists(path) && !FBackupFramework.empty() && depth < FService.GetInstalledFrameWorkCount()) {
          TRef<IQXDotNetFrameWork> backup;
          FService.GetFrameWorkByVersion(FBackupFramework, backup);
          if (backup) {
            ++depth;
            try {
              // Overwrites the path with the backup's answer, even if the file is missing there
              // too; when the backup is not installed, this framework's own path stays.
              backup->GetToolPath(tool, toolType, path, architecture);
            } catch (...) {
              // The counter outlives the call, so without this an exception would shorten later
              // chains on the thread.
              --depth;
              throw;
            }
            --depth;
          }
        }
        break;
      }
      case TQXDotNetToolType::ttSDK:
        // Neither checked for existence nor passed on to the backup framework.
        path = WithDelimiter(is64 ? FSDK64Location : FSDKLocation) + tool;
        break;
      default:
        path.clear();
    }
  }

 private:
  static std::string RegistryLookup(const TDotNetSources& sources, const TXmlNode& install, bool lookup64) {
    TXmlNode key = Child(install, "Key");
    if (!key) return {};
    TXmlNode value = Child(install, "Value");
    if (!value) return {};
    bool view64 = false;
    // The 64-bit view needs both a 64-bit lookup and a 64-bit install root. It is then on unless
    // the attribute says "false".
    if (lookup64 && !sources.InstallRoot64.empty()) {
      std::optional<std::string> wow = key.FindAttribute("readWoW3264Key");
      view64 = !wow || !SameTextAZ(*wow, "false");
    }
    std::string keyText = key.Text();
    // The attribute's text is appended as it stands: key "Software\A" with x64 "\B" gives
    // "Software\A\B".
    if (lookup64) keyText += key.GetAttribute("x64");
    // With no registry function set, the value counts as not found.
    return sources.RegistryString ? sources.RegistryString(keyText, value.Text(), view64) : std::string();
  }

  // The first entry whose folder exists wins. If none exists, the last value looked up is
  // returned, so a result is no proof that the folder is there.
  static std::string SdkFolder(const TDotNetSources& sources, const TXmlNode& element, bool lookup64) {
    std::string result;
    for (const TXmlNode& child : element.ChildNodes()) {
      if (child.NodeType() != TXmlNodeType::Element || child.NodeName() != "SDKInstallPath") continue;
      result = RegistryLookup(sources, child, lookup64);
      if (DirectoryExists(result)) break;
    }
    // "/opt/sdk" becomes "/opt/sdk/Bin/" when that folder exists, and otherwise stays as it is.
    if (!result.empty() && DirectoryExists(WithDelimiter(result) + "Bin")) result = WithDelimiter(result) + "Bin/";
    return result;
  }

  IDotNetFrameWorkInfoService& FService;  // owns the list that holds this object
  std::string FFrameWorkVersion;
  std::string FFrameWorkLocation;
  std::string FFrameWork64Location;
  std::string FBackupFramework;
  std::string FSDKLocation;
  std::string FSDK64Location;
  std::string FCLRVersion;
  std::string FCustomActionDir;
  int32_t FVersionInt = 0;
};

}  // namespace

// "v4.0" gives 40 and "4.5.2" gives 45, as the rest of the line is dropped. Text without this
// pattern is converted whole, so "4" gives 4 and "abc" gives 0.
int32_t VersionToBigInt(const std::string& version) {
  // The text's first line, when it starts with word characters whose last
  // is a digit, a dot and a digit, gives way to those two digits; scanned
  // once, as a version text may be of any length.
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isWord = [&](char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  size_t word = 0;
  while (word < version.size() && isWord(version[word])) ++word;
  // The order matters: the word and length tests come first, so that each index is in range when
  // it is read.
  if (word == 0 || !isDigit(version[word - 1]) || word + 1 >= version.size() || version[word] != '.' ||
      !isDigit(version[word + 1]))
    return StrToIntDef(version, 0);
  // Text from the first line break on is kept and still takes part in the conversion.
  const size_t lineEnd = version.find_first_of("\r\n", word + 2);
  const std::string reduced = std::string{version[word - 1], version[word + 1]} +
                              (lineEnd == std::string::npos ? std::string() : version.substr(lineEnd));
  return StrToIntDef(reduced, 0);
}

TDotNetSources TDotNetSources::System() {
  TDotNetSources sources;
  // The first prefix with both the configuration file and the library folder wins. With neither,
  // the root is not set here and no 64-bit root is given in either case.
  for (const char* prefix : {"/usr", "/usr/local"}) {
    std::string etc = std::string(prefix) == "/usr" ? "/etc" : std::string(prefix) + "/etc";
    if (FileExists(etc + "/mono/4.5/machine.config") && DirectoryExists(std::string(prefix) + "/lib/mono")) {
      sources.InstallRoot = std::string(prefix) + "/lib/mono/";
      break;
    }
  }
  std::string besideHost = (fs::path(TPathUtils::GetAppPath()) / "DotNetConfig.xml").string();
  // The registry of this platform (a store of our own): the SDK locations a
  // user records there.
  sources.RegistryString = [](const std::string& key, const std::string& value, bool) {
    std::string text;
    return RegGetString(HKEY_LOCAL_MACHINE, key + "\\" + value, text) ? text : std::string();
  };
  // A file beside the host program takes precedence. The fallback is not tested here; Refresh
  // raises if it is missing.
  sources.ConfigFile = FileExists(besideHost) ? besideHost
                                             : (fs::path(TManagedRuntime::ManagedFolder()) / "DotNetConfig.xml").string();
  return sources;
}

TDotNetFrameWorkInfoService::TDotNetFrameWorkInfoService(TDotNetSources sources) : FSources(std::move(sources)) {}

int32_t TDotNetFrameWorkInfoService::GetInstalledFrameWorkCount() { return static_cast<int32_t>(FFrameWorkList.size()); }

TRef<IQXDotNetFrameWork> TDotNetFrameWorkInfoService::GetFrameWork(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FFrameWorkList.size())
    throw EArgumentOutOfRangeException("Framework index out of range (" + std::to_string(index) + ")");
  return FFrameWorkList[static_cast<size_t>(index)];
}

// Raises nothing when the version is absent, so callers must test for null. Case is ignored, and
// the first of several equal versions wins.
void TDotNetFrameWorkInfoService::GetFrameWorkByVersion(const std::string& version, TRef<IQXDotNetFrameWork>& frameWork) {
  frameWork = nullptr;
  for (const auto& f : FFrameWorkList)
    if (SameTextAZ(f->GetFrameWorkVersion(), version)) {
      frameWork = f;
      return;
    }
}

void TDotNetFrameWorkInfoService::GetHighestFramework(TRef<IQXDotNetFrameWork>& frameWork) {
  frameWork = nullptr;
  int32_t best = 0;
  for (const auto& f : FFrameWorkList)
    if (f->GetFrameWorkVersionBigInt() > best) {
      best = f->GetFrameWorkVersionBigInt();
      frameWork = f;
    }
}

void TDotNetFrameWorkInfoService::Refresh() {
  // Cleared first, so a failed refresh leaves an empty list, not the old one.
  FFrameWorkList.clear();
  std::string root = WithDelimiter(FSources.InstallRoot);
  std::string root64 = FSources.InstallRoot64.empty() ? std::string() : WithDelimiter(FSources.InstallRoot64);
  // Without an install root there is nothing to list, and a missing configuration file is then no
  // error.
  if (root.empty() || root == "/") return;
  const std::string& path = FSources.ConfigFile;
  if (!FileExists(path))
    throw EDotNetConfigError(".NET Configuration File " + path + " not found. You may need to reinstall Runvale");
  TXmlDocument document = TXmlDocument::Create();
  if (!document.Load(path))
    throw EDotNetConfigError("Error loading .NET configuration file " + path + ": " + document.ParseError().Reason +
                             "\r\nYou may need to reinstall Runvale");
  for (const TXmlNode& element : document.SelectNodes("//Framework")) {
    std::string directory = ChildText(element, "Directory");
    std::string location = root + directory;
    std::string location64 = root64.empty() ? std::string() : root64 + directory;
    // A missing 64-bit folder only empties that location, while a missing plain folder below skips
    // the whole framework.
    if (!DirectoryExists(location64)) location64.clear();
    if (!DirectoryExists(location)) continue;
    FFrameWorkList.push_back(
        MakeInterface<IQXDotNetFrameWork, TQXDotNetFrameWork>(*this, FSources, element, location64, location));
  }
}

TRef<IDotNetFrameWorkInfoService> DotNetFrameWorkInfoService() {
  static std::mutex lock;
  static TRef<IDotNetFrameWorkInfoService> service;
  std::lock_guard<std::mutex> guard(lock);
  if (!service) {
    TRef<IDotNetFrameWorkInfoService> made =
        MakeInterface<IDotNetFrameWorkInfoService, TDotNetFrameWorkInfoService>(TDotNetSources::System());
    // Published only after Refresh succeeds: if it throws, `service` stays null and the next call
    // tries again. The lock keeps other threads waiting until the list is complete.
    made->Refresh();
    service = made;
  }
  return service;
}

}  // namespace Kestro::Core
