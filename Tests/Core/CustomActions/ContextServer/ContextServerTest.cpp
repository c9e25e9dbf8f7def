// The custom-action contract's identities and the in-process context server:
// string lists, typed property stores, contexts and mailboxes, made by class
// ID and called directly and by name.
#include <gtest/gtest.h>

#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.EnvironmentBlock.h"

using namespace Kestro::Core;

namespace {

// Registers the server's classes before each test that creates objects by class ID. The identity
// test below uses plain TEST because it only reads constants.
class ContextServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ContextServer::RegisterTypes(); }
};

}  // namespace

// Pins each interface, library and class ID to a literal. Callers find these objects by ID, so a
// changed value would break them even though this code still compiled.
TEST(CustomContract, IdentitiesAreTheContractsGUIDs) {
  struct Case {
    TGUID Actual;
    const char* Expected;
  } cases[] = {
      {IActionInfo::IID, "{1A0CF56B-1E22-4D24-AF59-583C0AA8E369}"},
      {IActionInfoPrivate::IID, "{9C33202C-393B-424E-815B-51AC7667F196}"},
      {IStringsObject::IID, "{744A67B8-42FD-4D8D-B251-078EA288810A}"},
      {IProperty::IID, "{A8C6129E-923C-4B8D-B9D2-4901C2C86FD4}"},
      {IPropertyStore::IID, "{AEF39A7D-3246-4B4B-8C79-7382B24E2067}"},
      {IPropertyStoreBuilder::IID, "{28D87A40-BA0F-4342-8407-46DF7B48D45D}"},
      {ICustomAction::IID, "{EF147EEB-EB08-43E3-8985-1FF14E06525D}"},
      {ICustomActionValidateContext::IID, "{7FD264E4-34B3-4B67-B7F5-490124E8B9C3}"},
      {ICustomActionContextBuilder::IID, "{1AEEDDD3-EDA7-4229-B674-1F77C9A8C475}"},
      {ICustomActionMessage::IID, "{ACAE455D-07E0-49DF-A40C-DDFB54F36366}"},
      {ICustomEnvironmentBlock::IID, "{00B49375-B2DA-40C2-9CFA-391A88449EA0}"},
      {ICustomEnvironmentBlockPrivate::IID, "{825427C2-B08A-49F9-BA16-F968FD69293D}"},
      {IActionMailboxOpener::IID, "{DEB8D615-EC8C-41AE-8D72-2486C6350EAA}"},
      {IFileReader::IID, "{C4B1887E-8304-4489-82C1-1E326F13D665}"},
      {LIBID_QX80CustomActionInterfaces, "{76A3DA18-2A93-40FE-8A6E-41F7E1665EC9}"},
      {LIBID_QX80ActionCtx, "{B04AB567-EAF8-4B12-9D40-B8FAD6A0DACA}"},
      {CoPropertyStoreImpl::CLSID, "{1829B7FE-CA4D-441C-9F52-BA60B59F138D}"},
      {CoStringsImpl::CLSID, "{498847E7-2A06-401A-BB1B-AD7A15C4C65C}"},
      {CoCustomActionExecuteContext::CLSID, "{54A2BA0F-9716-4E52-BDDB-A4B81146746A}"},
      {CoEnvironmentBlock::CLSID, "{062237B1-8894-45B6-BB86-76400008AF42}"},
  };
  // Compares text, so the braces and upper-case digits written by ToString are part of the
  // expectation.
  for (const Case& c : cases) EXPECT_EQ(c.Actual.ToString(), c.Expected);
}

