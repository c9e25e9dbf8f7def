// Declared below the layers that implement it. Used by the action framework
// (the action information object, .NET-backed actions, environment blocks
// and messages), the packages of action definitions and the in-process
// context server.
//
// The custom-action contract: the interfaces through which code outside the
// engine (managed classes, package scripts, COM-style objects) and the
// engine talk, with the GUIDs of the two type libraries
// QX80CustomActionInterfaces and QX80ActionCtx, and the co-class creators
// of the context server's objects.
//
// Objects of the contract also answer late-bound calls: an object that
// implements one of these interfaces and `IDispatch` (the automation layer)
// is what the contract calls a dual interface. The interfaces here carry the
// operations the engine calls, in slot order; the operations that only the
// outside code calls are named where a caller in this system needs them.
// The property store and its property are declared in
// Kestro.Core.Actions.PropertyStore.h; string lists and the project-object,
// property-set and file-set services in the project-object interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.PropertyStoreBuilder.h"
#include "Core/Interfaces/Process/Kestro.Core.Interfaces.Process.h"
#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"
#include "Platform/Automation/Kestro.Platform.Automation.ClassFactory.h"

namespace Kestro::Core {

inline constexpr TGUID LIBID_QX80CustomActionInterfaces =
    TGUID::FromString("{76A3DA18-2A93-40FE-8A6E-41F7E1665EC9}");
inline constexpr TGUID LIBID_QX80ActionCtx = TGUID::FromString("{B04AB567-EAF8-4B12-9D40-B8FAD6A0DACA}");

// --- string lists and variables lists --------------------------------------------------

// `IStringsObject` (string lists handed across the contract) is declared
// with the project-object interfaces.

class IStringsObjectEx : public virtual IStringsObject {
 public:
  KS_INTERFACE(IStringsObjectEx, "{71224A19-151F-4297-AF45-460CB479E5DB}")
};

class IVariablesList : public virtual IInterface {
 public:
  KS_INTERFACE(IVariablesList, "{768C7FBD-7593-4E1F-B56C-96484BBD501E}")
  virtual int32_t Get_Count() = 0;
  // The variable name at a 0-based index.
  virtual std::string Get_Item(int32_t index) = 0;
};

class IVariablesListBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(IVariablesListBuilder, "{A731187F-C919-4E48-93BB-E2AD0D7CDABD}")
  virtual void AddVariableName(const std::string& name) = 0;
};

// --- option pages and script events of package-defined actions --------------------------

class IOptionsObject : public virtual IInterface {
 public:
  KS_INTERFACE(IOptionsObject, "{17BE65B5-E54C-44B2-8146-9C4B739149E7}")
  virtual TRef<IPropertyStore> Get_Properties() = 0;
  virtual std::string Get_Name() = 0;
  virtual std::string Get_Category() = 0;
  virtual std::string Get_SearchKeywords() = 0;
};

class ICustomActionEvent : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionEvent, "{4FA18152-0F33-4B79-9A7B-6B753B2F476C}")
  virtual std::string Get_EventName() = 0;
  virtual int32_t Get_ParameterCount() = 0;
  // The name of parameter `index` (from 0); "" outside the list.
  virtual std::string Get_ParameterNames(int32_t index) = 0;
  // The value of the named parameter; Null when there is none.
  virtual Variant Get_ParameterValues(const std::string& name) = 0;
  // Sets the named parameter's value; nothing for a name it does not have.
  virtual void Set_ParameterValues(const std::string& name, const Variant& value) = 0;
};

class ICustomActionEvents : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionEvents, "{123A8485-A741-4C8C-A607-FA3FC8E71137}")
  virtual int32_t Get_Count() = 0;
  virtual TRef<ICustomActionEvent> Get_ActionEvents(int32_t index) = 0;
  virtual TRef<ICustomActionEvent> Get_ActionEventsByName(const std::string& name) = 0;
};

// --- environment blocks and mail between actions ----------------------------------------

class ICustomEnvironmentBlock : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomEnvironmentBlock, "{00B49375-B2DA-40C2-9CFA-391A88449EA0}")
  virtual void Clear() = 0;
  virtual void LoadCurrentEnvironmentBlock() = 0;
  virtual void AddOrSet(const std::string& name, const std::string& value) = 0;
  virtual void RemoveVariable(const std::string& name) = 0;
};

class ICustomEnvironmentBlockPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomEnvironmentBlockPrivate, "{825427C2-B08A-49F9-BA16-F968FD69293D}")
  virtual TRef<IStringsObject> PrivateGetEnvironmentVars() = 0;
  virtual bool PrivateGetIsAltered() = 0;
  virtual void SetEnvironment(const TRef<IStringsObject>& strings) = 0;
};

class ICustomActionMessage : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionMessage, "{ACAE455D-07E0-49DF-A40C-DDFB54F36366}")
  virtual std::string Get_Name() = 0;
  virtual void Set_Name(const std::string& value) = 0;
  virtual std::string Get_Params() = 0;
  virtual void Set_Params(const std::string& value) = 0;
};

class IActionMailboxOpener : public virtual IInterface {
 public:
  KS_INTERFACE(IActionMailboxOpener, "{DEB8D615-EC8C-41AE-8D72-2486C6350EAA}")
  virtual void OnMailReceived(const TRef<ICustomActionMessage>& message) = 0;
};

class ICustomActionMailboxContext;

// On the action's side: the action subscribes a mailbox and sends to every
// subscribed mailbox. On the context server's side: the mailbox of one
// engine action.
class ICustomActionMailbox : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionMailbox, "{13A9654A-DEB4-4568-A8E6-D781FD4F7ECE}")
  virtual void Subscribe(const TRef<ICustomActionMailbox>& mailbox) = 0;
  virtual void Unsubscribe(const TRef<ICustomActionMailbox>& mailbox) = 0;
  virtual void SendToAll(const TRef<ICustomActionMessage>& message,
                         const TRef<ICustomActionMailboxContext>& context) = 0;
};

class IActionMailboxPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IActionMailboxPrivate, "{52B700C1-0A9E-4548-B4D9-CE449F33ACE3}")
  // Hands a message to the opener (the mailbox's delivery).
  virtual void Deliver(const TRef<ICustomActionMessage>& message) = 0;
  virtual void SetOpener(const TRef<IActionMailboxOpener>& opener) = 0;
};

// --- the action information object ---------------------------------------------------------

class IActionInfo : public virtual IInterface {
 public:
  KS_INTERFACE(IActionInfo, "{1A0CF56B-1E22-4D24-AF59-583C0AA8E369}")
  virtual bool Get_Enabled() = 0;
  virtual void Set_Enabled(bool value) = 0;
  virtual bool Get_IgnoreFailure() = 0;
  virtual void Set_IgnoreFailure(bool value) = 0;
  virtual std::string Get_Description() = 0;
  virtual void Set_Description(const std::string& value) = 0;
  virtual std::string Get_Comment() = 0;
  virtual void Set_Comment(const std::string& value) = 0;
  virtual int32_t Get_PauseInterval() = 0;
  virtual void Set_PauseInterval(int32_t value) = 0;
  virtual int32_t Get_MaxRetryAttempts() = 0;
  virtual void Set_MaxRetryAttempts(int32_t value) = 0;
  virtual int32_t Get_RetryPauseInterval() = 0;
  virtual void Set_RetryPauseInterval(int32_t value) = 0;
  virtual bool Get_SuppressStatusMessages() = 0;
  virtual void Set_SuppressStatusMessages(bool value) = 0;
  virtual std::string Get_LogToVariable() = 0;
  virtual void Set_LogToVariable(const std::string& value) = 0;
  virtual std::string Get_ExecuteConditionScriptText() = 0;
  virtual void Set_ExecuteConditionScriptText(const std::string& value) = 0;
  virtual std::string Get_ExecuteConditionScriptLang() = 0;
  virtual void Set_ExecuteConditionScriptLang(const std::string& value) = 0;
  virtual std::string Get_Copyright() = 0;
  virtual bool Get_CanTimeout() = 0;
  virtual bool Get_EnableTimeout() = 0;
  virtual void Set_EnableTimeout(bool value) = 0;
  virtual int32_t Get_TimeoutLength() = 0;
  virtual void Set_TimeoutLength(int32_t value) = 0;
  virtual TRef<ICustomEnvironmentBlock> Get_EnvironmentBlock() = 0;
};

class IActionInfoPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IActionInfoPrivate, "{9C33202C-393B-424E-815B-51AC7667F196}")
  virtual void PrivateSendLogMessage(const std::string& text, uint32_t statusTag) = 0;
  virtual void PrivateSendProgressMessage(const std::string& text, int32_t progress) = 0;
  virtual bool PrivateExecuteScriptEvent(const std::string& name) = 0;
  virtual std::string PrivateExpandExpression(const std::string& value, bool raiseExceptions) = 0;
  virtual bool PrivateTryExpandExpression(const std::string& propertyName, const std::string& value,
                                          bool failIfBlank, std::string& expanded) = 0;
  virtual TRef<ICustomActionEvents> GetScriptEvents() = 0;
  virtual void PrivateSendValidationErrorMessage(const std::string& propertyName, const std::string& message) = 0;
  virtual TRef<IVariablesList> PrivateGetVariablesList(bool editableOnly) = 0;
  virtual void PrivateSetVariable(const std::string& name, const Variant& value) = 0;
  virtual TRef<IOptionsObject> PrivateGetOptionsObject(const std::string& category, const std::string& title) = 0;
  virtual bool PrivateTryExpandExpressionValidate(const std::string& propertyName, const std::string& value,
                                                  bool failIfBlank, std::string& expanded) = 0;
  virtual std::string DecryptString(const std::string& value) = 0;
  virtual std::string EncryptString(const std::string& value) = 0;
  virtual Variant PrivateGetVariable(const std::string& name) = 0;
  virtual bool Get_IsStopSignalled() = 0;
  virtual void PrivateStartMessageGroup(const std::string& name) = 0;
  virtual void PrivateEndMessageGroup() = 0;
  virtual void PrivateSendOptionsValidationError(const std::string& message) = 0;
  virtual void PrivateSendStringMetric(const std::string& category, const std::string& metric,
                                       const std::string& value) = 0;
  virtual void PrivateSendIntegerMetric(const std::string& category, const std::string& metric, int32_t value) = 0;
  virtual void PrivateSetLogTitle(const std::string& title) = 0;
};

// --- the context objects the engine hands to outside code -------------------------------

// What every context offers the action: the objects `Initialise` gave it
// (null after the release call).
class ICustomActionContextBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionContextBuilder, "{1AEEDDD3-EDA7-4229-B674-1F77C9A8C475}")
  virtual void Initialise(const TRef<IActionInfo>& actionInfo, const TRef<IPropertyStore>& properties,
                          const TRef<IPropertySetService>& propertySets,
                          const TRef<IProjectObjectService>& projectObjects,
                          const TRef<IFileSetService>& fileSets) = 0;
};

class ICustomActionContext : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionContext, "{3C5D7F1B-92E4-4A7C-8B61-0F4E2D9A6B35}")
  virtual TRef<IActionInfo> Get_ActionInfo() = 0;
  virtual TRef<IPropertyStore> Get_Properties() = 0;
  virtual TRef<IPropertySetService> Get_PropertySets() = 0;
  virtual TRef<IProjectObjectService> Get_ProjectObjects() = 0;
  virtual TRef<IFileSetService> Get_FileSets() = 0;
};

class ICustomActionExecuteContext : public virtual ICustomActionContext {
 public:
  KS_INTERFACE(ICustomActionExecuteContext, "{D7CC8AE5-90FF-4C23-B6E6-08BC29B9E642}")
};

class ICustomActionValidateContext : public virtual ICustomActionContext {
 public:
  KS_INTERFACE(ICustomActionValidateContext, "{7FD264E4-34B3-4B67-B7F5-490124E8B9C3}")
  // Records a validation error: its text and a detail.
  virtual void AddError(const std::string& text, const std::string& detail) = 0;
  virtual int32_t Get_ErrorCount() = 0;
  // The error at a 0-based index as "text=detail".
  virtual std::string Get_Error(int32_t index) = 0;
};

class ICustomActionDesignTimeContext : public virtual ICustomActionContext {
 public:
  KS_INTERFACE(ICustomActionDesignTimeContext, "{4D380A71-A3FD-43EA-A0CF-810784CF3BBD}")
};

class ICustomActionMailboxContext : public virtual ICustomActionContext {
 public:
  KS_INTERFACE(ICustomActionMailboxContext, "{B604CA56-AAB0-45FB-81ED-9CC5DDFC9933}")
};

class ICustomActionContextEx : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionContextEx, "{D824D21F-061A-4440-B12F-37C1848A31F1}")
};

