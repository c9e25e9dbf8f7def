// Managed code in the engine: framework discovery over a root of the test's
// own, the CLR options page, the host and the assembly cache on Mono. Each
// test runs in a process of its own (one runtime per process).
#include <gtest/gtest.h>

#include "Core/CustomActions/Kestro.Core.CustomActions.ManagedAdapters.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Options/OptionsTestSupport.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHostReg.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRHost.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.DotNetFrameWork.h"
#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "RTL/Kestro.RTL.Format.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

namespace fs = std::filesystem;

// The major digit counts ten and the minor digit one: v3.5 gives 3 * 10 + 5 = 35. A lone 4 stays
// 4, but 4. with nothing after the dot gives 0, as does a text with a line break in it. Only
// single digits count, so v10.1 gives 1 and not 101.
TEST(DotNetFrameWork, VersionToBigIntTakesTheFirstTwoSingleDigits) {
  const std::pair<const char*, int32_t> cases[] = {
      {"v4.0.30319", 40}, {"2.0", 20}, {"v3.5", 35}, {"abc", 0}, {"", 0}, {"v10.1", 1}, {"4", 4}, {"4.", 0},
      {"v4.0\nx", 0}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(expected, VersionToBigInt(text)) << text;
  // A text of any length is read in one pass.
  EXPECT_EQ(VersionToBigInt("v4.0" + std::string(1000000, 'x')), 40);
  EXPECT_EQ(VersionToBigInt(std::string(1000000, 'v') + "2.0"), 20);
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sources.InstallRoot = Root.File("mono");
    Sources.ConfigFile = Root.File("DotNetConfig.xml");
    // Answers registry reads from the Registry map, with an empty string for a value that is not
    // there. Each question is also logged in order, with |64 added when the 64-bit view is asked
    // for, so a test can check what was read.
    Sources.RegistryString = [this](const std::string& key, const std::string& value, bool view64) {
      Lookups.push_back(key + "|" + value + (view64 ? "|64" : ""));
      auto it = Registry.find(key + "\\" + value);
      return it == Registry.end() ? std::string() : it->second;
    };
    // These folders stand for what is installed. The names below mono are the ones the Directory
    // elements use; a framework whose folder is not made here counts as missing.
    for (const char* d : {"mono/4.5", "mono/2.0-api", "sdk/Bin"}) fs::create_directories(Root.File(d));
    // The tool exists in the 2.0-api folder alone, so a framework in 4.5 can find it only through
    // its backup.
    WriteFile(Root.File("mono/2.0-api/tool.exe"), "x");
  }
  // Writes the configuration first, because Refresh reads it. A test that needs other sources or
  // registry values sets them before calling this.
  TRef<IDotNetFrameWorkInfoService> Service(const std::string& xml) {
    WriteFile(Sources.ConfigFile, xml);
    auto service = MakeInterface<IDotNetFrameWorkInfoService, TDotNetFrameWorkInfoService>(Sources);
    service->Refresh();
    return service;
  }
  TTempFolder Root;
  TDotNetSources Sources;
  // The key is the registry key and the value name joined by a backslash, for example
  // SOFTWARE\SDK\InstallationFolder.
  std::map<std::string, std::string> Registry;
  std::vector<std::string> Lookups;
};

// Each entry has its purpose: v4.0 lies inside a Group while the others are directly below the
// root, v9.9 has the highest number but no folder, and v2.0-again repeats the number 40 to make a
// tie. The first SDK key of v4.0 has no registry value, so the search has to go on to the second.
const char* const cConfig = R"(<?xml version="1.0"?>
<Config><Group>
  <Framework version="v4.0" integer="40">
    <Directory>4.5</Directory><CLRVersion>v4.0.30319</CLRVersion>
    <CustomActionDirectory>4.0</CustomActionDirectory><BackupFramework>v2.0</BackupFramework>
    <SDKInstallPath><Key x64="64">SOFTWARE\Missing</Key><Value>Path</Value></SDKInstallPath>
    <SDKInstallPath><Key>SOFTWARE\SDK</Key><Value>InstallationFolder</Value></SDKInstallPath>
  </Framework></Group>
  <Framework version="v9.9" integer="99"><Directory>not-installed</Directory></Framework>
  <Framework version="v2.0" integer="20"><Directory>2.0-api</Directory></Framework>
  <Framework version="v2.0-again" integer="40"><Directory>2.0-api</Directory></Framework>
</Config>)";

