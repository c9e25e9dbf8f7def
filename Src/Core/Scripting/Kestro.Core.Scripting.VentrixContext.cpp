/*
 * Reads a build server's XML context into a tree of objects that scripts browse by member name.
 * TQXVentrixContext checks the version, then has each part load itself from its own element, and
 * parts hand nested elements on to their children. On the script side GetIDOfName maps a name to a
 * number and InvokeMethodOrGet returns the value for that number, so the two must agree within a
 * class. Objects exist with empty values before loading, which lets callers walk the tree at any
 * time. One context is shared through ContextSlot and offered to scripts as a global object.
 */
#include "Core/Scripting/Kestro.Core.Scripting.VentrixContext.h"

#include <filesystem>
#include <unordered_map>
#include <vector>

#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Platform/Automation/Kestro.Platform.Automation.MemberKinds.h"
#include "Core/Utils/Kestro.Core.Utils.Strings.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.GuardedValue.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

using Kestro::Platform::TXmlDocument;
using Kestro::Platform::TXmlNodeType;

namespace {

// --- reading values ---------------------------------------------------------------------

TXmlElement ChildElement(const TXmlElement& element, std::string_view name) {
  return XMLChildElement(element, name);
}

// The text of the first child element of that name; "" when there is none.
std::string ReadString(const TXmlElement& element, std::string_view name) {
  // An absent element and an empty one both come back as an empty string; a caller that must tell
  // them apart has to test ChildElement itself.
  TXmlElement child = ChildElement(element, name);
  return child ? child.Text() : std::string();
}

// An integer; the default when the text is not one.
int32_t ReadInteger(const TXmlElement& element, std::string_view name, int32_t def) {
  // An absent element reads as empty text, which is no number, so it yields the default as well: a
  // build without an id element gets -1.
  return StrToIntDef(ReadString(element, name), def);
}

// "true" or "false" in any letter case, or a number (0 false, any other
// true); anything else, an absent element included, is false.
bool ToBoolean(std::string_view text) { return StrToBoolDef(text, false); }

bool ReadBoolean(const TXmlElement& element, std::string_view name) { return ToBoolean(ReadString(element, name)); }

// Date and time as "yyyy-mm-dd hh:nn:ss".
const TFormatSettings& ContextDateSettings() {
  // Built once on first use, and fixed here so that parsing does not follow the machine's regional
  // settings. In this format notation nn stands for minutes, because mm is the month.
  static const TFormatSettings settings = [] {
    TFormatSettings s;
    s.DateSeparator = '-';
    s.TimeSeparator = ':';
    s.ShortDateFormat = "yyyy-mm-dd";
    s.LongTimeFormat = "hh:nn:ss";
    return s;
  }();
  return settings;
}

// Raises EConvertError for text that is not such a date-time (an absent
// element included).
TDateTime ReadDateTime(const TXmlElement& element, std::string_view name) {
  // The loaders in this tree do not catch the exception, so one unreadable date ends the whole
  // load and reaches the caller of LoadFromFile.
  return StrToDateTime(ReadString(element, name), ContextDateSettings());
}

// The data of the element's first child when that is a CDATA section. Any
// other first child: the element's text; no child (or no element): "".
std::string ReadCharacterData(const TXmlElement& element, std::string_view name) {
  TXmlElement child = ChildElement(element, name);
  if (!child) return {};
  TXmlElement first = child.FirstChild();
  if (!first) return {};
  // Only the first child decides. A CDATA section holding "a" followed by the text "b" gives "a"
  // alone; with "b" in front, the text of the whole element is returned.
  if (first.NodeType() == TXmlNodeType::CDataSection) return first.NodeValue();
  return child.Text();
}

// The server escapes three things in variable values; undone in this order.
std::string UnescapeVariableValue(std::string value) {
  // The order matters where two marks share their @ signs: "@@DQ@@SEMICOLON@@" becomes "@@DQ;"
  // here, while undoing the quote first would leave a quote followed by "SEMICOLON@@". Letter case
  // must match, so "@@dq@@" stays as it is.
  value = FastReplace(value, "@@SEMICOLON@@", ";", /*caseSensitive=*/true);
  value = FastReplace(value, "!!@QX@CRLF@!!", "\r\n", /*caseSensitive=*/true);
  return FastReplace(value, "@@DQ@@", "\"", /*caseSensitive=*/true);
}

// A name that is a decimal index ("0", "12"): its value; -1 otherwise.
int32_t IndexName(std::string_view name) {
  // Nine digits at most keeps the value at 999999999 or below, which fits 32 bits even after
  // cElementBase is added; ten digits could overflow. Leading zeros are accepted, so "007" is 7,
  // while "-1" and "+3" are no index.
  if (name.empty() || name.size() > 9) return -1;
  int32_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return -1;
    // For "12" the value goes from 0 to 1 and then to 1 * 10 + 2 = 12.
    value = value * 10 + (c - '0');
  }
  return value;
}

// The element at index i of a list has the ID 500 + i. Fixed members of a list must therefore stay
// below 500, or they would hide elements.
constexpr int32_t cElementBase = 500;
// IDs count only within one object, so it does no harm that 201 means other members elsewhere.
constexpr int32_t cCount = 201;

ContextMinorVersion MinorVersionOf(const std::string& value) {
  if (value.empty()) return ContextMinorVersion::v0;
  // The whole text is compared, not its numeric value: "10" gives the value 10, while "01" and
  // "11" fall through to -1. The cast relies on the enumerators having the values 0 to 10.
  for (int32_t v = 0; v <= 10; ++v)
    if (value == std::to_string(v)) return static_cast<ContextMinorVersion>(v);
  // Outside the enumeration: kept as an invalid value, without error.
  return static_cast<ContextMinorVersion>(-1);
}

