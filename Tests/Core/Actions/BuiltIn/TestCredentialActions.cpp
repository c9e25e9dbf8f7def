// Credential actions over a store in memory: write, read and delete with
// their messages, the missing-variable and missing-entry failures, an
// unreachable store, validation, and the secret kept out of messages and
// out of the project file in clear.
#include <gtest/gtest.h>

#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredDeleteAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredReadAction.h"
#include "Core/Actions/BuiltIn/Kestro.Core.Actions.WinCredWriteAction.h"
#include "Core/Actions/FlowControl/FlowSupport.h"
#include "Core/Actions/BuiltIn/DirectRun.h"
#include "Core/Actions/Support/ActionsTestSupport.h"
#include "Core/Interfaces/Variables/Kestro.Core.Interfaces.Variables.h"
#include "Platform/Credentials/MemoryCredentialStore.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// Adds a variable of the password type with an empty value. The type is the point: the read action
// warns when a secret goes into a variable that is not a password.
void AddPassword(TTestProject& p, const std::string& name) {
  Root(p)->GetVariableNameSpace()->AddVariable(name, "", TVariableType::btPassword, "", "", false, false, false, "",
                                               "");
}

}  // namespace

TEST(CredentialActions, WriteReadDelete) {
  EnsureFlowEnvironment();
  // The actions under test use this store for as long as the scope lives, so the test can look
  // into scope.Store to see what they left there.
  TScopedMemoryCredentialStore scope;
  TTestProject p;
  AddVariable(p, "App", "build-server");
  AddVariable(p, "User");
  AddPassword(p, "Pwd");
  // Letters of one, two, three and four UTF-8 bytes (p, ä, €, an emoji), so a conversion that
  // loses anything outside ASCII, or outside the first 65536 code points, shows up when the secret
  // is read back. No escape here is followed by a hex digit, which C++ would take into the escape.
  const std::string secret = "p\xC3\xA4ssw\xC3\xB6rd\xE2\x82\xAC\xF0\x9F\x98\x80";

  auto write = AddTo<TWindowsCredentialWriteAction>(Root(p));
  write->Application = "%App%";
  write->UserName = "builder";
  write->Secret = secret;
  write->CredentialType = TWinCredentialType::DomainPassword;
  // The second argument is the result the run must give; the runs that expect an Error message
  // pass false.
  auto ctx = RunDirect(TRef<TQXAction>(write), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Success),
            std::vector<std::string>{"Wrote credentials for [build-server] to credential manager"});
  Kestro::Platform::TCredentialRecord stored;
  // The record written as DomainPassword is found under type number 2. ASSERT is used because the
  // next check reads the record.
  ASSERT_TRUE(scope.Store->Read("build-server", 2, stored));
  // The test sets no persistence on the action, so the value 2 comes from the action itself.
  EXPECT_EQ(stored.Persistence, 2u);  // LocalMachine

  auto read = AddTo<TWindowsCredentialReadAction>(Root(p));
  read->Application = "build-server";
  read->UserNameVariable = "User";
  read->SecretVariable = "Pwd";
  read->CredentialType = TWinCredentialType::DomainPassword;
  ctx = RunDirect(TRef<TQXAction>(read), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Success), std::vector<std::string>{"Credential retrevied : build-server"});
  EXPECT_TRUE(ctx->Messages(TStatusTag::Warning).empty());
  EXPECT_EQ(VariableText(p, "User"), "builder");
  EXPECT_EQ(VariableText(p, "Pwd"), secret);

  // Into a plain text variable: read, with a warning.
  read->SecretVariable = "User";
  // "User" was added as a plain variable, so the same read still succeeds and adds one warning.
  // Only the number of warnings is checked, not their text.
  ctx = RunDirect(TRef<TQXAction>(read), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Warning).size(), 1u);

  auto del = AddTo<TWindowsCredentialDeleteAction>(Root(p));
  del->Application = "build-server";
  del->CredentialType = TWinCredentialType::DomainPassword;
  ctx = RunDirect(TRef<TQXAction>(del), true);
  EXPECT_EQ(ctx->Messages(TStatusTag::Success),
            std::vector<std::string>{"Deleted credentials for [build-server] from credential manager"});
  // The first delete removed the record, so running the same action again must fail.
  ctx = RunDirect(TRef<TQXAction>(del), false);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error), std::vector<std::string>{"Element not found."});

  // Nothing to read: fails and says so.
  read->SecretVariable = "Pwd";
  // With the password variable back in place, the missing record is the one thing left to report;
  // the count over all tags also rules out a stray warning.
  ctx = RunDirect(TRef<TQXAction>(read), false);
  EXPECT_EQ(ctx->AllMessages().size(), 1u);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error), std::vector<std::string>{"No credential found : build-server"});
}