TEST_F(DiscoveryTest, ListsInstalledFrameworksWithTheirFoldersVersionsAndTools) {
  Registry["SOFTWARE\\SDK\\InstallationFolder"] = Root.File("sdk");
  auto service = Service(cConfig);
  // Four frameworks are configured and three count; the two that share the 2.0-api folder are
  // listed separately.
  ASSERT_EQ(3, service->GetInstalledFrameWorkCount());  // the missing folder is left out
  TRef<IQXDotNetFrameWork> v4;
  // The version is found without regard to case: the file says v4.0.
  service->GetFrameWorkByVersion("V4.0", v4);
  ASSERT_TRUE(v4);
  EXPECT_EQ(Root.File("mono/4.5"), v4->GetFrameWorkLocation());
  EXPECT_EQ("", v4->GetFrameWork64Location());
  EXPECT_EQ("v4.0.30319", v4->GetCLRVersion());
  EXPECT_EQ("4.0", v4->GetCustomActionDirectory());
  EXPECT_EQ(40, v4->GetFrameWorkVersionBigInt());
  EXPECT_EQ(Root.File("sdk") + "/Bin/", v4->GetSDKLocation());  // the first existing folder, with its Bin
  // The keys were asked in file order and once each. Neither was asked in the 64-bit view,
  // although the first is marked x64 in the file.
  EXPECT_EQ((std::vector<std::string>{"SOFTWARE\\Missing|Path", "SOFTWARE\\SDK|InstallationFolder"}), Lookups);
  TRef<IQXDotNetFrameWork> v2;
  service->GetFrameWorkByVersion("v2.0", v2);
  EXPECT_EQ("2.0-api", v2->GetCLRVersion());  // no CLRVersion: the folder's name
  TRef<IQXDotNetFrameWork> none;
  // A version that is configured but not installed leaves the reference empty and raises nothing.
  service->GetFrameWorkByVersion("v9.9", none);
  EXPECT_FALSE(none);
  // The highest number, the first of equals.
  TRef<IQXDotNetFrameWork> highest;
  // v9.9 would win with 99 but is not installed. v4.0 and v2.0-again both have 40, and the one
  // that comes first in the file is taken.
  service->GetHighestFramework(highest);
  EXPECT_EQ("v4.0", highest->GetFrameWorkVersion());

  std::string path;
  v4->GetToolPath("tool.exe", TQXDotNetToolType::ttFramework, path, TQXDotNetArchitectureVer::ta32);
  EXPECT_EQ(Root.File("mono/2.0-api/tool.exe"), path);  // from the backup framework
  v4->GetToolPath("absent.exe", TQXDotNetToolType::ttFramework, path, TQXDotNetArchitectureVer::ta32);
  EXPECT_EQ(Root.File("mono/2.0-api/absent.exe"), path);  // the backup's path, though missing there too
  // For an SDK tool the path is the SDK folder plus the name. No sdk.exe was made, so the path is
  // given without regard to whether the file exists.
  v4->GetToolPath("sdk.exe", TQXDotNetToolType::ttSDK, path, TQXDotNetArchitectureVer::ta32);
  EXPECT_EQ(Root.File("sdk") + "/Bin/sdk.exe", path);
  // The path still holds the last result, so the empty text shows that ttBoth clears it and does
  // not just leave it alone.
  v4->GetToolPath("x", TQXDotNetToolType::ttBoth, path, TQXDotNetArchitectureVer::ta32);
  EXPECT_EQ("", path);
}

TEST_F(DiscoveryTest, BackupFrameworksThatNameEachOtherEndTheLookUp) {
  auto service = Service(R"(<C>
    <Framework version="a" integer="10"><Directory>4.5</Directory><BackupFramework>b</BackupFramework></Framework>
    <Framework version="b" integer="20"><Directory>2.0-api</Directory><BackupFramework>a</BackupFramework></Framework>
  </C>)");
  TRef<IQXDotNetFrameWork> a;
  service->GetFrameWorkByVersion("a", a);
  std::string path;
  // The tool is in neither folder, so the search goes from a to b and would go back to a without
  // end if visited frameworks were not noticed. Which of the two paths comes back is left open; it
  // only has to lie below the install root.
  a->GetToolPath("missing.exe", TQXDotNetToolType::ttFramework, path, TQXDotNetArchitectureVer::ta32);
  EXPECT_EQ(0u, path.find(Root.File("mono/"))) << path;
}

