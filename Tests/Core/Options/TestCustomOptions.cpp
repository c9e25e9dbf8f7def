// Option pages that action-definition packages define: typed values in the
// property store, the newline escape, encrypted values, the modified test,
// and pages that share a section.
#include "Core/Options/Kestro.Core.Options.Custom.h"
#include "Core/Options/Kestro.Core.Options.Custom.Service.h"
#include "Core/Options/OptionsTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.Diagnostics.h"
#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

using namespace Kestro::Core;
using namespace KestroTest;

namespace {

// The stand-in property store with an automation face.
class TDispatchingStore : public TFakePropertyStore, public TDispatchMembersImpl {
 public:
  // None of these tests calls a member by name through this face, so the three members refuse
  // whatever they are asked. ScriptsSeeThePropertyStore needs just the identity of the object
  // behind IDispatch.
  int32_t GetIDOfName(const std::string&) override { return -1; }
  bool InvokeMethodOrGet(int32_t, Variant&, const std::vector<Variant>&) override { return false; }
  bool InvokePropertyPut(int32_t, const Variant&) override { return false; }
};

class CustomOptionsTest : public OptionsTest {
 protected:
  void SetUp() override {
    OptionsTest::SetUp();
    // The factory captures a local copy of the reference and not the fixture itself, so a call to
    // it never reaches through the fixture object.
    Services = MakeObject<TFakeCustomActionServices>();
    auto services = Services;
    TCoreIoCRegister::RegisterType<IQXCustomActionServices>(
        [services] { return TRef<IQXCustomActionServices>(services.Get()); }, true);
    // The factory makes a new store at each call, so two pages that create their store through
    // this class id do not share values.
    TComClassRegistry::Register(CoPropertyStoreImpl::CLSID, "",
                                [] { return TRef<IInterface>(MakeObject<TDispatchingStore>()); });
  }

  // The definition is filed under its lower-cased guid while def->Guid keeps the spelling given,
  // so "{AB12-guid}" is found for a registration as "{ab12-GUID}". The map and the caller hold the
  // same object, so values added after this call still reach the page, provided they are added
  // before it is built.
  TRef<TFakeOptionsDef> AddDef(const std::string& guid, const std::string& title, const std::string& category,
                               TQXOptionsSaveLocation location = TQXOptionsSaveLocation::olUser) {
    auto def = MakeObject<TFakeOptionsDef>();
    def->Guid = guid;
    def->Title = title;
    def->Category = category;
    def->Location = location;
    Services->Defs[LowerCaseAZ(guid)] = def;
    return def;
  }

  static TRef<IPropertyStore> Store(const TRef<IQXOptionsObject>& page) {
    return page.As<IQXCustomOptionsObject>()->GetPropertyStore();
  }

  // The page as a new process would load it.
  TRef<IQXOptionsObject> Reloaded(const std::string& category, const std::string& title) {
    // The shared files are closed before the list is dropped, so that the new pages read what is
    // on disk. Registrations survive the reset, so callers need not register again. A page or
    // store obtained earlier belongs to the old list and must be fetched again.
    TQXOptionsStore::CloseSharedFiles();
    ResetRegisteredOptionsList();
    return OptionsService()->GetOptions(category, title);
  }

  TRef<TFakeCustomActionServices> Services;
};

}  // namespace