TEST(CredentialActions, FailuresAndMasking) {
  EnsureFlowEnvironment();
  TScopedMemoryCredentialStore scope;
  TTestProject p;
  AddVariable(p, "User");
  auto read = AddTo<TWindowsCredentialReadAction>(Root(p));
  read->Application = "app";
  read->UserNameVariable = "User";
  read->SecretVariable = "S";
  // The store is empty too, yet the undefined variable "S" is the only error, so the variables are
  // checked before the credential is looked up.
  auto ctx = RunDirect(TRef<TQXAction>(read), false);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error), std::vector<std::string>{"Variable not defined : S"});

  auto write = AddTo<TWindowsCredentialWriteAction>(Root(p));
  write->Application = "app";
  write->UserName = "u";
  // At two bytes a character, 1281 characters make 2562 bytes, the first length over the limit of
  // 2560; 1280 would just fit.
  write->Secret = std::string(1281, 'x');
  ctx = RunDirect(TRef<TQXAction>(write), false);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error), std::vector<std::string>{"The secret message has exceeded 2560 bytes."});

  // A store that cannot be reached: a clear failure, never a success.
  scope.Store->Available = false;
  write->Secret = "hunter2";
  ctx = RunDirect(TRef<TQXAction>(write), false);
  ASSERT_EQ(ctx->Messages(TStatusTag::Error).size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the message free.
  EXPECT_EQ(ctx->Messages(TStatusTag::Error)[0].rfind("Credential store not available", 0), 0u);
  // Goes through the messages of every tag, since the secret could leak through a warning or an
  // information line as well as through the error.
  for (const auto& m : ctx->AllMessages()) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;

  // A read from a store that cannot be reached names it.
  AddVariable(p, "S");
  // Now that "S" exists, the same read action passes the variable check that stopped it above and
  // gets as far as the store.
  ctx = RunDirect(TRef<TQXAction>(read), false);
  ASSERT_EQ(ctx->Messages(TStatusTag::Error).size(), 1u);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error)[0].rfind("Credential store not available", 0), 0u);

  // A secret that does not expand: the failure does not quote it.
  write->Secret = "hunter2%Undefined.Thing(";
  // The store is still switched off, but the expansion error is what comes out: the secret is
  // expanded before the store is used.
  ctx = RunDirect(TRef<TQXAction>(write), false);
  ASSERT_EQ(ctx->Messages(TStatusTag::Error).size(), 1u);
  EXPECT_EQ(ctx->Messages(TStatusTag::Error)[0].rfind("Error expanding SecretVariable : ", 0), 0u);
  for (const auto& m : ctx->AllMessages()) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
}

TEST(CredentialActions, ValidationAndStoredForm) {
  EnsureFlowEnvironment();
  // A newly made action has all its required properties empty. The whole list is compared, so the
  // order of the errors counts as well as their "property=message" form.
  EXPECT_EQ(ValidationErrors(MakeObject<TWindowsCredentialWriteAction>()),
            (std::vector<std::string>{"Application=Application is required", "UserName=UserName is required",
                                      "Secret=Secret is required"}));
  EXPECT_EQ(ValidationErrors(MakeObject<TWindowsCredentialReadAction>()),
            (std::vector<std::string>{"Application=Application is required",
                                      "UserNameVariable=UserNameVariable is required",
                                      "SecretVariable=SecretVariable is required"}));
  EXPECT_EQ(ValidationErrors(MakeObject<TWindowsCredentialDeleteAction>()),
            std::vector<std::string>{"Application=Application is required"});

  // The secret is stored only enciphered: "Secret" is never written.
  const TClassInfo& ci = TWindowsCredentialWriteAction::StaticClassInfo();
  auto w = MakeObject<TWindowsCredentialWriteAction>();
  // A plain pointer that owns nothing: w must stay alive while it is used. The cast picks the
  // IQXAction base as the way to IInterface.
  IInterface* obj = static_cast<IQXAction*>(w.Get());
  EXPECT_FALSE(ci.FindProperty("Secret")->IsStored(obj));
  EXPECT_TRUE(ci.FindProperty("SecretToken")->HasAttribute<SerializeEncrypted>());
}