// --- the common base ------------------------------------------------------------------------

// Every object of the tree: read-only automation members, each a value read
// alike by a call or a property read.
class TFVentrixContextBase : public TQXInterfacedDispatchWrapper, public IDispatchMemberInfo {
 public:
  // Set once and handed down: a list gives its version to each item it creates, and an object with
  // parts gives it to them on construction.
  explicit TFVentrixContextBase(ContextMinorVersion minorVersion) : FMinorVersion(minorVersion) {}
  // Answers without looking at the ID. A class that adds a real method has to override this, as
  // TQXVentrixContextVariables does.
  TDispatchMemberKind GetMemberKind(TDispID) override { return TDispatchMemberKind::dmkProperty; }
  ContextMinorVersion MinorVersion() const noexcept { return FMinorVersion; }

 protected:
  ContextMinorVersion FMinorVersion;
};

template <class T>
TRef<T> Make(ContextMinorVersion minorVersion) {
  // Requires a constructor that takes the version alone, which is why the concrete lists supply
  // their element name themselves. The result keeps the implementing class, so members outside the
  // interface can still be called.
  return MakeObject<T>(minorVersion);
}

// --- versions ----------------------------------------------------------------------------------

class TQXVentrixContextVersionDotNet : public TFVentrixContextBase, public IVentrixContextVersionDotNet {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  // Starts at zero for all four fields and may be called again; the object is refilled in place,
  // so references already handed out see the new numbers.
  void Init(int32_t major, int32_t minor, int32_t build, int32_t revision) override {
    FMajor = major, FMinor = minor, FBuild = build, FRevision = revision;
  }
  int32_t GetMajor() override { return FMajor; }
  int32_t GetMinor() override { return FMinor; }
  int32_t GetBuild() override { return FBuild; }
  int32_t GetRevision() override { return FRevision; }
  int32_t GetIDOfName(const std::string& name) override {
    // Built on the first call and then shared by all objects of the class. Each ID needs a
    // matching case in InvokeMethodOrGet: "build" gives 203, and case 203 returns FBuild. A name
    // added here alone would resolve and then fail to read.
    static const std::vector<TDispatchMember> members = {{"major", 201}, {"minor", 202}, {"build", 203}, {"revision", 204}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FMajor); return true;
      case 202: result = Variant(FMinor); return true;
      case 203: result = Variant(FBuild); return true;
      case 204: result = Variant(FRevision); return true;
      // False means there is no such member, and the result is left untouched. The arguments are
      // ignored, so a member reads the same with or without them.
      default: return false;
    }
  }

 private:
  int32_t FMajor = 0, FMinor = 0, FBuild = 0, FRevision = 0;
};

// Holds the same four numbers as the DotNet class but names the last two release and build, where
// that one has build and revision.
class TQXVentrixContextVersionWindows : public TFVentrixContextBase, public IVentrixContextVersionWindows {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  void Init(int32_t major, int32_t minor, int32_t release, int32_t build) override {
    FMajor = major, FMinor = minor, FRelease = release, FBuild = build;
  }
  int32_t GetMajor() override { return FMajor; }
  int32_t GetMinor() override { return FMinor; }
  int32_t GetRelease() override { return FRelease; }
  int32_t GetBuild() override { return FBuild; }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {{"major", 201}, {"minor", 202}, {"release", 203}, {"build", 204}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FMajor); return true;
      case 202: result = Variant(FMinor); return true;
      case 203: result = Variant(FRelease); return true;
      case 204: result = Variant(FBuild); return true;
      default: return false;
    }
  }

 private:
  int32_t FMajor = 0, FMinor = 0, FRelease = 0, FBuild = 0;
};

class TQXVentrixContextVersion : public TFVentrixContextBase, public IVentrixContextVersion {
 public:
  // Both views are made here and only refilled later, so the getters have an object to return even
  // before a version string was set.
  explicit TQXVentrixContextVersion(ContextMinorVersion minorVersion)
      : TFVentrixContextBase(minorVersion),
        FDotNet(Make<TQXVentrixContextVersionDotNet>(minorVersion)),
        FWindows(Make<TQXVentrixContextVersionWindows>(minorVersion)) {}

  void SetVersionString(const std::string& value) override {
    std::vector<std::string_view> parts;
    // Splits at each dot and always yields at least one part. "1.2" gives "1", then starts again
    // at 2, finds no further dot and ends with "2". Empty text gives one empty part, and "1..3"
    // has an empty part in the middle.
    for (size_t start = 0;;) {
      size_t dot = value.find('.', start);
      // The parts are views into value and not copies, which holds because value outlives them in
      // this method.
      parts.push_back(std::string_view(value).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    int32_t n[4] = {0, 0, 0, 0};
    // More than four parts leave all numbers at 0, so "1.2.3.4.5" reads as 0.0.0.0. Missing parts
    // and parts that are no number count as 0: "1.2.beta" reads as 1.2.0.0.
    if (parts.size() <= 4)
      for (size_t i = 0; i < parts.size(); ++i) n[i] = StrToIntDef(parts[i], 0);
    // The numbers go out by position. From "2.5.7.1234" the DotNet view gets build 7 and revision
    // 1234, the Windows view release 7 and build 1234.
    FDotNet->Init(n[0], n[1], n[2], n[3]);
    FWindows->Init(n[0], n[1], n[2], n[3]);
  }
  TRef<IVentrixContextVersionDotNet> GetDotNet() override { return FDotNet; }
  TRef<IVentrixContextVersionWindows> GetWindows() override { return FWindows; }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {{"dotnet", 201}, {"windows", 202}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant::DispatchOrNull(FDotNet); return true;
      case 202: result = Variant::DispatchOrNull(FWindows); return true;
      default: return false;
    }
  }

 private:
  TRef<IVentrixContextVersionDotNet> FDotNet;
  TRef<IVentrixContextVersionWindows> FWindows;
};

// --- small records ----------------------------------------------------------------------------

// The project and the configuration of a build (same fields; the identifier
// is text).
class TQXVentrixContextProject : public TFVentrixContextBase,
                                 public IVentrixContextProject,
                                 public IVentrixContextConfiguration {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetID() override { return FID; }
  std::string GetName() override { return FName; }
  std::string GetSlug() override { return FSlug; }
  // Serves both interfaces with one body, since a build holds one object of this class for its
  // project and another for its configuration. A null element returns false and leaves the fields
  // as they were, which callers use for optional elements.
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FID = ReadString(element, "id");
    FName = ReadString(element, "name");
    FSlug = ReadString(element, "slug");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {{"id", 201}, {"name", 202}, {"slug", 203}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FID); return true;
      case 202: result = Variant(FName); return true;
      case 203: result = Variant(FSlug); return true;
      default: return false;
    }
  }

 private:
  std::string FID, FName, FSlug;
};

