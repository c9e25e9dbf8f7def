/*
 * Gives scripts their global functions and constants, and opens some methods of the current action
 * to them. RegisterScriptFunctions hands the reflected wrapper class to the scripting service,
 * after which a script call lands in one of the thin wrapper methods. These pass their arguments
 * on to host hooks, path, INI and crypto helpers or the process runner, and hold no fields of
 * their own between calls. Failures reach the script as exceptions, except where a method reports
 * them by its result or skips an absent display hook. Running a program adds the most logic: an
 * output limit, an exit code check and a stop signal.
 */
#include "Core/Scripting/Kestro.Core.Scripting.Functions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.SetVariableAction.h"
#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.FileReader.h"
#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/Actions/Kestro.Core.Actions.ScriptSleep.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "Core/Process/Kestro.Core.Process.CommandLineBuilder.h"
#include "Core/Scripting/Kestro.Core.Scripting.UIFunctions.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.Crypto.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.IniFiles.h"
#include "Core/Utils/Kestro.Core.Utils.Path.h"
#include "Core/Process/Kestro.Core.Process.RunProcess.h"
#include "Core/Utils/Kestro.Core.Utils.h"
#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Streams.h"

namespace Kestro::Core {

// Binds the names scripts use to the member functions. Each brace list names the arguments in the
// order of the C++ parameters, so a change to a signature has to be repeated here.
KS_BEGIN_CLASS(TGlobalScriptFunctionsWrapper, TGlobalWrapper)
  using W = TGlobalScriptFunctionsWrapper;
  c.Method("BrowseForDirectory", &W::BrowseForDirectory, {"CurrentDir", "Title"});
  c.Method("MessageBox", &W::MessageBox, {"Text", "Title", "Style"});
  c.Method("alert", &W::alert, {"Text"});
  c.Method("QXSetCaption", &W::QXSetCaption, {"value"});
  c.Method("GetErrorMessage", &W::GetErrorMessage, {"ErrorCode"});
  c.Method("SetEstimatedProgressTotal", &W::SetEstimatedProgressTotal, {"value"});
  c.Method("SetBuildStatusMethod", &W::SetBuildStatusMethod, {"value"});
  c.Method("SetBuildStatusMethodEx", &W::SetBuildStatusMethodEx, {"value", "setColour", "colour", "setBold", "isBold"});
  c.Method("SaveProject", &W::SaveProject, {});
  c.Method("Sleep", &W::Sleep, {"milliseconds"});
  c.Method("ExtractMajorVer", &W::ExtractMajorVer, {"value"});
  c.Method("ExtractMinorVer", &W::ExtractMinorVer, {"value"});
  c.Method("ExtractReleaseVer", &W::ExtractReleaseVer, {"value"});
  c.Method("ExtractBuildVer", &W::ExtractBuildVer, {"value"});
  c.Method("GetValueFromIniFile", &W::GetValueFromIniFile, {"AIniFile", "ASection", "AKey", "ADefault"});
  c.Method("SetValueInIniFile", &W::SetValueInIniFile, {"AIniFile", "ASection", "AKey", "AValue"});
  c.Method("ExpandRelativePath", &W::ExpandRelativePath, {"filePath", "directory"});
  c.Method("ExtractRelativePath", &W::ExtractRelativePath, {"filePath", "basePath"});
  c.Method("CanonicalizePath", &W::CanonicalizePath, {"filePath"});
  c.Method("CanonicalizePathWithBase", &W::CanonicalizePathWithBase, {"basePath", "filePath"});
  c.Method("QXFormatDateTime", &W::QXFormatDateTime, {"format", "value"});
  c.Method("RunProcess", &W::RunProcess, {"AppPath", "AppParams", "HideWin", "MustWait", "startDir"});
  // The same five arguments as RunProcess, which only forwards to this function: a script gets
  // identical behaviour under both names.
  c.Method("ScriptRunProcess", &W::ScriptRunProcess, {"AppPath", "AppParams", "HideWin", "MustWait", "startDir"});
  c.Method("StrToDate", &W::StrToDate, {"strDate"});
  c.Method("StrToDateTime", &W::StrToDateTime, {"strDate"});
  c.Method("SetImpersonationLevel", &W::SetImpersonationLevel, {"proxy"});
  c.Method("GetClipBoardText", &W::GetClipBoardText, {});
  c.Method("CopyToClipBoard", &W::CopyToClipBoard, {"value"});
  c.Method("BrowseForFile", &W::BrowseForFile, {"InitialFile", "Filter", "Title", "DefaultExt"});
  c.Method("NewGUIDString", &W::NewGUIDString, {});
  c.Method("ExtractFilePath", &W::ExtractFilePath, {"FileName"});
  c.Method("ExtractFileName", &W::ExtractFileName, {"FileName"});
  c.Method("ExtractFileDrive", &W::ExtractFileDrive, {"FileName"});
  c.Method("ExtractFileExt", &W::ExtractFileExt, {"FileName"});
  c.Method("ChangeFileExt", &W::ChangeFileExt, {"FileName", "Extension"});
  c.Method("IncludeTrailingPathDelimiter", &W::IncludeTrailingPathDelimiter, {"S"});
  c.Method("ExcludeTrailingPathDelimiter", &W::ExcludeTrailingPathDelimiter, {"S"});
  c.Method("ExpandFileName", &W::ExpandFileName, {"FileName"});
  c.Method("ExpandUNCFileName", &W::ExpandUNCFileName, {"FileName"});
  c.Method("FileExists", &W::FileExists, {"FileName"});
  c.Method("GetCurrentDir", &W::GetCurrentDir, {});
  c.Method("SetCurrentDir", &W::SetCurrentDir, {"Dir"});
  c.Method("DecryptString", &W::DecryptString, {"Value"});
  c.Method("EncryptString", &W::EncryptString, {"Value"});
  // The script names of the two keyed functions start with an underscore while the C++ members do
  // not. Scripts find them by the text given here, so renaming the member alone changes nothing
  // for them.
  c.Method("_DecryptStringWithKey", &W::DecryptStringWithKey, {"algorithm", "Value", "Key"});
  c.Method("_EncryptStringWithKey", &W::EncryptStringWithKey, {"algorithm", "Value", "Key"});
  c.Method("FileToStringsObject", &W::FileToStringsObject, {"fileName"});
  c.Method("CreateFileReader", &W::CreateFileReader, {});
KS_END_CLASS

namespace {

// The positions of the dots of a version text.
std::vector<size_t> Dots(const std::string& value) {
  std::vector<size_t> dots;
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] == '.') dots.push_back(i);
  return dots;
}