TEST_F(ContextServerTest, PropertyStoreHoldsTypedValues) {
  TRef<IPropertyStore> store = CoPropertyStoreImpl::Create();
  // The builder is a second interface of the same object: properties added through it show up in
  // store, and Clear() further down empties store as well.
  auto builder = store.As<IPropertyStoreBuilder>();
  ASSERT_TRUE(builder);
  builder->AddProperty("Text", 0, Variant("hello"));
  builder->AddProperty("Count", 2, Variant(""));
  builder->AddProperty("Flag", 3, Variant("True"));
  TRef<IProperty> ratio = builder->AddProperty("Ratio", 5, Variant("1.5"));
  ratio->Set_Category("Numbers");
  // The category is read back through the implementation class, so this cast ties the test to
  // TPropertyImpl.
  EXPECT_EQ(dynamic_cast<TPropertyImpl*>(ratio.Get())->Category(), "Numbers");

  EXPECT_EQ(store->Get_Count(), 4);
  // Names are matched without regard to case, and positions follow the order of adding. A missing
  // name gives -1 here and a null reference from Get_ItemByName, but SetValue throws for it.
  EXPECT_EQ(store->IndexOf("count"), 1);
  EXPECT_EQ(store->IndexOf("Missing"), -1);
  EXPECT_FALSE(store->Get_ItemByName("Missing"));
  EXPECT_EQ(store->Get_Item(1)->Get_AsInteger(), 0);
  EXPECT_TRUE(store->Get_ItemByName("FLAG")->Get_AsBoolean());
  EXPECT_DOUBLE_EQ(store->Get_Item(3)->Get_AsFloat(), 1.5);

  store->SetValue("Count", Variant("42"));
  EXPECT_EQ(store->Get_Item(1)->Get_AsInteger(), 42);
  // The value was set as text and reads back both as a number and as text.
  EXPECT_EQ(store->Get_Item(1)->Get_AsString(), "42");
  // The property keeps its integer type, so text that is no number is refused instead of changing
  // the type.
  EXPECT_THROW(store->SetValue("Count", Variant("many")), EVariantError);
  EXPECT_THROW(store->SetValue("Missing", Variant(1)), Exception);
  // Four properties occupy indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(store->Get_Item(4), ERangeError);
  // Differs from "Text" only in case and therefore counts as a duplicate.
  EXPECT_THROW(builder->AddProperty("text", 0, Variant("")), EArgumentException);

  builder->Clear();
  EXPECT_EQ(store->Get_Count(), 0);
}

TEST_F(ContextServerTest, PropertyStoreAnswersByName) {
  TRef<IPropertyStore> store = CoPropertyStoreImpl::Create();
  store.As<IPropertyStoreBuilder>()->AddProperty("Target", 0, Variant("a"));
  TRef<IDispatch> disp = DispatchOf(TRef<IInterface>(store.Get()));
  ASSERT_TRUE(disp);
  EXPECT_EQ(Automation::Get(disp, "Count").ToInteger(), 1);
  // A stored property answers by its own name just like the built-in member Count, so scripts can
  // read it without going through ItemByName.
  EXPECT_EQ(Automation::Get(disp, "Target").ToString(), "a");
  Automation::Put(disp, "target", Variant("b"));
  EXPECT_EQ(store->Get_Item(0)->Get_AsString(), "b");
  Automation::Call(disp, "SetValue", {Variant("Target"), Variant("c")});
  // The call returns an interface inside a variant; it needs its own dispatch before its members
  // can be reached by name.
  TRef<IDispatch> item = DispatchOf(Automation::Call(disp, "ItemByName", {Variant("Target")}).ToInterface());
  EXPECT_EQ(Automation::Get(item, "AsString").ToString(), "c");
  // By name, a missing property comes back as a null variant and not as an exception.
  EXPECT_TRUE(Automation::Call(disp, "ItemByName", {Variant("None")}).IsNull());
  // Written out instead of EXPECT_THROW because both the error code and the message are checked.
  // FAIL() is reached only if the call with one argument too few goes through.
  try {
    Automation::Call(disp, "SetValue", {Variant("Target")});
    FAIL() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(e.Message(), "SetValue expects 2 arguments");
  }
}