class TQXVentrixContextRepository : public TFVentrixContextBase, public IVentrixContextRepository {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetName() override { return FRepoName; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FRepoName = ReadString(element, "name");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {{"name", 201}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    // With a single member a plain comparison replaces the switch; a second member needs an entry
    // in the table and a branch here.
    if (id != 201) return false;
    result = Variant(FRepoName);
    return true;
  }

 private:
  std::string FRepoName;
};

class TQXVentrixContextBranch : public TFVentrixContextBase, public IVentrixContextBranch {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetBranchName() override { return FBranchName; }
  std::string GetDisplayName() override { return FDisplayName; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    // The XML names differ from the script names: the element "name" is read by scripts as
    // branchname, and "display-name" as displayname.
    FBranchName = ReadString(element, "name");
    FDisplayName = ReadString(element, "display-name");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {{"branchname", 201}, {"displayname", 202}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FBranchName); return true;
      case 202: result = Variant(FDisplayName); return true;
      default: return false;
    }
  }

 private:
  std::string FBranchName, FDisplayName;
};

class TQXVentrixContextUser : public TFVentrixContextBase, public IVentrixContextUser {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetName() override { return FName; }
  std::string GetFullname() override { return FFullName; }
  std::string GetFirstName() override { return FFirstName; }
  std::string GetSurname() override { return FSurname; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FName = ReadString(element, "name");
    FFullName = ReadString(element, "fullname");
    FFirstName = ReadString(element, "first-name");
    // The element is called last-name, while the getter and the script member call it surname.
    FSurname = ReadString(element, "last-name");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    // The numbers follow the script members and not the loading order; fullname is loaded second
    // but has 204, so match cases by number when changing either list.
    static const std::vector<TDispatchMember> members = {
        {"name", 201}, {"firstname", 202}, {"surname", 203}, {"fullname", 204}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FName); return true;
      case 202: result = Variant(FFirstName); return true;
      case 203: result = Variant(FSurname); return true;
      case 204: result = Variant(FFullName); return true;
      default: return false;
    }
  }

 private:
  std::string FName, FFullName, FFirstName, FSurname;
};

class TQXVentrixContextFile : public TFVentrixContextBase, public IVentrixContextFile {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetAction() override { return FAction; }
  std::string GetActionName() override { return FActionName; }
  std::string GetChangeSetID() override { return FChangeSetID; }
  TDateTime GetDate() override { return FDate; }
  std::string GetFilename() override { return FFilename; }
  std::string GetRelativePath() override { return FRelativePath; }
  std::string GetRelativePathToFile() override { return FRelativePathToFile; }
  std::string GetRepositoryPath() override { return FRepositoryPath; }
  std::string GetVersion() override { return FVersion; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FChangeSetID = ReadString(element, "changeset-id");
    FFilename = ReadString(element, "name");
    FRelativePath = ReadString(element, "relative-path");
    FRelativePathToFile = ReadString(element, "relative-path-to-file");
    FRepositoryPath = ReadString(element, "repository-path");
    FAction = ReadString(element, "action");
    FActionName = ReadString(element, "action-name");
    FVersion = ReadString(element, "version");
    // Read last, and the only read in this method that raises on bad text. The exception leaves
    // through LoadItems before the file is appended, so a half-filled file does not get into the
    // list.
    FDate = ReadDateTime(element, "date");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {
        {"changesetid", 201},  {"filename", 202}, {"relativepath", 203}, {"relativepathtofile", 204},
        {"repositorypath", 205}, {"action", 206},  {"actionname", 207},   {"version", 208},
        {"date", 209}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FChangeSetID); return true;
      case 202: result = Variant(FFilename); return true;
      case 203: result = Variant(FRelativePath); return true;
      case 204: result = Variant(FRelativePathToFile); return true;
      case 205: result = Variant(FRepositoryPath); return true;
      case 206: result = Variant(FAction); return true;
      case 207: result = Variant(FActionName); return true;
      case 208: result = Variant(FVersion); return true;
      // Dates go out through FromDate, unlike the text members, which use the plain constructor; a
      // further date member should do the same.
      case 209: result = Variant::FromDate(FDate); return true;
      default: return false;
    }
  }

 private:
  std::string FChangeSetID, FFilename, FRelativePath, FRelativePathToFile, FRepositoryPath, FAction, FActionName,
      FVersion;
  TDateTime FDate = 0;
};