// Turns a script's plain integer into the enum. The check comes before the cast, so a number such
// as 2 raises here and never reaches the crypto code as an enum value without a name.
TCryptoAlgorithm AlgorithmOf(int32_t algorithm) {
  if (algorithm != static_cast<int32_t>(TCryptoAlgorithm::Blowfish) &&
      algorithm != static_cast<int32_t>(TCryptoAlgorithm::AES256))
    throw EArgumentOutOfRangeException("Unknown encryption algorithm " + std::to_string(algorithm) +
                                       " (0 Blowfish, 1 AES-256)");
  return static_cast<TCryptoAlgorithm>(algorithm);
}

}  // namespace

// --- the host's user interface ----------------------------------------------------------------

std::string TGlobalScriptFunctionsWrapper::BrowseForDirectory(const std::string& CurrentDir, const std::string& Title) {
  // Filled by the dialog through its reference parameter. It is returned only when the dialog
  // reports success, so whatever a cancelled dialog left in it is dropped.
  std::string chosen;
  return TUIFunctions::BrowseForDirectory(nullptr, CurrentDir, chosen, Title) ? chosen : std::string();
}

std::string TGlobalScriptFunctionsWrapper::BrowseForFile(const std::string& InitialFile, const std::string& Filter,
                                                         const std::string& Title, const std::string& DefaultExt) {
  std::string chosen;
  // The null first argument passes no owner, and the default options are used since scripts have
  // no way to choose others. As with the folder dialog, the result counts only when the call
  // returns true.
  return TUIFunctions::BrowseForFile(nullptr, InitialFile, chosen, Filter, Title, DefaultExt, cDefaultOpenOptions,
                                     TOpenOptionsEx{}, 0)
             ? chosen
             : std::string();
}