TEST_F(CustomOptionsTest, TypedValuesEscapesAndEncryption) {
  auto def = AddDef("{AB12-guid}", "My Package", "Packages");
  // The arguments are name, type code, default as text and, for Secret, the encryption flag. The
  // reads further down show how a code is used: 0 gives a string, 2 an integer, 3 a boolean.
  def->Add("Text", 0, "d");
  def->Add("Secret", 0, "", true);
  def->Add("Count", 2, "5");
  def->Add("Flag", 3, "False");
  def->Add("Ratio", 5, "1.5");
  def->Add("When", 4, "45000.5");
  CustomOptionsService()->RegisterCustomOptions("{ab12-GUID}", "words", nullptr);
  TOptionInfo* info = OptionsDef()->GetItem(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Name, "Packages\\My Package");
  EXPECT_EQ(info->OptionType, ktUser);
  EXPECT_EQ(info->SearchKeyWords, "words");

  TRef<IQXOptionsObject> page = OptionsService()->GetOptions("Packages", "My Package");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->GetOptionKey(), "My Package");
  EXPECT_EQ(page->GetOptionType(), ktUser);
  // The page reports the guid as it was spelled at registration, not as the definition spells it.
  EXPECT_EQ(page.As<IQXCustomOptionsObject>()->GetOptionTypeID(), "{ab12-GUID}");
  TRef<IPropertyStore> store = Store(page);
  EXPECT_EQ(store->Get_Count(), 6);
  EXPECT_FALSE(store->Get_ItemByName("Flag")->Get_AsBoolean());  // absent from the file: its default
  EXPECT_TRUE(page->IsModified());                                 // nothing stored yet

  store->SetValue("Text", Variant("l1\r\nl2"));
  store->SetValue("Secret", Variant("x\r\nyé😀"));
  store->SetValue("Count", Variant(int32_t(42)));
  OptionsList()->SaveOptions(false, false);
  std::string file = ReadBytes(Folders().UserFile());
  EXPECT_NE(file.find("[My Package]\r\nText=l1##_1310_##l2\r\n"), std::string::npos) << file;
  // The newline is escaped first and the result encrypted, so the expected cipher is made from the
  // escaped text. Comparing with a second encryption works because equal text gives equal cipher
  // text here.
  std::string cipher = TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, "x##_1310_##yé😀");
  EXPECT_NE(file.find("Secret=" + cipher + "\r\n"), std::string::npos) << file;
  // Values nobody set are written with their defaults, in the order of definition. The boolean
  // default "False" reaches the file as 0.
  EXPECT_NE(file.find("Count=42\r\nFlag=0\r\nRatio=1.5\r\n"), std::string::npos) << file;
  EXPECT_FALSE(page->IsModified());

  page = Reloaded("Packages", "My Package");
  store = Store(page);
  EXPECT_EQ(store->Get_ItemByName("Text")->Get_AsString(), "l1\r\nl2");
  EXPECT_EQ(store->Get_ItemByName("Secret")->Get_AsString(), "x\r\nyé😀");
  EXPECT_EQ(store->Get_ItemByName("Count")->Get_AsInteger(), 42);
  EXPECT_DOUBLE_EQ(store->Get_ItemByName("When")->Get_AsFloat(), 45000.5);
  EXPECT_FALSE(page->IsModified());
  // The stored value is 1.5, so 2.25 differs from the file and the page counts as modified again.
  store->SetValue("Ratio", Variant(2.25));
  EXPECT_TRUE(page->IsModified());
}

TEST_F(CustomOptionsTest, UnknownTypesAndUnknownDefinitions) {
  auto def = AddDef("{odd}", "Odd", "Packages", TQXOptionsSaveLocation::olMachine);
  def->Add("Plain", 0, "p");
  def->Add("Seven", 7, "x");
  CustomOptionsService()->RegisterCustomOptions("{odd}", "", nullptr);
  // A guid without a definition adds no entry and raises no error, so the count stays at 1.
  CustomOptionsService()->RegisterCustomOptions("{no such definition}", "", nullptr);
  EXPECT_EQ(OptionsDef()->GetCount(), 1);
  TRef<IQXOptionsObject> page = OptionsService()->GetOptions("Packages", "Odd");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->GetOptionType(), ktMachine);
  OptionsList()->SaveOptions(false, false);
  std::string file = ReadBytes(Folders().MachineFile());
  // The blank line directly after Plain closes the section, which proves that no line for Seven
  // was written.
  EXPECT_NE(file.find("[Odd]\r\nPlain=p\r\n\r\n"), std::string::npos) << file;  // type 7 not written
  EXPECT_TRUE(page->IsModified());  // and so never equal to the file

  // A package unloaded after registration: its page stays, empty.
  Services->Defs.clear();
  // The registration outlives the definition, so the page is still found under its category and
  // title. With no definition to list values, its store has none, and there is nothing to differ
  // from the file.
  page = Reloaded("Packages", "Odd");
  ASSERT_TRUE(page);
  EXPECT_EQ(Store(page)->Get_Count(), 0);
  EXPECT_FALSE(page->IsModified());
  EXPECT_NO_THROW(OptionsList()->SaveOptions(false, false));
}

TEST_F(CustomOptionsTest, PagesSharingASectionKeepEachOthersValues) {
  // The title names the section, so both pages write to [Shared], and the category alone tells
  // them apart in GetOptions. A save that replaced the whole section would lose the value of the
  // page saved first.
  auto a = AddDef("{a}", "Shared", "First");
  a->Add("A", 0, "");
  auto b = AddDef("{b}", "Shared", "Second");
  b->Add("B", 2, "0");
  CustomOptionsService()->RegisterCustomOptions("{a}", "", nullptr);
  CustomOptionsService()->RegisterCustomOptions("{b}", "", nullptr);
  Store(OptionsService()->GetOptions("First", "Shared"))->SetValue("A", Variant("alpha"));
  Store(OptionsService()->GetOptions("Second", "Shared"))->SetValue("B", Variant(int32_t(7)));
  OptionsList()->SaveOptions(false, false);

  // One reload serves both checks, since the next line takes the second page from the same new
  // list.
  EXPECT_EQ(Store(Reloaded("First", "Shared"))->Get_ItemByName("A")->Get_AsString(), "alpha");
  EXPECT_EQ(Store(OptionsService()->GetOptions("Second", "Shared"))->Get_ItemByName("B")->Get_AsInteger(), 7);
}