class TQXVentrixContextIssue : public TFVentrixContextBase, public IVentrixContextIssue {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetName() override { return FName; }
  std::string GetParams() override { return FParams; }
  std::string GetURL() override { return FURL; }
  std::string GetUserFullname() override { return FUserFullname; }
  std::string GetUserName() override { return FUserName; }
  bool LoadFromElement(const TXmlElement& element) override {
    // No child element is required: those that are absent give empty strings, and the issue is
    // still added to its list.
    if (!element) return false;
    FURL = ReadString(element, "url");
    FName = ReadString(element, "name");
    FUserName = ReadString(element, "user-name");
    FUserFullname = ReadString(element, "user-fullname");
    FParams = ReadString(element, "params");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {
        {"url", 201}, {"name", 202}, {"username", 203}, {"userfullname", 204}, {"params", 205}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FURL); return true;
      case 202: result = Variant(FName); return true;
      case 203: result = Variant(FUserName); return true;
      case 204: result = Variant(FUserFullname); return true;
      case 205: result = Variant(FParams); return true;
      default: return false;
    }
  }

 private:
  std::string FURL, FName, FUserName, FUserFullname, FParams;
};

class TQXVentrixContextBuildRepo : public TFVentrixContextBase, public IVentrixContextBuildRepo {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetBranch() override { return FBranch; }
  std::string GetBranchDisplayName() override { return FBranchDisplayName; }
  std::string GetRepoName() override { return FName; }
  std::string GetRepoType() override { return FType; }
  std::string GetURL() override { return FURL; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FName = ReadString(element, "name");
    FBranchDisplayName = ReadString(element, "branch-display-name");
    FBranch = ReadString(element, "branch");
    FType = ReadString(element, "type");
    FURL = ReadString(element, "url");
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    // Scripts see the elements "name" and "type" as reponame and repotype, so a script's spelling
    // cannot be looked up directly in the XML.
    static const std::vector<TDispatchMember> members = {
        {"reponame", 201}, {"branchdisplayname", 202}, {"branch", 203}, {"repotype", 204}, {"url", 205}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FName); return true;
      case 202: result = Variant(FBranchDisplayName); return true;
      case 203: result = Variant(FBranch); return true;
      case 204: result = Variant(FType); return true;
      case 205: result = Variant(FURL); return true;
      default: return false;
    }
  }

 private:
  std::string FName, FBranchDisplayName, FBranch, FType, FURL;
};

class TQXVentrixContextAgentProperty : public TFVentrixContextBase, public IVentrixContextAgentProperty {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetPropertyName() override { return FPropertyName; }
  std::string GetNamespace() override { return FNamespace; }
  std::string GetValue() override { return FValue; }
  // True only for the text the boolean reader accepts as true; a property without the
  // is-user-supplied element counts as not supplied by the user.
  bool GetIsUserSupplied() override { return FIsUserSupplied; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FPropertyName = ReadString(element, "name");
    FNamespace = ReadString(element, "namespace");
    FIsUserSupplied = ReadBoolean(element, "is-user-supplied");
    // The whole text content, the texts of the child elements included.
    FValue = element.Text();
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {
        {"propertyname", 201}, {"namespace", 202}, {"value", 203}, {"isusersupplied", 204}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FPropertyName); return true;
      case 202: result = Variant(FNamespace); return true;
      case 203: result = Variant(FValue); return true;
      case 204: result = Variant(FIsUserSupplied); return true;
      default: return false;
    }
  }

 private:
  std::string FPropertyName, FNamespace, FValue;
  bool FIsUserSupplied = false;
};

class TQXVentrixContextVariable : public TFVentrixContextBase, public IVentrixContextVariable {
 public:
  using TFVentrixContextBase::TFVentrixContextBase;
  std::string GetName() override { return FName; }
  std::string GetValue() override { return FValue; }
  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    std::optional<std::string> name = element.FindAttribute("name");
    // The name is an attribute here, not a child element, and it is the one required field. A
    // missing attribute raises and ends the load of the whole context; an attribute that is
    // present but empty passes.
    if (!name) throw EArgumentOutOfRangeException("name attribute missing from variable");
    FName = *name;
    // Unescaping happens once, at load time, so every reader of the value gets real semicolons,
    // line breaks and quotes.
    FValue = UnescapeVariableValue(element.Text());
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {{"name", 201}, {"value", 202}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FName); return true;
      case 202: result = Variant(FValue); return true;
      default: return false;
    }
  }

 private:
  std::string FName, FValue;
};

// --- lists -------------------------------------------------------------------------------------

// A list read from the child elements of one name, in document order:
// "count" and the elements under their decimal index.
template <class TItemIntf, class TItem>
class TVentrixList : public TFVentrixContextBase {
 public:
  // The name is kept as a pointer and not copied, so it must outlive the list. The derived classes
  // pass string literals, which live as long as the program.
  TVentrixList(ContextMinorVersion minorVersion, const char* elementName)
      : TFVentrixContextBase(minorVersion), FElementName(elementName) {}

  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  TRef<TItemIntf> At(int32_t index) const {
    // An index outside the list gives a null reference instead of an exception: with three items,
    // -1 and 3 both return null.
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : TRef<TItemIntf>();
  }
  // Appends to what is there. Loading a second element into the same list would add its items
  // behind the first ones, which is why the context makes a new list for each load.
  bool LoadItems(const TXmlElement& element) {
    if (!element) return false;
    for (const TXmlElement& child : XMLChildElements(element, FElementName)) {
      TRef<TItem> item = Make<TItem>(FMinorVersion);
      // The result can be ignored: the child comes from the element's own children, so the only
      // false case, a null element, does not arise. Failures arrive as exceptions and leave the
      // items read so far in the list.
      item->LoadFromElement(child);
      FItems.push_back(TRef<TItemIntf>(item.Get()));
      // Called after loading because the overrides need the item's name, and after the append so
      // that Count() - 1 is its index: 0 for the first item.
      Added(*item, Count() - 1);
    }
    return true;
  }