int32_t TGlobalScriptFunctionsWrapper::MessageBox(const std::string& Text, const std::string& Title, int32_t Style) {
  // A local copy of the hooks, so the test and the call below use the same function even if the
  // host changes its hooks in between.
  TScriptHostHooks hooks = ScriptHostHooks();
  // A message box has an answer the script goes on to use, and without a host there is none to
  // give. Raising avoids inventing a button code.
  if (!hooks.MessageBoxMethod) throw Exception(cNeedsInteractiveHost);
  return hooks.MessageBoxMethod(Text, Title, Style);
}

// Takes a Variant so that a script can pass a value of another type than text. Only the conversion
// is guarded: the box is shown outside the try block, so the error for a missing interactive host
// still reaches the script.
void TGlobalScriptFunctionsWrapper::alert(const Variant& Text) {
  std::string text;
  try {
    text = VarToStr(Text);
  } catch (const std::exception&) {
    // A value without a text form is shown as this fixed text.
    text = "Error converting Variant value to string";
  }
  // The same value scripts see as mbOK. The button code MessageBox returns is ignored, as this
  // style offers just one button.
  constexpr int32_t mbOK = 0;
  MessageBox(text, "Runvale", mbOK);
}

void TGlobalScriptFunctionsWrapper::QXSetCaption(const std::string& value) {
  // The hook is copied out of the returned hooks and called only if set. A caption is mere
  // display, so a script that sets one also runs without a host interface; the progress and status
  // methods below follow the same rule.
  if (auto hook = ScriptHostHooks().SetCaptionMethod) hook(value);
}

void TGlobalScriptFunctionsWrapper::SetEstimatedProgressTotal(int32_t value) {
  if (auto hook = ScriptHostHooks().SetEstimatedProgressTotalMethod) hook(value);
}

void TGlobalScriptFunctionsWrapper::SetBuildStatusMethod(const std::string& value) {
  if (auto hook = ScriptHostHooks().SetBuildStatusMethod) hook(value);
}

// The two set flags travel with their values, so the host can tell a colour or bold setting that
// was asked for from one that was merely passed along.
void TGlobalScriptFunctionsWrapper::SetBuildStatusMethodEx(const std::string& value, bool setColour, int32_t colour,
                                                           bool setBold, bool isBold) {
  // Scripts pass the colour as a signed number while the hook takes an unsigned one. The cast
  // keeps the bits: -1 arrives as 4294967295.
  if (auto hook = ScriptHostHooks().SetBuildStatusMethodEx)
    hook(value, setColour, static_cast<uint32_t>(colour), setBold, isBold);
}

// Unlike the display hooks, a missing hook raises here: if the call were skipped, the script would
// go on as though the project had been saved.
void TGlobalScriptFunctionsWrapper::SaveProject() {
  auto hook = ScriptHostHooks().SaveProjectFromScriptMethod;
  if (!hook) throw Exception(cNeedsInteractiveHost);
  hook();
}

std::string TGlobalScriptFunctionsWrapper::GetClipBoardText() {
  auto hook = ScriptHostHooks().QXGetClipBoardTextMethod;
  // Raising keeps a missing clipboard apart from an empty one, which the hook could report as an
  // empty text.
  if (!hook) throw Exception(cNeedsInteractiveHost);
  return hook();
}

void TGlobalScriptFunctionsWrapper::CopyToClipBoard(const std::string& value) {
  auto hook = ScriptHostHooks().QXCopyToClipBoardMethod;
  // Raises rather than dropping the text, so a script cannot take an absent clipboard for a
  // completed copy.
  if (!hook) throw Exception(cNeedsInteractiveHost);
  hook(value);
}

// --- system ------------------------------------------------------------------------------------------

std::string TGlobalScriptFunctionsWrapper::GetErrorMessage(int32_t ErrorCode) { return SysErrorMessage(ErrorCode); }

// Zero and negative times return at once. The test must stay ahead of the cast: -1 as an unsigned
// number would be 4294967295 milliseconds, a sleep of more than 49 days.
void TGlobalScriptFunctionsWrapper::Sleep(int32_t milliseconds) {
  // A stop of the script ends the sleep, and the script.
  if (milliseconds > 0) ScriptSleep(static_cast<uint32_t>(milliseconds));
}

// Keeps the name callable so that a script using it gets a clear reason instead of an unknown
// function. The argument is not looked at.
void TGlobalScriptFunctionsWrapper::SetImpersonationLevel(const Variant&) {
  throw EOSError("SetImpersonationLevel is not available on this platform: it has no COM proxies");
}