TEST_F(DiscoveryTest, NothingInstalledReadsNoFileAndBadFilesRaiseTheirTexts) {
  // No install root means no frameworks. The configuration file has not been written yet, so any
  // attempt to read it would raise the error checked further down.
  Sources.InstallRoot.clear();
  auto empty = MakeInterface<IDotNetFrameWorkInfoService, TDotNetFrameWorkInfoService>(Sources);
  empty->Refresh();  // no file, no error
  EXPECT_EQ(0, empty->GetInstalledFrameWorkCount());
  TRef<IQXDotNetFrameWork> highest;
  empty->GetHighestFramework(highest);
  EXPECT_FALSE(highest);

  Sources.InstallRoot = Root.File("mono");
  auto service = MakeInterface<IDotNetFrameWorkInfoService, TDotNetFrameWorkInfoService>(Sources);
  EXPECT_EQ("EDotNetConfigError: .NET Configuration File " + Sources.ConfigFile +
                " not found. You may need to reinstall Runvale",
            MessageOf([&] { service->Refresh(); }));
  WriteFile(Sources.ConfigFile, "<Config><Framework");
  std::string broken = MessageOf([&] { service->Refresh(); });
  // Only the start is compared, because the XML parser's own message follows it. The advice to
  // reinstall comes after that message, on a line of its own.
  EXPECT_EQ(0u, broken.find("EDotNetConfigError: Error loading .NET configuration file " + Sources.ConfigFile + ": "))
      << broken;
  EXPECT_NE(std::string::npos, broken.find("\r\nYou may need to reinstall Runvale")) << broken;
  // The XML is well formed, but the number is not one. The conversion error comes through under
  // its own class and is not wrapped as a configuration error.
  WriteFile(Sources.ConfigFile, R"(<C><Framework version="v4.0" integer="four"><Directory>4.5</Directory></Framework></C>)");
  EXPECT_EQ(0u, MessageOf([&] { service->Refresh(); }).find("EConvertError"));
}

class CLROptionsTest : public OptionsTest {};

TEST_F(CLROptionsTest, PageDefaultsModifiedRuleAndTheDirectRead) {
  CLROptions::Register();
  TRef<IQXCLROptions> page = CLROptions::Page();
  ASSERT_TRUE(page);
  EXPECT_EQ("v4.0", page->GetHostedFrameworkVersion());  // the read default
  EXPECT_TRUE(page->GetUseCustomAppDomain());
  EXPECT_FALSE(page->GetUnloadOnBuildEnd());
  auto object = page.As<IQXOptionsObject>();
  EXPECT_EQ("CLRHOST", object->GetOptionKey());
  EXPECT_FALSE(object->IsModified());
  // Writing the value the page already has must not mark it as modified; only the real change
  // below does.
  page->SetUseCustomAppDomain(true);  // unchanged
  EXPECT_FALSE(object->IsModified());
  page->SetUnloadOnBuildEnd(true);
  EXPECT_TRUE(object->IsModified());
  // The page keeps the version with its leading v, while this call gives it without: v4.0 becomes
  // 4.0, the form used for the version folders of the assemblies.
  EXPECT_EQ("4.0", CLROptions::GetHostedVersion());

  EXPECT_TRUE(CLROptions::GetUseCustomAppDomain());
  // The static getter reads the ini file itself. The file is changed behind the page, with no
  // reload in between, and the next call already answers false.
  WriteFile(GetProductIniFileName(), "[CLRHOST]\r\nUseCustomAppDomain=0\r\n");
  EXPECT_FALSE(CLROptions::GetUseCustomAppDomain());
}

TEST(CLRHost, RefusesDomainsBeforeStartAndStartsOnce) {
  TRef<IKSCLRHost> host = CLRHost();
  EXPECT_FALSE(host->GetIsStarted());
  EXPECT_EQ("Exception: CLR not loaded!", MessageOf([&] { host->GetDefaultDomain(); }));
  EXPECT_EQ("Exception: CLR not loaded!", MessageOf([&] { host->CreateDomainSetup(); }));
  // The first start fixes the runtime for the life of the process. A later one returns false even
  // with other arguments and leaves the host started, which is why each test here needs a process
  // of its own.
  ASSERT_TRUE(host->Start("v4.0.30319", TCLRRuntimeType::rtServer, 1));
  EXPECT_FALSE(host->Start("v4.0.30319", TCLRRuntimeType::rtWorkstation, 0));
  EXPECT_TRUE(host->GetIsStarted());
  EXPECT_TRUE(host->GetDefaultDomain());
  TRef<IAppDomainSetup> setup = host->CreateDomainSetup();
  setup->SetApplicationBase("/tmp");
  TRef<TManagedDomain> domain = host->CreateDomainEx("Mine", setup, host->CreateEvidence());
  ASSERT_TRUE(domain);
  EXPECT_EQ(S_OK, host->UnloadDomain(domain));
  // The reference outlives the domain it stands for, so it can still be asked whether the domain
  // is gone.
  EXPECT_TRUE(domain->IsUnloaded());
}