  int32_t GetIDOfName(const std::string& name) override {
    if (SameTextAZ(name, "count")) return cCount;
    int32_t index = IndexName(name);
    // The index is not checked against the length here, so "7" resolves to 507 in an empty list
    // too, and the read is what fails.
    return index >= 0 ? cElementBase + index : -1;
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    if (id == cCount) {
      result = Variant(Count());
      return true;
    }
    // Both ends are checked before At is called. With three items the valid IDs are 500 to 502;
    // for 503 the difference 3 is not below the count.
    if (id < cElementBase || id - cElementBase >= Count()) return false;
    result = Variant::DispatchOrNull(At(id - cElementBase));
    return true;
  }

 protected:
  // Hook for lists that also index their items by name. The plain lists keep this empty body.
  virtual void Added(TItem&, int32_t) {}
  std::vector<TRef<TItemIntf>> FItems;

 private:
  const char* FElementName;
};

// The base does the loading, counting and name lookup. This class only states which child element
// makes an item and offers the typed interface on top; the lists for issues, repositories and
// change sets are built alike.
class TQXVentrixContextFiles : public TVentrixList<IVentrixContextFile, TQXVentrixContextFile>,
                               public IVentrixContextFiles {
 public:
  explicit TQXVentrixContextFiles(ContextMinorVersion v) : TVentrixList(v, "file") {}
  int32_t GetCount() override { return Count(); }
  TRef<IVentrixContextFile> GetFiles(int32_t index) override { return At(index); }
  bool LoadFromElement(const TXmlElement& element) override { return LoadItems(element); }
};

class TQXVentrixContextIssues : public TVentrixList<IVentrixContextIssue, TQXVentrixContextIssue>,
                                public IVentrixContextIssues {
 public:
  explicit TQXVentrixContextIssues(ContextMinorVersion v) : TVentrixList(v, "issue") {}
  int32_t GetCount() override { return Count(); }
  TRef<IVentrixContextIssue> GetIssues(int32_t index) override { return At(index); }
  bool LoadFromElement(const TXmlElement& element) override { return LoadItems(element); }
};

class TQXVentrixContextBuildRepos : public TVentrixList<IVentrixContextBuildRepo, TQXVentrixContextBuildRepo>,
                                    public IVentrixContextBuildRepos {
 public:
  // Matches the elements inside the build-repositories element that the context passes in;
  // children with other names are skipped.
  explicit TQXVentrixContextBuildRepos(ContextMinorVersion v) : TVentrixList(v, "build-repository") {}
  int32_t GetCount() override { return Count(); }
  TRef<IVentrixContextBuildRepo> GetRepo(int32_t index) override { return At(index); }
  bool LoadFromElement(const TXmlElement& element) override { return LoadItems(element); }
};

class TQXVentrixContextAgentProperties
    : public TVentrixList<IVentrixContextAgentProperty, TQXVentrixContextAgentProperty>,
      public IVentrixContextAgentProperties {
 public:
  explicit TQXVentrixContextAgentProperties(ContextMinorVersion v) : TVentrixList(v, "agent-property") {}
  int32_t GetCount() override { return Count(); }
  TRef<IVentrixContextAgentProperty> GetAgentProperty(int32_t index) override { return At(index); }
  bool LoadFromElement(const TXmlElement& element) override { return LoadItems(element); }
  // Besides "count" and the indexes, a property's name (any letter case)
  // names that property.
  int32_t GetIDOfName(const std::string& name) override {
    // The fixed names win. A property that is itself called "count" or "12" is not found by that
    // name, because the base has already answered with the count or with index 12.
    int32_t id = TVentrixList::GetIDOfName(name);
    if (id >= 0) return id;
    // Scans in document order and returns at the first match, so of two properties whose names
    // differ only in letter case the earlier one is found. The result is an ordinary element ID,
    // 500 + i, so the inherited InvokeMethodOrGet can read it.
    for (int32_t i = 0; i < Count(); ++i)
      if (SameTextAZ(FItems[static_cast<size_t>(i)]->GetPropertyName(), name)) return cElementBase + i;
    return -1;
  }

 protected:
  void Added(TQXVentrixContextAgentProperty& item, int32_t index) override {
    FAgentPropertiesIndex[item.GetPropertyName()] = index;
  }

 private:
  std::unordered_map<std::string, int32_t> FAgentPropertiesIndex;  // exact name -> index, the later wins
};