TEST_F(CustomOptionsTest, ScriptsSeeThePropertyStore) {
  auto def = AddDef("{s}", "Scripted", "Packages");
  def->Add("X", 0, "");
  CustomOptionsService()->RegisterCustomOptions("{s}", "", nullptr);
  TRef<IQXOptionsObject> page = OptionsService()->GetOptions("Packages", "Scripted");
  void* dispatch = nullptr;
  // The assertion must pass before Adopt, which takes over the reference that QueryInterface added
  // instead of adding another. The page answers with the face of its store, so a script that gets
  // the page works on the stored values.
  ASSERT_EQ(page->QueryInterface(IID_IDispatch, &dispatch), S_OK);
  auto face = TRef<IDispatch>::Adopt(static_cast<IDispatch*>(dispatch));
  EXPECT_TRUE(SameObject(face, Store(page)));
}

TEST_F(CustomOptionsTest, ImagesAreKeptOnlyAt16By16) {
  auto def = AddDef("{img}", "Img", "Packages");
  // Builds just the first 26 bytes of a bitmap file, with width at offset 18 and height at 22,
  // lowest byte first. A height of -16 becomes F0 FF FF FF; a negative height marks rows stored
  // from the top down and still counts as 16.
  auto bmp = [](int32_t w, int32_t h) {
    std::string d = "BM" + std::string(24, '\0');
    for (int i = 0; i < 4; ++i) {
      d[18 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
      d[22 + i] = static_cast<char>((h >> (8 * i)) & 0xFF);
    }
    return TBitmap{d};
  };
  TBitmap good = bmp(16, -16), bad = bmp(32, 32);
  EXPECT_TRUE(IsBitmap16x16(good));
  EXPECT_FALSE(IsBitmap16x16(bad));
  CustomOptionsService()->RegisterCustomOptions("{img}", "", &good);
  // A second registration of the same guid makes a second entry. The 32 by 32 image is left out,
  // but the entry itself stays.
  CustomOptionsService()->RegisterCustomOptions("{img}", "", &bad);
  ASSERT_TRUE(OptionsDef()->GetItem(0)->Bitmap);
  EXPECT_FALSE(OptionsDef()->GetItem(1)->Bitmap);
}

namespace {
class TRecordingLogger : public TNullLogger {
 public:
  // The text is copied into a string of its own, because a view may not outlive the call.
  void Warn(std::string_view text) override { Warnings.emplace_back(text); }
  std::vector<std::string> Warnings;
};
}  // namespace

TEST_F(CustomOptionsTest, ADamagedEncipheredValueReadsAsEmptyAndTheRestLoads) {
  auto def = AddDef("{CD34-guid}", "Damaged", "Packages");
  def->Add("Secret", 0, "", true);
  def->Add("Text", 0, "d");
  WriteFile(Folders().UserFile(), "[Damaged]\r\nSecret=%%% not base64 %%%\r\nText=kept\r\n");
  CustomOptionsService()->RegisterCustomOptions("{cd34-guid}", "", nullptr);
  auto logger = MakeObject<TRecordingLogger>();
  // The logger must be in place before GetOptions, which builds the page and reads the file.
  TDiagnostics::SetLog(TRef<ILogger>(logger.Get()));
  TRef<IQXOptionsObject> page;
  EXPECT_NO_THROW(page = OptionsService()->GetOptions("Packages", "Damaged"));
  // The log is reset ahead of the assertions, because a failed ASSERT leaves the test at once and
  // would leave the recorder installed.
  TDiagnostics::SetLog(nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(Store(page)->Get_ItemByName("Secret")->Get_AsString(), "");
  EXPECT_EQ(Store(page)->Get_ItemByName("Text")->Get_AsString(), "kept");
  // One damaged value gives exactly one warning, which names both the value and its section.
  ASSERT_EQ(logger->Warnings.size(), 1u);
  EXPECT_NE(logger->Warnings[0].find("\"Secret\""), std::string::npos) << logger->Warnings[0];
  EXPECT_NE(logger->Warnings[0].find("\"Damaged\""), std::string::npos) << logger->Warnings[0];
}