// A program folder with version folders of "ActionDefs/Assemblies".
class AssemblyCacheTest : public ::testing::Test {
 protected:
  // Starts the runtime, then lays out a program folder: the real sample assembly under 4.0, and
  // under the older versions a text file named like an assembly. The text file is never loaded; it
  // only has to be found by name when an error message is put together.
  void SetUp() override {
    ASSERT_TRUE(CLRHost()->Start("v4.0.30319", TCLRRuntimeType::rtServer, 1));
    std::string sample = std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Sample.dll";
    fs::create_directories(Program.File("ActionDefs/Assemblies/4.0"));
    fs::copy_file(sample, Program.File("ActionDefs/Assemblies/4.0/Kestro.Tests.Managed.Sample.dll"));
    for (const char* v : {"1.0", "2.0", "3.5"}) {
      fs::create_directories(Program.File(std::string("ActionDefs/Assemblies/") + v));
      WriteFile(Program.File(std::string("ActionDefs/Assemblies/") + v + "/Elsewhere.dll"), "x");
    }
  }
  TTempFolder Program;
};

// Counts the unload notices, so a test can tell none, one and a repeated one apart.
class TNotified : public TInterfacedObject, public IAppDomainUnloadNotify {
 public:
  void NotifyUnloadPending() override { ++Count; }
  int Count = 0;
};

TEST_F(AssemblyCacheTest, LoadsEachAssemblyOncePerDomainAndUnloadsWithNotice) {
  // The first argument chooses a domain of the cache's own; false would make it work in the
  // default domain, which is not unloaded.
  auto cache = MakeObject<TQXAssemblyCache>(true, Program.Path());
  TRef<TManagedDomain> domain = cache->GetAppDomain();
  ASSERT_TRUE(domain);
  EXPECT_EQ("Runvale5", domain->FriendlyName());
  // Found through the private path below the program folder.
  TRef<IManagedAssembly> byFile = cache->LoadAssembly("Kestro.Tests.Managed.Sample.dll");
  ASSERT_TRUE(byFile);
  // The key leaves out the .dll ending and ignores case, so both spellings give the very same
  // object.
  EXPECT_EQ(byFile.Get(), cache->LoadAssembly("kestro.tests.managed.sample").Get());
  // A display name with a version is cached as an entry of its own, although it leads to the same
  // assembly. Both references are held, so the different addresses really mean two objects.
  TRef<IManagedAssembly> byDisplayName = cache->LoadAssembly("Kestro.Tests.Managed.Sample, Version=0.0.0.0");
  ASSERT_TRUE(byDisplayName);
  EXPECT_NE(byFile.Get(), byDisplayName.Get());
  EXPECT_FALSE(ManagedObjectOf(byFile->CreateInstance("Kestro.Tests.Sample.Greeter"))->Call("Domain").IsEmpty());

  auto notified = MakeObject<TNotified>();
  cache->AddUnloadNotify(notified.Get());
  // Tells the listeners first and then unloads. The cache gets the listener as a plain pointer, so
  // the test keeps its own reference until the listener is removed.
  cache->UnloadAppDomain();
  EXPECT_EQ(1, notified->Count);
  EXPECT_TRUE(domain->IsUnloaded());
  cache->RemoveUnloadNotify(notified.Get());
  // The next use makes a new domain.
  TRef<IManagedAssembly> again = cache->LoadAssembly("Kestro.Tests.Managed.Sample");
  ASSERT_TRUE(again);
  // The old domain is still referenced here, so its address cannot have been used again for the
  // new one.
  EXPECT_NE(domain.Get(), cache->GetAppDomain().Get());
  cache->UnloadAppDomain();
  // The listener was removed before this second unload, so its count stays at 1.
  EXPECT_EQ(1, notified->Count);
}