class TQXVentrixContextVariables : public TVentrixList<IVentrixContextVariable, TQXVentrixContextVariable>,
                                   public IVentrixContextVariables {
 public:
  explicit TQXVentrixContextVariables(ContextMinorVersion v) : TVentrixList(v, "variable") {}
  int32_t GetCount() override { return Count(); }
  TRef<IVentrixContextVariable> GetVariable(int32_t index) override { return At(index); }
  TRef<IVentrixContextVariable> GetVariableByName(const std::string& name) override {
    // The key is lower-cased as in Added; both sides must use the same folding or names would be
    // missed. An unknown name gives a null reference and no error.
    auto it = FVariablesIndex.find(LowerCaseAZ(name));
    return it == FVariablesIndex.end() ? TRef<IVentrixContextVariable>() : At(it->second);
  }
  bool LoadFromElement(const TXmlElement& element) override { return LoadItems(element); }
  int32_t GetIDOfName(const std::string& name) override {
    // 202 lies between the count and the first element ID, so it can clash with neither. Variables
    // are not members under their own names: a script passes the name to this method or uses an
    // index.
    if (SameTextAZ(name, "getvariablebyname")) return 202;
    return TVentrixList::GetIDOfName(name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>& args) override {
    if (id == 202) {
      // A call without a name counts as failed, while a name that is not found succeeds and hands
      // the script a null object.
      if (args.empty()) return false;
      result = Variant::DispatchOrNull(GetVariableByName(args[0].ToString()));
      return true;
    }
    return TVentrixList::InvokeMethodOrGet(id, result, args);
  }
  TDispatchMemberKind GetMemberKind(TDispID id) override {
    // The one member that takes an argument has to be reported as a method; everything else in the
    // list reads like a property.
    return id == 202 ? TDispatchMemberKind::dmkMethod : TDispatchMemberKind::dmkProperty;
  }

 protected:
  void Added(TQXVentrixContextVariable& item, int32_t index) override {
    // Assignment overwrites an earlier entry, so if Path and PATH both occur, the key "path" leads
    // to the later one. Both stay in the list and can be reached by index.
    FVariablesIndex[LowerCaseAZ(item.GetName())] = index;
  }

 private:
  std::unordered_map<std::string, int32_t> FVariablesIndex;  // lower-cased name -> index, the later wins
};

// --- change sets and the build ------------------------------------------------------------------

class TQXVentrixContextChangeSet : public TFVentrixContextBase, public IVentrixContextChangeSet {
 public:
  // Every part is made up front, so the getters return an object even when the XML lacks the
  // matching element; such a part is merely empty.
  explicit TQXVentrixContextChangeSet(ContextMinorVersion v)
      : TFVentrixContextBase(v),
        FBranch(Make<TQXVentrixContextBranch>(v)),
        FRepo(Make<TQXVentrixContextRepository>(v)),
        FFiles(Make<TQXVentrixContextFiles>(v)),
        FIssues(Make<TQXVentrixContextIssues>(v)),
        FUser(Make<TQXVentrixContextUser>(v)) {}

  std::string GetComment() override { return FComment; }
  TDateTime GetCreated() override { return FCreated; }
  std::string GetRepoChangeSetID() override { return FRepoChangeSetID; }
  bool GetTriggeredBuild() override { return FTriggeredBuild; }
  TRef<IVentrixContextFiles> GetFiles() override { return FFiles; }
  TRef<IVentrixContextIssues> GetIssues() override { return FIssues; }
  TRef<IVentrixContextRepository> GetRepository() override { return FRepo; }
  TRef<IVentrixContextBranch> GetBranch() override { return FBranch; }
  TRef<IVentrixContextUser> GetUser() override { return FUser; }

  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    FRepoChangeSetID = ReadString(element, "repo-changeset-id");
    // The regular spelling is tried first, and the other one only when it gave nothing, so a
    // server that sends both is read from the regular element.
    FComment = ReadCharacterData(element, "comment");
    // Some servers spell the element with three m.
    if (FComment.empty()) FComment = ReadCharacterData(element, "commment");
    FTriggeredBuild = ReadBoolean(element, "triggered-build");
    // A change set needs a valid creation time. The exception is raised before the files and
    // issues are read, and the change set is not added to its list.
    FCreated = ReadDateTime(element, "created");
    // ChildElement may give a null element here. The part then returns false and stays empty, and
    // the result is dropped because these elements are optional.
    FFiles->LoadFromElement(ChildElement(element, "files"));
    FIssues->LoadFromElement(ChildElement(element, "issues"));
    FBranch->LoadFromElement(ChildElement(element, "branch"));
    FRepo->LoadFromElement(ChildElement(element, "repository"));
    FUser->LoadFromElement(ChildElement(element, "changeset-user"));
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {
        {"repochangesetid", 201}, {"comment", 202}, {"created", 203}, {"repository", 204},
        {"branch", 205},          {"files", 206},   {"issues", 207},  {"triggeredbuild", 208}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FRepoChangeSetID); return true;
      case 202: result = Variant(FComment); return true;
      case 203: result = Variant::FromDate(FCreated); return true;
      case 204: result = Variant::DispatchOrNull(FRepo); return true;
      case 205: result = Variant::DispatchOrNull(FBranch); return true;
      case 206: result = Variant::DispatchOrNull(FFiles); return true;
      case 207: result = Variant::DispatchOrNull(FIssues); return true;
      case 208: result = Variant(FTriggeredBuild); return true;
      default: return false;
    }
  }

 private:
  std::string FComment;
  TDateTime FCreated = 0;
  std::string FRepoChangeSetID;
  bool FTriggeredBuild = false;
  TRef<IVentrixContextBranch> FBranch;
  TRef<IVentrixContextRepository> FRepo;
  TRef<IVentrixContextFiles> FFiles;
  TRef<IVentrixContextIssues> FIssues;
  TRef<IVentrixContextUser> FUser;
};

class TQXVentrixContextChangeSets : public TVentrixList<IVentrixContextChangeSet, TQXVentrixContextChangeSet>,
                                    public IVentrixContextChangeSets {
 public:
  // Change sets are the deepest branch of the tree: each one loads its own files and issues before
  // the next is read, and a failure in any of them ends this list too.
  explicit TQXVentrixContextChangeSets(ContextMinorVersion v) : TVentrixList(v, "changeset") {}
  int32_t GetCount() override { return Count(); }
  TRef<IVentrixContextChangeSet> GetChangeSets(int32_t index) override { return At(index); }
  bool LoadFromElement(const TXmlElement& element) override { return LoadItems(element); }
};

class TQXVentrixContextBuild : public TFVentrixContextBase, public IVentrixContextBuild {
 public:
  // Project and configuration are two objects of the same class, filled from different elements.
  // The version object is created once and refilled by LoadFromElement.
  explicit TQXVentrixContextBuild(ContextMinorVersion v)
      : TFVentrixContextBase(v),
        FChangeSets(Make<TQXVentrixContextChangeSets>(v)),
        FProject(Make<TQXVentrixContextProject>(v)),
        FConfig(Make<TQXVentrixContextProject>(v)),
        FVersion(Make<TQXVentrixContextVersion>(v)) {}