// --- what the outside action implements ---------------------------------------------------

class ICustomAction : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomAction, "{EF147EEB-EB08-43E3-8985-1FF14E06525D}")
  virtual bool Validate(const TRef<ICustomActionValidateContext>& context) = 0;
  virtual bool Execute(const TRef<ICustomActionExecuteContext>& context) = 0;
  virtual bool GetCanTerminate() = 0;
  virtual void Terminate(const TRef<ICustomActionExecuteContext>& context) = 0;
};

class ICustomActionDesignTime : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionDesignTime, "{204E4C5A-C6D3-4769-BE15-4E90379AB889}")
  virtual void OnLoaded(const TRef<ICustomActionDesignTimeContext>& context) = 0;
  virtual void OnPropertiesChanged(const TRef<ICustomActionDesignTimeContext>& context) = 0;
};

class ICustomActionDesignTimeCleanup : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionDesignTimeCleanup, "{309C8DF2-9C4F-4194-A931-1BA055338DB5}")
  virtual void CleanUp(const TRef<ICustomActionDesignTimeContext>& context) = 0;
};

// An outside action that runs a program: the engine starts the program
// through its process runner; the object names it, builds its command line,
// may change the process options, reads its output and judges its exit
// code.
class ICustomExecuteAction : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomExecuteAction, "{2EFED35B-92A4-4AA8-92B1-E98399DD4A4B}")
  virtual std::string GetExecutablePath(const TRef<ICustomActionExecuteContext>& context) = 0;
  virtual bool BuildCommandLine(const TRef<ICustomActionExecuteContext>& context,
                                const TRef<ICommandLineBuilder>& commandLine) = 0;
  // The options arrive with the engine's values and may be changed.
  virtual bool GetProcessOptions(const TRef<ICustomActionExecuteContext>& context,
                                 const TRef<ICommandLineBuilder>& commandLine, bool& captureStdOut,
                                 bool& captureStdErr, bool& liveCapture, bool& hideWindow,
                                 bool& waitForCompletion) = 0;
  virtual bool Validate(const TRef<ICustomActionValidateContext>& context) = 0;
  virtual bool InterpretResult(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) = 0;
  virtual bool OnSuccess(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) = 0;
  virtual bool OnFailure(const TRef<ICustomActionExecuteContext>& context, int32_t exitCode) = 0;
  virtual void OnStdOut(const TRef<ICustomActionExecuteContext>& context, const std::string& text) = 0;
  virtual void OnStdErr(const TRef<ICustomActionExecuteContext>& context, const std::string& text) = 0;
  virtual std::string GetStartDirectory(const TRef<ICustomActionExecuteContext>& context) = 0;
};
class ICustomPropertyPage : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomPropertyPage, "{764E1DBC-E4C4-4D51-98BA-8546A16EA6B0}")
};
// An outside loop: the object fills the item list and gives the value of
// each pass; the engine runs the loop.
class ICustomIteratorAction : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomIteratorAction, "{C1908797-E1EF-4E43-B032-B849C5566B6C}")
  virtual bool Validate(const TRef<ICustomActionValidateContext>& context) = 0;
  virtual bool InitialiseIterator(const TRef<ICustomActionExecuteContext>& context,
                                  const TRef<IStringsObject>& items) = 0;
  // The value of pass `iteration` (from 1).
  virtual std::string GetCurrentValue(const TRef<ICustomActionExecuteContext>& context,
                                      const TRef<IStringsObject>& items, int32_t iteration) = 0;
  virtual bool IsVariableCompulsory(const TRef<ICustomActionExecuteContext>& context) = 0;
};
class ICustomActionRenameVariables : public virtual IInterface {
 public:
  KS_INTERFACE(ICustomActionRenameVariables, "{EAF32312-5C97-4890-8520-03625B633C34}")
};
// The command-line builder of the custom-action type library: interfaces of
// their own (other GUIDs) beside the process runner's builder of the same
// names, so they live in a namespace of their own.
namespace CustomContract {
class IArgument : public virtual IInterface {
 public:
  KS_INTERFACE(IArgument, "{AE6482D8-A524-403A-B8AE-8D1B780815C8}")
};
class ICommandLineBuilder : public virtual IInterface {
 public:
  KS_INTERFACE(ICommandLineBuilder, "{CFE10396-C161-436C-8603-B5890E13515F}")
};
}  // namespace CustomContract
// A text file opened for reading, writing or appending (the script
// function CreateFileReader makes one). `ioMode`: 1 reading, 2 writing
// (the file is emptied), 8 appending. `format`: -1 UTF-16 little-endian,
// 0 or 2 the engine's text form (read: byte-order mark, else UTF-8, else
// Windows-1252; written: UTF-8 without a mark). Lines end with CR LF, LF or
// CR when read, with CR LF when written. Counts of characters are UTF-16
// code units.
class IFileReader : public virtual IInterface {
 public:
  KS_INTERFACE(IFileReader, "{C4B1887E-8304-4489-82C1-1E326F13D665}")
  // Opens the file (closing the one open before). `create`: a missing file
  // is made for writing or appending; a missing file to read always fails.
  virtual void Open(const std::string& fileName, int32_t ioMode, bool create, int32_t format) = 0;
  virtual void Close() = 0;
  // The next line without its line break; raises at the end of the file.
  virtual std::string ReadLine() = 0;
  // The next `characters` characters (fewer at the end of the file).
  virtual std::string Read(int32_t characters) = 0;
  // The rest of the file.
  virtual std::string ReadAll() = 0;
  virtual void SkipLine() = 0;
  virtual void Write(const std::string& text) = 0;
  // The text and a line break.
  virtual void WriteLine(const std::string& text) = 0;
  // True when nothing is left to read (and when the file is not open for
  // reading).
  virtual bool GetAtEndOfStream() = 0;
  // The 1-based number of the line the next read starts in.
  virtual int32_t GetLine() = 0;
};