// The full qualification is needed: inside this member the bare name would find the member itself
// and call it without end. StrToDate and StrToDateTime below are qualified for the same reason.
std::string TGlobalScriptFunctionsWrapper::NewGUIDString() { return Kestro::Core::NewGUIDString(); }

// --- versions -------------------------------------------------------------------------------------------

// Before the first dot; "" without one.
std::string TGlobalScriptFunctionsWrapper::ExtractMajorVer(const std::string& value) {
  std::vector<size_t> d = Dots(value);
  return d.empty() ? std::string() : value.substr(0, d[0]);
}
// Between the first and the second dot; "" with fewer than two.
std::string TGlobalScriptFunctionsWrapper::ExtractMinorVer(const std::string& value) {
  std::vector<size_t> d = Dots(value);
  return d.size() < 2 ? std::string() : value.substr(d[0] + 1, d[1] - d[0] - 1);
}
// Between the second and the third dot, or the whole rest when there is no
// third; "" with fewer than two.
std::string TGlobalScriptFunctionsWrapper::ExtractReleaseVer(const std::string& value) {
  std::vector<size_t> d = Dots(value);
  if (d.size() < 2) return {};
  return d.size() == 2 ? value.substr(d[1] + 1) : value.substr(d[1] + 1, d[2] - d[1] - 1);
}
// After the third dot; "" with fewer than three.
std::string TGlobalScriptFunctionsWrapper::ExtractBuildVer(const std::string& value) {
  std::vector<size_t> d = Dots(value);
  // Later dots are not treated as ends: "1.2.3.4.5" gives "4.5".
  return d.size() < 3 ? std::string() : value.substr(d[2] + 1);
}

// --- INI files --------------------------------------------------------------------------------------------

std::string TGlobalScriptFunctionsWrapper::GetValueFromIniFile(const std::string& AIniFile, const std::string& ASection,
                                                               const std::string& AKey, const std::string& ADefault) {
  // The file object lives for this one call, so nothing read here is kept for the next. ADefault
  // is handed down as the fallback of the read.
  return TIniFile(AIniFile).ReadString(ASection, AKey, ADefault);
}

void TGlobalScriptFunctionsWrapper::SetValueInIniFile(const std::string& AIniFile, const std::string& ASection,
                                                      const std::string& AKey, const std::string& AValue) {
  TIniFile ini(AIniFile);
  // The write and the UpdateFile after it act on the same object, in this order, so the update
  // covers the new value before the object goes away.
  ini.WriteString(ASection, AKey, AValue);
  ini.UpdateFile();
}

// --- paths and files ---------------------------------------------------------------------------------------

std::string TGlobalScriptFunctionsWrapper::ExpandRelativePath(const std::string& filePath,
                                                              const std::string& directory) {
  return TPathUtils::ExpandRelativePath(filePath, directory, /*allowUNC=*/true);
}
std::string TGlobalScriptFunctionsWrapper::ExtractRelativePath(const std::string& filePath,
                                                               const std::string& basePath) {
  return TPathUtils::ExtractRelativePath(filePath, basePath);
}
std::string TGlobalScriptFunctionsWrapper::CanonicalizePath(const std::string& filePath) {
  return TPathUtils::CompressRelativePath(filePath);
}
std::string TGlobalScriptFunctionsWrapper::CanonicalizePathWithBase(const std::string& basePath,
                                                                    const std::string& filePath) {
  // The base comes first here, whereas ExpandRelativePath and ExtractRelativePath take the file
  // path first. Both are plain strings, so the compiler does not notice a swap.
  return TPathUtils::CompressRelativePath(basePath, filePath);
}
std::string TGlobalScriptFunctionsWrapper::ExtractFilePath(const std::string& FileName) {
  return SetVariableText::ExtractFilePath(FileName);
}
std::string TGlobalScriptFunctionsWrapper::ExtractFileName(const std::string& FileName) {
  return SetVariableText::ExtractFileName(FileName);
}
std::string TGlobalScriptFunctionsWrapper::ExtractFileDrive(const std::string& FileName) {
  return SetVariableText::ExtractFileDrive(FileName);
}
std::string TGlobalScriptFunctionsWrapper::ExtractFileExt(const std::string& FileName) {
  return SetVariableText::ExtractFileExt(FileName);
}
std::string TGlobalScriptFunctionsWrapper::ChangeFileExt(const std::string& FileName, const std::string& Extension) {
  // The extension is appended exactly as given, with no dot added: pass ".log" rather than "log".
  // An empty extension leaves just the name without its old one.
  return SetVariableText::RemoveFileExt(FileName) + Extension;
}
std::string TGlobalScriptFunctionsWrapper::IncludeTrailingPathDelimiter(const std::string& S) {
  return SetVariableText::IncludeTrailingDelimiter(S);
}
std::string TGlobalScriptFunctionsWrapper::ExcludeTrailingPathDelimiter(const std::string& S) {
  return SetVariableText::ExcludeTrailingDelimiter(S);
}
std::string TGlobalScriptFunctionsWrapper::ExpandFileName(const std::string& FileName) {
  return TPathUtils::ExpandFileName(FileName);
}
std::string TGlobalScriptFunctionsWrapper::ExpandUNCFileName(const std::string& FileName) {
  return TPathUtils::ExpandFileName(FileName);
}