  int32_t GetBuildNumber() override { return FBuildNumber; }
  int32_t GetElasped() override { return FElasped; }
  bool GetHasNewChanges() override { return FHasNewChanges; }
  int32_t GetID() override { return FID; }
  std::string GetPriority() override { return FPriority; }
  TDateTime GetStartedAt() override { return FStartedAt; }
  int32_t GetTimeOnQueue() override { return FTimeOnQueue; }
  std::string GetStartedBy() override { return FStartedBy; }
  std::string GetWorkspacePath() override { return FWorkspacePath; }
  TRef<IVentrixContextChangeSets> GetChangesSet() override { return FChangeSets; }
  TRef<IVentrixContextProject> GetProject() override { return FProject; }
  TRef<IVentrixContextVersion> GetVersion() override { return FVersion; }
  TRef<IVentrixContextConfiguration> GetConfiguration() override { return FConfig; }
  std::string GetVersionString() override { return FVersionString; }

  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    // A missing or unreadable number becomes -1 here, so that it cannot pass for a real ID, while
    // the two durations fall back to 0. Before any load both numbers are 0.
    FID = ReadInteger(element, "id", -1);
    FBuildNumber = ReadInteger(element, "build-number", -1);
    FVersionString = ReadString(element, "version");
    // The text is kept as sent for GetVersionString, and the numbers are derived from it.
    // "3.1.0-rc" keeps its text there, while the third number becomes 0.
    FVersion->SetVersionString(FVersionString);
    FElasped = ReadInteger(element, "elapsed", 0);
    FHasNewChanges = ReadBoolean(element, "has-new-changes");
    FPriority = ReadString(element, "priority");
    // Required like the other dates. If it raises, the fields above are already set, but the
    // project, the configuration and the change sets are still empty.
    FStartedAt = ReadDateTime(element, "started-at");
    FTimeOnQueue = ReadInteger(element, "time-on-queue", 0);
    FStartedBy = ReadString(element, "started-by");
    FWorkspacePath = ReadString(element, "workspace-path");
    FProject->LoadFromElement(ChildElement(element, "project"));
    FConfig->LoadFromElement(ChildElement(element, "configuration"));
    // Read last, since the dates inside can raise; the build's own fields, its project and its
    // configuration are complete by then.
    FChangeSets->LoadFromElement(ChildElement(element, "changesets"));
    return true;
  }
  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {
        {"id", 201},        {"buildnumber", 202}, {"elasped", 203},       {"hasnewchnages", 204},
        {"priority", 205},  {"startedat", 206},   {"timeonqueue", 207},   {"startedby", 208},
        {"worlspacepath", 209}, {"changesets", 210}, {"project", 211},     {"version", 212}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant(FID); return true;
      case 202: result = Variant(FBuildNumber); return true;
      case 203: result = Variant(FElasped); return true;
      case 204: result = Variant(FHasNewChanges); return true;
      case 205: result = Variant(FPriority); return true;
      case 206: result = Variant::FromDate(FStartedAt); return true;
      case 207: result = Variant(FTimeOnQueue); return true;
      case 208: result = Variant(FStartedBy); return true;
      case 209: result = Variant(FWorkspacePath); return true;
      case 210: result = Variant::DispatchOrNull(FChangeSets); return true;
      case 211: result = Variant::DispatchOrNull(FProject); return true;
      case 212: result = Variant::DispatchOrNull(FVersion); return true;
      default: return false;
    }
  }

 private:
  // These values hold until the first load and differ from the -1 that LoadFromElement stores for
  // an ID it could not read.
  int32_t FID = 0, FBuildNumber = 0, FElasped = 0;
  bool FHasNewChanges = false;
  std::string FPriority;
  TDateTime FStartedAt = 0;
  int32_t FTimeOnQueue = 0;
  TRef<IVentrixContextChangeSets> FChangeSets;
  TRef<IVentrixContextProject> FProject;
  TRef<IVentrixContextConfiguration> FConfig;
  std::string FVersionString;
  TRef<IVentrixContextVersion> FVersion;
  std::string FStartedBy, FWorkspacePath;
};

// --- the context ----------------------------------------------------------------------------------