// --- co-class creators of the context server ------------------------------------------------
// Each creates an object of the in-process context server by class ID and
// asks it for its default interface (EOleSysError when the class is not
// registered or lacks the interface).

struct CoStringsImpl : TCoClassCreator<IStringsObject, TGUID::FromString("{498847E7-2A06-401A-BB1B-AD7A15C4C65C}")> {};
struct CoPropertyImpl : TCoClassCreator<IProperty, TGUID::FromString("{822A23E0-1DD1-4988-A376-C17B3734C925}")> {};
struct CoCustomActionExecuteContext
    : TCoClassCreator<ICustomActionExecuteContext, TGUID::FromString("{54A2BA0F-9716-4E52-BDDB-A4B81146746A}")> {};
struct CoCustomActionValidateContext
    : TCoClassCreator<ICustomActionValidateContext, TGUID::FromString("{C898E225-807C-42B0-893F-F5D5ECC2DC3C}")> {};
struct CoArgument : TCoClassCreator<CustomContract::IArgument, TGUID::FromString("{B13D33CE-C02C-474A-9FFA-97A8378AD132}")> {};
struct CoCommandLineBuilder
    : TCoClassCreator<CustomContract::ICommandLineBuilder, TGUID::FromString("{A72E33C0-9C08-4290-9ED6-867F5C62B589}")> {};
struct CoVariablesList : TCoClassCreator<IVariablesList, TGUID::FromString("{F09904D9-DEAB-44E2-BCC1-81EC49FB1948}")> {};
struct CoIteratorItemsImpl
    : TCoClassCreator<IStringsObject, TGUID::FromString("{FE1FB970-0721-4712-9F58-4EC0613D8568}")> {};
struct CoCustomActionDesignTimeContext
    : TCoClassCreator<ICustomActionDesignTimeContext, TGUID::FromString("{F06EDE1B-5597-4D20-9E4B-3341004EDFC1}")> {};
struct CoCustomActionMailboxContext
    : TCoClassCreator<ICustomActionMailboxContext, TGUID::FromString("{72E3B8B1-C24C-4089-BF8D-A6233E5341D8}")> {};
struct CoCustomActionMailbox
    : TCoClassCreator<ICustomActionMailbox, TGUID::FromString("{2C4AA769-7903-4392-A263-B5F43435DE05}")> {};
struct CoEnvironmentBlock
    : TCoClassCreator<ICustomEnvironmentBlock, TGUID::FromString("{062237B1-8894-45B6-BB86-76400008AF42}")> {};
struct CoFileReaderImpl : TCoClassCreator<IFileReader, TGUID::FromString("{DF5BDF82-3A93-48CD-A074-AC6953598005}")> {};

}  // namespace Kestro::Core