// True for whatever exists and is not a directory, devices and pipes included. Symbolic links are
// followed, so a link to a directory or to a missing target gives false, as does a path that stat
// cannot reach.
bool TGlobalScriptFunctionsWrapper::FileExists(const std::string& FileName) {
  // The keyword struct is required because the function stat hides the type of the same name.
  struct stat info {};
  return !FileName.empty() && ::stat(FileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string TGlobalScriptFunctionsWrapper::GetCurrentDir() { return TPathUtils::GetCurrentDir(); }

// The working directory belongs to the whole process: a change made by one script also moves the
// base of relative paths for other threads. Failure is reported by the result, not by an
// exception.
bool TGlobalScriptFunctionsWrapper::SetCurrentDir(const std::string& Dir) {
  return !Dir.empty() && ::chdir(Dir.c_str()) == 0;
}

Variant TGlobalScriptFunctionsWrapper::FileToStringsObject(const std::string& fileName) {
  // FileExists rejects directories and empty names too, so they raise this same message before
  // anything is created or read.
  if (!FileExists(fileName)) throw EFileNotFoundException("File [" + fileName + "] not found");
  TRef<IStringsObject> strings = CoStringsImpl::Create();
  // Lines are added through the extended interface, so the object is asked for it first and a
  // missing one raises before the file is loaded.
  TRef<IStringsObjectEx> extended = strings.As<IStringsObjectEx>();
  if (!extended) throw EIntfCastError("The strings object has no extended interface");
  TStringList lines;
  lines.SetText(TFileReader::LoadFromFile(fileName));
  // The list only serves to split the text into lines; they are copied across one by one in file
  // order. An empty list leaves the strings object empty.
  for (int32_t i = 0; i < lines.Count(); ++i) extended->Add(lines[i]);
  return Variant::FromDispatch(TRef<IInterface>(extended));
}

Variant TGlobalScriptFunctionsWrapper::CreateFileReader() {
  // Each call makes a new reader. The Variant carries it as a dispatch object, whose methods the
  // script can then call.
  return Variant::FromDispatch(TRef<IInterface>(CoFileReaderImpl::Create()));
}

// --- dates ---------------------------------------------------------------------------------------------------

std::string TGlobalScriptFunctionsWrapper::QXFormatDateTime(const std::string& format, const Variant& value) {
  // The value is converted to a date first, so a Variant that cannot be converted fails before the
  // format is applied.
  return FormatDateTime(format, value.ToDateTime());
}

Variant TGlobalScriptFunctionsWrapper::StrToDate(const std::string& strDate) {
  // Wrapped as a date Variant rather than a bare number, so the script receives a value of date
  // type that it can pass back to QXFormatDateTime.
  return Variant::FromDate(Kestro::Core::StrToDate(strDate));
}

Variant TGlobalScriptFunctionsWrapper::StrToDateTime(const std::string& strDate) {
  return Variant::FromDate(Kestro::Core::StrToDateTime(strDate));
}

// --- programs --------------------------------------------------------------------------------------------------

namespace {

// The most output (in MiB) a program started by a script may write, unless
// the environment sets another limit: the output is held in memory, twice
// over once the script has it.
constexpr const char* cOutputLimitVariable = "KESTRO_SCRIPT_OUTPUT_LIMIT_MB";
constexpr size_t cDefaultOutputLimitMB = 64;
// Also keeps the later conversion to bytes in range: 1048576 shifted left by 20 bits is 2 to the
// power of 40, which fits a 64-bit size_t.
constexpr size_t cMaximumOutputLimitMB = 1048576;

// Reads the environment on each call instead of caching the limit. An unset or empty variable
// means the default, while an unusable value raises, so a mistyped limit is not silently replaced.
size_t ScriptOutputLimitMB() {
  std::string text;
  if (!Kestro::Platform::TProcessEnvironment::TryGet(cOutputLimitVariable, text) || text.empty())
    return cDefaultOutputLimitMB;
  size_t value = 0;
  // from_chars skips no blanks and takes no sign for an unsigned target, so " 64" and "+64" fail.
  // It stops at the first other character: "64MB" yields 64 with end at the "M", which is why end
  // is compared with the end of the text. A number too large for size_t comes back as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > cMaximumOutputLimitMB)
    throw Exception(std::string(cOutputLimitVariable) + " must be a whole number of megabytes from 1 to " +
                    std::to_string(cMaximumOutputLimitMB) + ", not \"" + text + "\"");
  return value;
}

}  // namespace

// Runs a program and returns its output as text. Checks come in a fixed order: the limit setting,
// then the exit code, then the size of the output, so a program that fails and also writes too
// much is reported by its exit code.
std::string TGlobalScriptFunctionsWrapper::ScriptRunProcess(const std::string& AppPath, const std::string& AppParams,
                                                            bool HideWin, bool MustWait, const std::string& startDir) {
  // Read before the program starts, so a bad setting raises without the program having run.
  const size_t limitMB = ScriptOutputLimitMB();
  TProcessOutputText output;
  // From MiB to bytes: the default of 64 becomes 67108864.
  output.Limit = limitMB << 20;
  // A stop of the script ends the program it waits for (with whatever the
  // program started).
  const int32_t exitCode =
      Kestro::Core::RunProcessForText(AppPath, AppParams, HideWin, MustWait, startDir, &output, CurrentScriptStop());
  // A failing program's output is left out of the exception, except for the runner's own start
  // failure. That is recognised by its opening words and by having no line break, so longer output
  // that happens to start alike is not mistaken for it.
  if (exitCode != 0) {
    std::string message = "Error running process, exit code: " + std::to_string(exitCode);
    // A program that could not be started says why on the line the runner
    // wrote in place of its output.
    if (output.Text.rfind("Failed to execute program.", 0) == 0 && output.Text.find('\n') == std::string::npos)
      message += "\r\n" + output.Text;
    throw Exception(message);
  }
  // Beyond the limit the program was read to its end but its output
  // dropped: the script is told rather than handed part of it.
  if (output.OverLimit)
    throw Exception("Error running process: the output is larger than " + std::to_string(limitMB) +
                    " MB, the limit set by " + cOutputLimitVariable);
  // The move matters: Text is a member of a local object, which return does not move by itself, so
  // without it the whole output would be copied.
  return std::move(output.Text);
}

std::string TGlobalScriptFunctionsWrapper::RunProcess(const std::string& AppPath, const std::string& AppParams,
                                                      bool HideWin, bool MustWait, const std::string& startDir) {
  return ScriptRunProcess(AppPath, AppParams, HideWin, MustWait, startDir);
}

// --- enciphering --------------------------------------------------------------------------------------------------

std::string TGlobalScriptFunctionsWrapper::DecryptString(const std::string& Value) {
  // Names the same algorithm as EncryptString below. The two must change together, or texts
  // enciphered by one could no longer be read by the other.
  return TCryptoUtils::DecryptString(TCryptoAlgorithm::Blowfish, Value);
}
std::string TGlobalScriptFunctionsWrapper::EncryptString(const std::string& Value) {
  return TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, Value);
}
std::string TGlobalScriptFunctionsWrapper::DecryptStringWithKey(int32_t algorithm, const std::string& Value,
                                                                const std::string& Key) {
  // AlgorithmOf runs while the arguments are evaluated, so an unknown number raises before any
  // deciphering. The caller must pass the same number and key as for enciphering, since neither is
  // looked up here.
  return TCryptoUtils::DecryptStringWithKey(AlgorithmOf(algorithm), Value, Key);
}
std::string TGlobalScriptFunctionsWrapper::EncryptStringWithKey(int32_t algorithm, const std::string& Value,
                                                                const std::string& Key) {
  return TCryptoUtils::EncryptStringWithKey(AlgorithmOf(algorithm), Value, Key);
}

// --- registration --------------------------------------------------------------------------------------------------

void RegisterScriptFunctions() {
  // A program that registers the built-in actions without the scripting
  // service has no scripts to show the functions to.
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  // 1. The command-line builder's methods and constants.
  InitCmdLineScriptProcs();
  // Fetched only after the registration test above, so a program without the service has already
  // left the function.
  TRef<ICoreScriptingService> scripting = CoreScriptingService();
  // 2. The methods scripts call on the current action.
  const TClassInfo& action = TQXAction::StaticClassInfo();
  // The first name is the action's own method, the second the one scripts write. SendLogMessage is
  // registered as a procedure and ExpandExpression as a function, since only the latter is called
  // for its result.
  scripting->RegisterScriptProc(action, "SendMessageFromScript", "SendLogMessage");
  scripting->RegisterScriptFunction(action, "ExpandExpressionFromScript", "ExpandExpression");
  scripting->RegisterMethod(action, "SetLogTitle", "");
  scripting->RegisterMethod(action, "SetVariable", "");
  // Scripts see this as ChildActions. Existing scripts depend on the second name here and in the
  // lines around it, so the C++ method can be renamed freely only if that one stays.
  scripting->RegisterMethod(action, "GetChildAction", "ChildActions");
  scripting->RegisterMethod(action, "GetParent", "Parent");
  scripting->RegisterMethod(action, "SendProgress", "");
  scripting->RegisterMethod(action, "Sleep", "");
  scripting->RegisterMethod(action, "Echo", "");
  scripting->RegisterMethod(action, "SendMetricInt", "SendIntegerMetric");
  scripting->RegisterMethod(action, "SendMetricString", "SendStringMetric");
  scripting->RegisterMethod(action, "EncryptString", "");
  scripting->RegisterMethod(action, "DecryptString", "");
  // 3. The global functions.
  scripting->RegisterGlobalWrapper(TGlobalScriptFunctionsWrapper::StaticClassInfo());
  // 4. The constants.
  static const std::pair<const char*, int32_t> constants[] = {
      {"lfXML", 0},           {"lfHTML", 1},           {"lfText", 2},
      {"mbOK", 0},            {"mbOKCANCEL", 1},       {"mbABORTRETRYIGNORE", 2},
      {"mbYESNOCANCEL", 3},   {"mbRETRYCANCEL", 5},    {"mbICONHAND", 16},
      {"mbICONQUESTION", 32}, {"mbICONEXCLAMATION", 48}, {"mbICONASTERISK", 64},
      {"mbDEFBUTTON1", 0},    {"mbDEFBUTTON2", 256},   {"mbDEFBUTTON3", 512},
      {"mbDEFBUTTON4", 768},  {"mrOK", 1},             {"mrCANCEL", 2},
      {"mrABORT", 3},         {"mrRETRY", 4},          {"mrIGNORE", 5},
      {"mrYES", 6},           {"mrNO", 7},             {"mrCLOSE", 8},
      {"mrHELP", 9},          {"btFull", 0},           {"btFromCurrent", 1},
      {"btSelected", 2},      {"btSelectedAndChilren", 3}, {"ForReading", cForReading},
      {"ForWriting", cForWriting}, {"ForAppending", cForAppending}, {"TristateTrue", cTristateTrue},
      {"TristateFalse", cTristateFalse}, {"TristateUseDefault", cTristateUseDefault}, {"stInformation", 0},
      {"stSuccess", 1},       {"stWarning", 2},        {"stError", 3},
      {"stDebug", 4}};
  // All constants are registered as integers, and equal values under different names are expected,
  // as with lfXML and mbOK. Message-box styles combine by addition: mbYESNOCANCEL + mbICONQUESTION
  // + mbDEFBUTTON2 is 3 + 32 + 256 = 291. The mr values are for comparing with what MessageBox
  // returns.
  for (const auto& [name, value] : constants) scripting->RegisterConstant(name, Variant(value));
}

}  // namespace Kestro::Core