class TQXVentrixContext : public TQXInterfacedDispatchWrapper,
                          public IVentrixContext,
                          public IVentrixContextPrivate,
                          public IDispatchMemberInfo {
 public:
  // Gives scripts an empty but complete tree when no context file is loaded: lists with a count of
  // 0 and not null objects. The parts use version v0 until a load replaces them.
  TQXVentrixContext()
      : FBuild(Make<TQXVentrixContextBuild>(ContextMinorVersion::v0)),
        FRepos(Make<TQXVentrixContextBuildRepos>(ContextMinorVersion::v0)),
        FAgentProperties(Make<TQXVentrixContextAgentProperties>(ContextMinorVersion::v0)),
        FVariables(Make<TQXVentrixContextVariables>(ContextMinorVersion::v0)) {}

  std::string GetErrors() override { return FErrors; }
  TRef<IVentrixContextBuild> GetBuild() override { return FBuild; }
  TRef<IVentrixContextBuildRepos> GetRepos() override { return FRepos; }
  TRef<IVentrixContextAgentProperties> GetAgentProperties() override { return FAgentProperties; }
  // Depends on the file name alone, which LoadFromFile sets and a failed version check clears.
  // Calling LoadFromElement directly does not turn it true.
  bool GetIsRunningUnderVentrix() override { return !FFilename.empty(); }
  TRef<IVentrixContextVariables> GetVariables() override { return FVariables; }
  bool GetAutoLoadVariables() override { return FAutoLoadVariables; }

  bool LoadFromFile(const std::string& fileName) override {
    std::error_code ec;
    // The overload with an error code does not throw for a path that cannot be examined; it
    // reports false, and the method returns false as for a missing file.
    if (fileName.empty() || !std::filesystem::exists(fileName, ec)) return false;
    TXmlDocument document = TXmlDocument::Create();
    // Up to this point nothing has changed, so a file that does not parse leaves the earlier
    // context in place.
    if (!document.Load(fileName)) return false;
    // Must be set before LoadFromElement, because that call clears it when the version does not
    // fit. Set afterwards, a rejected file would still count as loaded.
    FFilename = fileName;
    TXmlElement root = document.DocumentElement();
    if (root && root.NodeName() == "context") LoadFromElement(root);
    // True says that the file was read as XML, even when its version was refused. Callers learn of
    // a refusal through GetErrors and GetIsRunningUnderVentrix.
    return true;
  }

  bool LoadFromElement(const TXmlElement& element) override {
    if (!element) return false;
    // Checked before any part is touched, so a refused element leaves the tree from an earlier
    // load as it was.
    std::optional<std::string> major = element.FindAttribute("context-major-version");
    if (!major) {
      FFilename.clear();
      FErrors = "Unknown contextVersion - possibly a ventrix/carrowmark version mismatch";
      return false;
    }
    // Compared as text, so only "2" passes; "2.0" or "02" is refused with a message that quotes
    // the value found.
    if (*major != "2") {
      FFilename.clear();
      FErrors = "Expected Ventrix Context version [2] but file is version [" + *major + "].";
      return false;
    }
    // Does not reject anything: an unknown minor version is passed on to the new parts as the
    // invalid value, and loading goes on.
    const ContextMinorVersion minor = MinorVersionOf(element.GetAttribute("context-minor-version"));
    // An element with valid versions and no content is accepted and changes no part.
    if (!element.HasChildNodes()) return true;
    // Each part present replaces the earlier one before it is read, so a
    // failure while reading leaves it replaced.
    if (TXmlElement build = ChildElement(element, "build")) {
      // A new object is made instead of loading into the old one, since lists append when they
      // load. Whoever still holds the earlier build keeps it unchanged, and a build missing from
      // the XML leaves the earlier one in place.
      FBuild = Make<TQXVentrixContextBuild>(minor);
      FBuild->LoadFromElement(build);
    }
    if (TXmlElement repos = ChildElement(element, "build-repositories")) {
      FRepos = Make<TQXVentrixContextBuildRepos>(minor);
      FRepos->LoadFromElement(repos);
    }
    if (TXmlElement properties = ChildElement(element, "agent-properties")) {
      FAgentProperties = Make<TQXVentrixContextAgentProperties>(minor);
      FAgentProperties->LoadFromElement(properties);
    }
    if (TXmlElement variables = ChildElement(element, "variables")) {
      // The name index lives inside the list, so replacing the list also drops the names of the
      // earlier load.
      FVariables = Make<TQXVentrixContextVariables>(minor);
      FVariables->LoadFromElement(variables);
      // Read after the variables, so a variable without a name leaves the flag as it was. Without
      // the attribute the flag also keeps its earlier value, false at the start.
      if (std::optional<std::string> autoLoad = variables.FindAttribute("autoLoadVariables"))
        FAutoLoadVariables = ToBoolean(*autoLoad);
    }
    return true;
  }

  int32_t GetIDOfName(const std::string& name) override {
    static const std::vector<TDispatchMember> members = {
        {"build", 201}, {"repos", 202}, {"agentproperties", 203}, {"isrunningunderventrix", 204}};
    return FindDispatchID(members, name);
  }
  bool InvokeMethodOrGet(int32_t id, Variant& result, const std::vector<Variant>&) override {
    switch (id) {
      case 201: result = Variant::DispatchOrNull(FBuild); return true;
      case 202: result = Variant::DispatchOrNull(FRepos); return true;
      case 203: result = Variant::DispatchOrNull(FAgentProperties); return true;
      // Worked out at each read, so a script sees the change as soon as a file has been loaded or
      // refused.
      case 204: result = Variant(GetIsRunningUnderVentrix()); return true;
      default: return false;
    }
  }
  TDispatchMemberKind GetMemberKind(TDispID) override { return TDispatchMemberKind::dmkProperty; }

 private:
  // Serves as the mark of an accepted file and not only as a path; whatever clears or sets it
  // changes what GetIsRunningUnderVentrix answers.
  std::string FFilename;
  TRef<IVentrixContextBuild> FBuild;
  TRef<IVentrixContextBuildRepos> FRepos;
  TRef<IVentrixContextAgentProperties> FAgentProperties;
  std::string FErrors;
  TRef<IVentrixContextVariables> FVariables;
  bool FAutoLoadVariables = false;
};

TGuardedValue<TRef<IVentrixContext>>& ContextSlot() {
  // Being local to the function, the slot is constructed at the first call, so code that runs
  // during static initialization elsewhere can use it.
  static TGuardedValue<TRef<IVentrixContext>> slot;
  return slot;
}

}  // namespace

// Makes a separate context that is not put into the slot, so loading it does not affect the one
// scripts see.
TRef<IVentrixContext> NewVentrixContext() { return MakeInterface<IVentrixContext, TQXVentrixContext>(); }

// The first caller creates the context and later callers share it until ShutDown empties the slot.
TRef<IVentrixContext> VentrixContext() { return ContextSlot().GetOrMake(&NewVentrixContext); }

namespace VentrixContextUnit {

void Register() {
  // Registers the shared context, creating it if need be. It may still be empty: a file loaded
  // later through VentrixContext() fills this same object, so the order of the two does not matter
  // as long as the slot is not emptied between them.
  CoreScriptingService()->RegisterGlobalObject("Ventrix", TRef<IInterface>(VentrixContext()));
}

// Gives up only the slot's reference. A context that is still referenced elsewhere lives on until
// that reference goes as well.
void ShutDown() { ContextSlot().Set(nullptr); }

}  // namespace VentrixContextUnit

}  // namespace Kestro::Core