TEST_F(AssemblyCacheTest, AMissingAssemblyNamesTheVersionsThatHaveIt) {
  auto cache = MakeObject<TQXAssemblyCache>(true, Program.Path());
  std::string message = MessageOf([&] { cache->LoadAssembly("Elsewhere.dll"); });
  EXPECT_EQ(0u, message.find("ECLRException: System.IO.FileNotFoundException")) << message;
  // The hint is added to the runtime's own error. It names 2.0 and 3.5, where Elsewhere.dll
  // exists; the 1.0 folder has the file too but is left out of the text.
  EXPECT_NE(std::string::npos,
            message.find(" Assembly Elsewhere is only available under CLR version(s) 2.0, 3.5. To change your CLR "
                         "version, go to Tools->Options->Dot Net Tools->CLR Hosting."))
      << message;
  message = MessageOf([&] { cache->LoadAssembly("Nowhere"); });
  // No version folder has this name, so the runtime's error stands without the hint.
  EXPECT_EQ(std::string::npos, message.find("only available")) << message;
  // Not an assembly: the runtime's error; the domain stays usable.
  WriteFile(Program.File("ActionDefs/Assemblies/4.0/Garbage.dll"), "not an assembly");
  message = MessageOf([&] { cache->LoadAssembly("Garbage"); });
  EXPECT_EQ(0u, message.find("ECLRException: System.")) << message;
  // The failed loads must leave nothing behind in the cache or the domain that would disturb a
  // good load.
  EXPECT_TRUE(cache->LoadAssembly("Kestro.Tests.Managed.Sample"));
}

TEST_F(AssemblyCacheTest, TheDefaultDomainServesWhenTheOptionsSaySoAndNeverUnloads) {
  auto cache = MakeObject<TQXAssemblyCache>(false, Program.Path());
  TRef<TManagedDomain> domain = cache->GetAppDomain();
  ASSERT_TRUE(domain);
  EXPECT_TRUE(domain->IsDefault());
  auto notified = MakeObject<TNotified>();
  cache->AddUnloadNotify(notified.Get());
  // Neither an explicit unload nor the end of a build may touch the default domain, and the
  // listeners get no notice of an unload that does not happen. The runtime does not allow its
  // default domain to be unloaded.
  cache->UnloadAppDomain();
  cache->BuildFinished();
  EXPECT_EQ(0, notified->Count);
  EXPECT_FALSE(domain->IsUnloaded());
  cache->RemoveUnloadNotify(notified.Get());
}

TEST_F(AssemblyCacheTest, AnUnloadedDomainIsForgottenAndReplaced) {
  auto cache = MakeObject<TQXAssemblyCache>(true, Program.Path());
  TRef<TManagedDomain> first = cache->GetAppDomain();
  CLRHost()->UnloadDomain(first);  // unloaded behind the cache's back
  // The cache has to check on each use whether its domain still lives. Relying on the kept
  // reference would send this load into a domain that is gone.
  EXPECT_TRUE(cache->LoadAssembly("Kestro.Tests.Managed.Sample"));
  EXPECT_NE(first.Get(), cache->GetAppDomain().Get());
}

}  // namespace

// --- managed action classes through the custom-action contract ---------------------------

namespace {

// A late-bound engine object whose members a test fills.
class TScripted : public TInterfacedObject, public TDispatchMembersImpl {
 public:
  // A member's ID is its position here plus one, so the first name has ID 1. Changing the order
  // after an ID was handed out would redirect later calls.
  std::vector<std::string> Names;
  // Receives the member's name and the arguments, and its return value becomes the result. It must
  // be set before the first call, since calling an empty std::function throws.
  std::function<Variant(const std::string&, const std::vector<Variant>&)> OnCall;
  int32_t GetIDOfName(const std::string& name) override {
    for (size_t i = 0; i < Names.size(); ++i)
      if (Names[i] == name) return static_cast<int32_t>(i + 1);
    return -1;
  }
  // Turns the ID back into the name, 1 into Names[0], and leaves the work to OnCall. The ID has to
  // come from GetIDOfName, because it is used as an index without a range check.
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override {
    result = OnCall(Names[static_cast<size_t>(id - 1)], args);
    return true;
  }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

// A context over an action information object, a property "Who" and a list
// of validation errors.
class TContext : public TScripted, public ICustomActionExecuteContext, public ICustomActionValidateContext {
 public:
  // Wires up what a managed action walks through: Properties leads to Store, its ItemByName to
  // Property, and AsString there to the text Who. ActionInfo leads to Info, which records calls.
  // The functions capture this context, so the three helper objects must not be called after it is
  // gone.
  explicit TContext(std::string who) : Who(std::move(who)) {
    Info->Names = {"PrivateSendLogMessage", "PrivateSetVariable"};
    Info->OnCall = [this](const std::string& name, const std::vector<Variant>& args) {
      // A call is logged as name:first=second, for example PrivateSetVariable:Greeted=world. With
      // fewer than two arguments, at throws instead of logging half an entry.
      Log.push_back(name + ":" + args.at(0).ToString() + "=" + args.at(1).ToString());
      return Variant();
    };
    Property->Names = {"AsString"};
    Property->OnCall = [this](const std::string&, const std::vector<Variant>&) { return Variant(Who); };
    Store->Names = {"ItemByName"};
    Store->OnCall = [this](const std::string&, const std::vector<Variant>& args) {
      EXPECT_EQ("Who", args.at(0).ToString());
      return Variant::FromDispatch(TRef<IInterface>(Property.Get()));
    };
    Names = {"ActionInfo", "Properties", "AddError"};
    OnCall = [this](const std::string& name, const std::vector<Variant>& args) {
      if (name == "ActionInfo") return Variant::FromDispatch(TRef<IInterface>(Info.Get()));
      if (name == "Properties") return Variant::FromDispatch(TRef<IInterface>(Store.Get()));
      // The two other names have returned by now, so this is AddError. It goes through the typed
      // method, which keeps late-bound and direct errors in the same list.
      AddError(args.at(0).ToString(), args.at(1).ToString());
      return Variant();
    };
  }
  // The typed getters give null. The managed action still finds its greeting name and its log, so
  // it must get them through the late-bound members above.
  TRef<IActionInfo> Get_ActionInfo() override { return nullptr; }
  TRef<IPropertyStore> Get_Properties() override { return nullptr; }
  TRef<IPropertySetService> Get_PropertySets() override { return nullptr; }
  TRef<IProjectObjectService> Get_ProjectObjects() override { return nullptr; }
  TRef<IFileSetService> Get_FileSets() override { return nullptr; }
  void AddError(const std::string& text, const std::string& detail) override { Errors.push_back(text + "=" + detail); }
  int32_t Get_ErrorCount() override { return static_cast<int32_t>(Errors.size()); }
  std::string Get_Error(int32_t index) override { return Errors.at(static_cast<size_t>(index)); }