TEST_F(ContextServerTest, StringListsByTextAndByName) {
  TRef<IStringsObject> list = CoStringsImpl::Create();
  // A plain pointer to the implementation; list owns the object and must outlive it.
  auto* strings = dynamic_cast<TStringsObjectImpl*>(list.Get());
  // Mixes both line endings and leaves the last line open. Reading the text back gives CRLF after
  // each line, the last one included.
  strings->Set_Text("A=1\r\nb=2\nC");
  EXPECT_EQ(strings->Get_Count(), 3);
  // The key is stored as "b" but found as "B".
  EXPECT_EQ(strings->Get_Values("B"), "2");
  EXPECT_EQ(strings->Get_Names(0), "A");
  EXPECT_EQ(strings->Get_Text(), "A=1\r\nb=2\r\nC\r\n");
  EXPECT_THROW(strings->Get_Item(3), ERangeError);
  TRef<IDispatch> disp = DispatchOf(TRef<IInterface>(list.Get()));
  // Add returns the index of the new entry: three lines were there, so D gets 3.
  EXPECT_EQ(Automation::Call(disp, "Add", {Variant("D")}).ToInteger(), 3);
  EXPECT_EQ(Automation::Call(disp, "Item", {Variant(3)}).ToString(), "D");
  EXPECT_TRUE(CoIteratorItemsImpl::Create());
}

TEST_F(ContextServerTest, ContextsCarryWhatInitialiseGaveThem) {
  TRef<ICustomActionValidateContext> context = CoCustomActionValidateContext::Create();
  auto builder = context.As<ICustomActionContextBuilder>();
  ASSERT_TRUE(builder);
  TRef<IPropertyStore> store = CoPropertyStoreImpl::Create();
  builder->Initialise(nullptr, store, nullptr, nullptr, nullptr);
  EXPECT_EQ(context->Get_Properties(), store);
  context->AddError("Folder", "missing");
  EXPECT_EQ(context->Get_ErrorCount(), 1);
  // An error is stored as one name=value string, not as two separate parts.
  EXPECT_EQ(context->Get_Error(0), "Folder=missing");
  // A second Initialise replaces the earlier values: passing null drops the property store instead
  // of keeping the old one.
  builder->Initialise(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(context->Get_Properties());
  // The other three context kinds must offer the builder interface too, since it is how a context
  // gets its content.
  for (TRef<IInterface> other : {TRef<IInterface>(CoCustomActionExecuteContext::Create()),
                                 TRef<IInterface>(CoCustomActionDesignTimeContext::Create()),
                                 TRef<IInterface>(CoCustomActionMailboxContext::Create())})
    EXPECT_TRUE(other.As<ICustomActionContextBuilder>());
}

namespace {
// Keeps only the name of each message, in order of arrival, which is enough to tell who received
// what.
class TRecordingOpener : public TInterfacedObject, public IActionMailboxOpener {
 public:
  void OnMailReceived(const TRef<ICustomActionMessage>& message) override { Received.push_back(message->Get_Name()); }
  std::vector<std::string> Received;
};
}  // namespace

TEST_F(ContextServerTest, MailboxesDeliverToEverySubscriber) {
  TRef<ICustomActionMailbox> first = CoCustomActionMailbox::Create(), second = CoCustomActionMailbox::Create();
  auto firstOpener = MakeObject<TRecordingOpener>(), secondOpener = MakeObject<TRecordingOpener>();
  // Each mailbox passes its mail to its opener, so the openers are set before anything is sent.
  first.As<IActionMailboxPrivate>()->SetOpener(firstOpener);
  second.As<IActionMailboxPrivate>()->SetOpener(secondOpener);
  first->Subscribe(first);
  first->Subscribe(second);
  // The sending mailbox is subscribed as well and gets its own message, so both openers record
  // Build.
  first->SendToAll(MakeObject<TQXCustomActionMessageImpl>("Build"), nullptr);
  EXPECT_EQ(firstOpener->Received, std::vector<std::string>({"Build"}));
  EXPECT_EQ(secondOpener->Received, std::vector<std::string>({"Build"}));
  // The subscription was made through first but is ended through second, before the test drops its
  // reference to that mailbox.
  second->Unsubscribe(second);
  second = nullptr;
  first->SendToAll(MakeObject<TQXCustomActionMessageImpl>("Deploy"), nullptr);
  // Only first is still subscribed, so Deploy reaches its opener while the other one stays at a
  // single message.
  EXPECT_EQ(firstOpener->Received, std::vector<std::string>({"Build", "Deploy"}));
  EXPECT_EQ(secondOpener->Received.size(), 1u);
  first->Unsubscribe(first);
}