  std::string Who;
  std::vector<std::string> Log;
  std::vector<std::string> Errors;
  TRef<TScripted> Info = MakeObject<TScripted>();
  TRef<TScripted> Store = MakeObject<TScripted>();
  TRef<TScripted> Property = MakeObject<TScripted>();
};

TEST_F(AssemblyCacheTest, AManagedActionClassAnswersTheContractAndCallsBackThroughItsContext) {
  // The adapters have to be registered before a managed instance is asked for an engine interface;
  // they are what turns the instance into an ICustomAction.
  RegisterManagedActionAdapters();
  auto cache = MakeObject<TQXAssemblyCache>(true, Program.Path());
  TRef<IManagedAssembly> assembly =
      cache->LoadAssembly(std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Actions.dll");
  ASSERT_TRUE(assembly);
  Variant instance = assembly->CreateInstance("Kestro.Tests.Actions.GreetAction");
  TRef<ICustomAction> action = InterfaceOf<ICustomAction>(instance.ToInterface());
  ASSERT_TRUE(action);
  EXPECT_TRUE(InterfaceOf<ICustomActionDesignTime>(instance.ToInterface()));
  // An instance answers only for the interfaces its managed class has. This class has the
  // design-time one but no cleanup, and NotAnAction below does not answer as an action at all.
  EXPECT_FALSE(InterfaceOf<ICustomActionDesignTimeCleanup>(instance.ToInterface()));
  EXPECT_FALSE(InterfaceOf<ICustomAction>(assembly->CreateInstance("Kestro.Tests.Actions.NotAnAction").ToInterface()));

  auto context = MakeObject<TContext>("world");
  EXPECT_TRUE(action->Execute(TRef<ICustomActionExecuteContext>(context.Get())));
  EXPECT_TRUE(action->GetCanTerminate());  // an explicit implementation
  // The order counts: the message is sent before the variable is set. Both texts contain world,
  // which the action read through Properties, ItemByName and AsString.
  EXPECT_EQ((std::vector<std::string>{"PrivateSendLogMessage:Hello world (run 1)=0", "PrivateSetVariable:Greeted=world"}),
            context->Log);
  auto empty = MakeObject<TContext>("");
  // With an empty name the action reports through AddError, passing Who as the text and the reason
  // as the detail, and answers false.
  EXPECT_FALSE(action->Validate(TRef<ICustomActionValidateContext>(empty.Get())));
  EXPECT_EQ((std::vector<std::string>{"Who=Nobody to greet"}), empty->Errors);

  // An error of the engine object reaches the managed code as an exception,
  // and comes back out of the managed call as a managed error.
  context->Info->OnCall = [](const std::string&, const std::vector<Variant>&) -> Variant {
    throw Exception("engine says no");
  };
  std::string message = MessageOf([&] { action->Execute(TRef<ICustomActionExecuteContext>(context.Get())); });
  EXPECT_EQ(0u, message.find("ECLRException: Kestro.Managed.EngineException: engine says no")) << message;
  // A managed error of the action itself.
  TRef<ICustomAction> throwing =
      InterfaceOf<ICustomAction>(assembly->CreateInstance("Kestro.Tests.Actions.ThrowingExecute").ToInterface());
  message = MessageOf([&] { throwing->Execute(TRef<ICustomActionExecuteContext>(context.Get())); });
  EXPECT_EQ(0u, message.find("ECLRException: System.ApplicationException: the action broke")) << message;
}

void RegisterOptions() { InitCore(); }

TEST(CLRStartUp, RegistersAndStartsTheRuntimeOnlyWhenManagedCodeFirstRuns) {
  RegisterOptions();
  // Registration alone must not start the runtime. That waits for the first load of an assembly
  // below, so a process that uses no managed code never loads it.
  QXRegister();
  EXPECT_TRUE(CLROptions::Page());
  EXPECT_FALSE(CLRHost()->GetIsStarted());  // nothing managed has run yet
  TRef<IAssemblyCache> cache = CoreAssemblyCache();
  // Both accessors lead to one cache. The cast brings the class pointer to the interface, so that
  // like addresses are compared.
  EXPECT_EQ(static_cast<IAssemblyCache*>(TheAssemblyCache().Get()), cache.Get());
  // The managed languages: "Python" only ("PowerShell" has no carrier).
  EXPECT_TRUE(TCoreScripting::Provider()->GetEngineClass("Python"));
  EXPECT_FALSE(TCoreScripting::Provider()->GetEngineClass("PowerShell"));
  ASSERT_TRUE(cache->LoadAssembly(std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Actions.dll"));
  EXPECT_TRUE(CLRHost()->GetIsStarted());
  EXPECT_EQ("Runvale5", cache->GetAppDomain()->FriendlyName());
}

TEST(CLRStartUp, WithoutTheFrameworkPythonIsStillRegistered) {
  RegisterOptions();
  TTempFolder root;
  // The install root stays empty, so Refresh finds no framework even though the configuration file
  // is valid.
  TDotNetSources none;  // no Mono installed
  none.ConfigFile = root.File("DotNetConfig.xml");
  WriteFile(none.ConfigFile, "<?xml version=\"1.0\"?><Config><Group/></Config>");
  auto frameWorks = MakeInterface<IDotNetFrameWorkInfoService, TDotNetFrameWorkInfoService>(none);
  frameWorks->Refresh();
  // Registration reports the missing framework as an error, yet Python must have been registered
  // by then. A change of the order inside it could lose Python here.
  const std::string message = MessageOf([&] { QXRegister(frameWorks); });
  EXPECT_NE(std::string::npos, message.find("Unable to load the CLR for .NET Framework version v4.0")) << message;
  EXPECT_TRUE(TCoreScripting::Provider()->GetEngineClass("Python"));
}

TEST(CLRStartUp, WithoutAReadableConfigurationPythonIsStillRegistered) {
  // Mono is found, but the managed folder has no configuration: reading the
  // system's framework service fails, which Python does not need.
  if (TDotNetSources::System().InstallRoot.empty()) GTEST_SKIP() << "Mono is not installed";
  RegisterOptions();
  TTempFolder empty;
  // Points the managed folder at an empty one while this variable lives. It must be set before the
  // registration, which looks for the configuration there.
  TScopedEnv managed("KESTRO_MANAGED_DIR", empty.Path());
  const std::string message = MessageOf([] { QXRegister(); });
  EXPECT_NE(std::string::npos, message.find("DotNetConfig.xml")) << message;
  EXPECT_TRUE(TCoreScripting::Provider()->GetEngineClass("Python"));
}

TEST(CLRStartUp, WithoutTheRuntimeTheFirstManagedUseSaysWhatIsMissing) {
  RegisterOptions();
  // The name must be changed before anything starts the runtime. Loading is put off until the
  // first managed use, so the registration below still succeeds and the error comes from
  // LoadAssembly.
  TManagedRuntime::Instance().SetLibraryName("libno-such-mono.so.9");
  QXRegister();
  std::string message = MessageOf([] { CoreAssemblyCache()->LoadAssembly("Anything"); });
  // The advice comes first, then the cause after a line break. The last part is the system
  // loader's own text for a shared library it cannot find.
  EXPECT_EQ("Exception: Unable to start the .NET CLR - Runvale requires at least version 2.0 of the .NET framework.\r\n"
            "The Mono runtime (libno-such-mono.so.9) cannot be loaded: libno-such-mono.so.9: cannot open shared object "
            "file: No such file or directory",
            message);
}

}  // namespace

// --- engine objects as managed wrappers ------------------------------------------------

#include "Core/Init/Kestro.Core.Init.h"
#include "Core/Scripting/CLR/Kestro.Core.Scripting.CLRBridge.h"
#include "Core/Scripting/Kestro.Core.Scripting.RttiDispatch.h"
#include "Core/Scripting/Kestro.Core.Scripting.Service.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"

namespace {

class TBridged : public TInterfacedObject {
  KS_REFLECT(TBridged)
 public:
  std::string FName = "first";
  int32_t Twice(int32_t v) { return v * 2; }
  // The object from MakeObject lives until the end of the return statement, so the plain pointer
  // is still good when the returned reference is made from it. The child is a new object whose
  // FName is first.
  TRef<IInterface> MakeChild() { return TRef<IInterface>(static_cast<IInterface*>(MakeObject<TBridged>().Get())); }
};

}  // namespace

// Describes the class to the engine. Name is bound to the field for reading and writing, and V is
// the name given to the parameter of Twice.
KS_BEGIN_CLASS(TBridged, TInterfacedObject)
  c.Property("Name", &TBridged::FName, &TBridged::FName);
  c.Method("Twice", &TBridged::Twice, {"V"});
  c.Method("MakeChild", &TBridged::MakeChild, {});
KS_END_CLASS

namespace {

// Core start-up comes first, then the two methods are registered for dispatch. Name is a property
// and is not registered here; the wrapper test writes to it all the same.
void InitCoreWithBridgedClass() {
  InitCore();
  TDispatchWrapperRegistry::RegisterMethod(TBridged::StaticClassInfo(), "Twice", "");
  TDispatchWrapperRegistry::RegisterMethod(TBridged::StaticClassInfo(), "MakeChild", "");
}

TEST_F(AssemblyCacheTest, ClassDescriptionsListTheRegisteredMembers) {
  InitCoreWithBridgedClass();
  TRef<ICorvelClassInfo> info = GetCorvelClassInfo(&TBridged::StaticClassInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ("TBridged", info->Get_ClassName());
  std::vector<std::string> methods;
  for (int32_t i = 0; i < info->Get_Methods()->Get_Count(); ++i)
    methods.push_back(info->Get_Methods()->GetItem(i).ToInterface().As<ICorvelMethodInfo>()->Get_Name());
  // Looks for Twice anywhere in the list, so other methods or another order do not break the test.
  EXPECT_NE(methods.end(), std::find(methods.begin(), methods.end(), "Twice"));
  EXPECT_FALSE(GetCorvelClassInfo(nullptr));
  // An index past the end raises an error instead of giving an empty item, while a null class
  // above simply has no description.
  EXPECT_EQ(0u, MessageOf([&] { info->Get_Methods()->GetItem(99); }).find("EArgumentOutOfRangeException"));
}

TEST_F(AssemblyCacheTest, AnEngineObjectReachesManagedCodeAsAWrapperOfItsRegisteredMembers) {
  InitCoreWithBridgedClass();
  RegisterAssemblyCache();
  // The fixture has already started the runtime, so the cache needs no start-up step of its own.
  TheAssemblyCache()->SetStartUp(nullptr);
  TRef<IDotNetWrapperFactory> factory = WrapperFactory();
  ASSERT_TRUE(factory);
  // Within one domain the factory is made once and then shared.
  EXPECT_EQ(factory.Get(), WrapperFactory().Get());
  auto object = MakeObject<TBridged>();
  Variant wrapper = factory->CreateWrapper(TRef<IInterface>(object.Get()));
  TRef<IManagedAssembly> assembly =
      CoreAssemblyCache()->LoadAssembly(std::string(KESTRO_MANAGED_TEST_DIR) + "/Kestro.Tests.Managed.Actions.dll");
  TRef<TManagedObject> user = ManagedObjectOf(assembly->CreateInstance("Kestro.Tests.Bridge.WrapperUser"));
  ASSERT_TRUE(user);
  // The parts show different ways through the wrapper: changed is the Name that was written, 42 is
  // what Twice gives for 21, first is the name a new child starts with, and TBridged is the class
  // name.
  EXPECT_EQ("changed/42/first/TBridged", user->Call("Use", {wrapper}).ToString());
  // The write through the wrapper reached the engine object itself and not a copy.
  EXPECT_EQ("changed", object->FName);
  EXPECT_EQ("refused", user->Call("Refused", {wrapper}).ToString());
  // The domain goes: so does the factory; the next one lives in the new domain.
  TheAssemblyCache()->UnloadAppDomain();
  // The old factory is still referenced here, so a different address proves that a new one was
  // made.
  EXPECT_NE(factory.Get(), WrapperFactory().Get());
}

}  // namespace
