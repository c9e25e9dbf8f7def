// The text forms of the enumerations, the enciphered package form checked
// against known answers of its cipher, the key setting, the stream
// password's hash and the export of a package.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Core/CustomActions/Definitions/Kestro.Core.CustomActions.Definitions.Utils.h"
#include "Core/CustomActions/Definitions/PackagesTestSupport.h"
#include "RTL/Kestro.RTL.Exceptions.h"
#include "Platform/Crypto/Kestro.Platform.Crypto.h"
#include "TestSupport.h"

using namespace Kestro::Core;
using namespace KestroPackagesTest;
using KestroTest::MessageOf;

namespace {

// Checks the text tables, the cipher and the password hash on their own, then the package export
// that is built on the last two. Encipher runs a string through PackageCipher by way of two memory
// streams, and Hex turns the result into text that can be compared with fixed answers. The cipher
// key is state shared by the whole process, so a test that sets another one puts the built-in key
// back before it goes on; otherwise later tests would work with the wrong key. The export tests
// write a real file and then load it, or decipher it themselves to look at the XML.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

std::string Encipher(std::string_view plain) {
  TMemoryStream in, out;
  in.WriteBytes(plain);
  // Writing leaves the stream at its end, and the cipher reads from the current position, so
  // without the rewind there would be nothing to encipher.
  in.SetPosition(0);
  PackageCipher::Encipher(in, out);
  return std::string(out.View());
}

}  // namespace

TEST(PackageEnums, EveryWrittenTextReadsBack) {
  // The tables are indexed by the value of the enumeration, so reading text i must give value i.
  // An entry out of order, or one text used twice, makes the loop fail at that index.
  for (size_t i = 0; i < QXUserActionTypeToString.size(); ++i) {
    auto back = QXUserActionStringToType(QXUserActionTypeToString[i]);
    // "PowerShell" is the written form of the runtime-script kind.
    EXPECT_EQ(static_cast<size_t>(back), i);
  }
  for (size_t i = 0; i < QXUserActionBaseTypeToString.size(); ++i)
    EXPECT_EQ(static_cast<size_t>(QXUserActionStringToBaseType(QXUserActionBaseTypeToString[i])), i);
  for (size_t i = 0; i < QXUserActionPropertyTypeToString.size(); ++i)
    EXPECT_EQ(static_cast<size_t>(QXUserPropertyStringToType(QXUserActionPropertyTypeToString[i])), i);
  for (size_t i = 0; i < QXEventParamTypeToString.size(); ++i)
    EXPECT_EQ(static_cast<size_t>(QXUserEventStringToType(QXEventParamTypeToString[i])), i);
}

TEST(PackageEnums, ReadingIgnoresCaseAndRefusesOtherTexts) {
  EXPECT_EQ(QXUserActionStringToType("powershell"), TQXUserActionImplType::atRuntimeScript);
  // Two texts read as this kind, "PowerShell" and "RuntimeScript", but only the first is written.
  // "Power Shell" with a space is neither and raises.
  EXPECT_EQ(QXUserActionStringToType("RuntimeScript"), TQXUserActionImplType::atRuntimeScript);
  EXPECT_EQ(QXUserActionStringToBaseType("standard action"), TQXUserActionBaseType::StandardAction);
  // "Strings" and "string" are two different types, so the whole text has to be compared and not
  // just its beginning.
  EXPECT_EQ(QXUserPropertyStringToType("Strings"), TQXUserActionPropertyType::ptStrings);
  EXPECT_EQ(QXUserPropertyStringToType("string"), TQXUserActionPropertyType::ptString);
  EXPECT_EQ(MessageOf([] { QXUserActionStringToType("Power Shell"); }),
            "Exception: Unknown QXUserActionType : Power Shell");
  EXPECT_EQ(MessageOf([] { QXUserActionStringToBaseType("StandardAction"); }),
            "Exception: Unknown QXUserActionBaseType : StandardAction");
  EXPECT_EQ(MessageOf([] { QXUserPropertyStringToType("float"); }),
            "Exception: Unknown QXUserActionPropertyType : float");
  EXPECT_EQ(MessageOf([] { QXUserEventStringToType("out"); }), "Exception: Unknown QXEventParamType : out");
}

// Known answers computed independently from the cipher's definition: key =
// SHA-1 of the key text, initial vector = the encryption of eight zero
// bytes, CBC over whole blocks, a short tail xored with the encryption of
// the last chaining value.
TEST(PackageCipher, MatchesKnownAnswers) {
  // The text has 29 bytes: three whole blocks of eight and a tail of five. The answer has 58
  // hexadecimal digits, again 29 bytes, since nothing is padded.
  EXPECT_EQ(Hex(Encipher("<qxactionpackage name=\"KAT\"/>")),
            "d13d718afeb46eb904577d1eeb0313d7e52a7e12a8d9a6b0a368c08e46");
  // 8205 bytes are 1025 blocks of eight and a tail of five. The pattern repeats every 251 bytes,
  // which is no multiple of eight, so neighbouring blocks differ and a mistake in the chaining
  // would show.
  std::string long_(8205, '\0');
  for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>(i % 251);
  const std::string cipher = Encipher(long_);
  ASSERT_EQ(cipher.size(), long_.size());
  EXPECT_EQ(Hex(cipher.substr(0, 8)), "941574e7e4ea1251");
  // The last five bytes are the tail, which is enciphered in another way than the whole blocks and
  // so is compared separately. The digest below covers everything in between.
  EXPECT_EQ(Hex(cipher.substr(cipher.size() - 5)), "c9a14bae46");
  EXPECT_EQ(Hex(Kestro::Platform::Sha256Digest(cipher)),
            "53058c1b4de024acb3e2751935707c5334db2396295db5e3ac09d04bee52672a");

  TMemoryStream in, out;
  in.WriteBytes(cipher);
  in.SetPosition(0);
  PackageCipher::Decipher(in, out);
  EXPECT_EQ(out.View(), long_);
}

TEST(PackageCipher, KeyIsASettingWithTheBuiltInDefault) {
  EXPECT_STREQ(PackageCipher::KeySettingName(), "ActionPackageKey");
  const std::string builtIn = Encipher("same text");
  PackageCipher::SetKey("another key");
  const std::string other = Encipher("same text");
  // The built-in key is put back before the comparisons. The last one also shows that the cipher
  // is repeatable: the same text under the same key gives the same bytes.
  PackageCipher::SetKey("");
  EXPECT_NE(other, builtIn);
  EXPECT_EQ(Encipher("same text"), builtIn);
}

TEST(PackagePassword, SaltedHashVerifies) {
  const std::string a = PackagePassword::Hash("pw"), b = PackagePassword::Hash("pw");
  EXPECT_NE(a, b);  // a new salt each time
  EXPECT_EQ(a.find("pw$"), std::string::npos);
  // Matches gets nothing but the password and the stored text, so the salt and the work factor
  // have to be read out of that text. Passwords are compared with regard to case.
  EXPECT_TRUE(PackagePassword::Matches("pw", a));
  EXPECT_FALSE(PackagePassword::Matches("PW", a));
  EXPECT_FALSE(PackagePassword::Matches("", a));
  // Damaged texts and absurd work factors match nothing.
  for (const std::string& bad : {std::string(""), std::string("pw"), a.substr(0, a.size() - 4),
                                 std::string("pbkdf2-sha256$99999999$AAAA$AAAA"), a + "$extra"})
    EXPECT_FALSE(PackagePassword::Matches("pw", bad)) << bad;
}

class ExportTest : public PackagesTest {};

TEST_F(ExportTest, ExportedFileLoadsBackAndHidesTheText) {
  auto package = NewPackage();
  package->SetName("Secret Tools");
  auto action = package->AddAction("Do It");
  action->SetSerializeAs("action.do.it");
  action->SetAutoIncVer(true);
  action->SetActionVersion(4);
  const std::string file = TempPath("export.pkgx");
  ExportActionPackage(package, "", file, false);
  EXPECT_EQ(action->GetActionVersion(), 5);  // an export is a save

  const std::string bytes = ReadFile(file);
  EXPECT_EQ(bytes.find("Secret Tools"), std::string::npos);
  auto loaded = NewPackage();
  std::string error;
  ASSERT_TRUE(loaded->LoadFromFile(file, error)) << error;
  EXPECT_EQ(loaded->GetName(), "Secret Tools");
  // The file holds 5 as well as the object, so the number is raised before the XML is written.
  EXPECT_EQ(loaded->GetAction(0)->GetActionVersion(), 5);
  EXPECT_TRUE(loaded->GetIsEncrypted());
}

TEST_F(ExportTest, PasswordTravelsAsHashAndLoadFromFileIgnoresIt) {
  auto package = NewPackage();
  package->SetName("P");
  const std::string file = TempPath("password.pkgx");
  ExportActionPackage(package, "s3cret", file, true);
  // The file is deciphered by hand because the test needs the raw XML, to see that the hash is in
  // it and the password is not.
  TMemoryStream enciphered, plain;
  enciphered.WriteBytes(ReadFile(file));
  enciphered.SetPosition(0);
  PackageCipher::Decipher(enciphered, plain);
  const std::string xml(plain.View());
  EXPECT_NE(xml.find("PasswordHash=\"pbkdf2-sha256$"), std::string::npos);
  EXPECT_EQ(xml.find("s3cret"), std::string::npos);
  std::string error;
  // LoadFromFile has no password parameter and reads the package in spite of the hash; asking for
  // the password is left to LoadFromStream.
  EXPECT_TRUE(NewPackage()->LoadFromFile(file, error)) << error;
}

TEST_F(ExportTest, ReadOnlyTargetIsRefusedAndKept) {
  // The mode is set to 0644 before writing because a file left read-only by an interrupted run
  // would stop WriteFile. If there is no file yet, that call fails without effect.
  const std::string file = TempPath("readonly.pkgx");
  ::chmod(file.c_str(), 0644);
  WriteFile(file, "old");
  ::chmod(file.c_str(), 0444);
  auto package = NewPackage();
  package->SetName("P");
  EXPECT_EQ(MessageOf([&] { ExportActionPackage(package, "", file, false); }),
            "Exception: Cannot overwrite read only file!");
  EXPECT_EQ(ReadFile(file), "old");
  ::chmod(file.c_str(), 0644);
}

// An enciphered package is deciphered as it is read: an attribute value past
// the limit stops the read, as in a plain package, long before the rest of
// the file is deciphered (the whole plain text is never made).
TEST_F(ExportTest, OverlongTextStopsTheDecipheringWhereTheLimitIsMet) {
  // Bytes in a string (without a memory stream's growth steps, slow in a
  // sanitizer build); counts what is read.
  class TCountingStream : public TStream {
   public:
    int64_t Read(void* buffer, int64_t count) override {
      const size_t n = std::min(static_cast<size_t>(count), Bytes.size() - Position);
      std::memcpy(buffer, Bytes.data() + Position, n);
      Position += n;
      Taken += static_cast<int64_t>(n);
      return static_cast<int64_t>(n);
    }
    int64_t Write(const void* buffer, int64_t count) override {
      // Everything after the position is dropped before the new bytes are appended. That suits
      // writing from front to back, but a write in the middle would cut off the rest.
      Bytes.resize(Position);
      Bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
      Position = Bytes.size();
      return count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                           : origin == TSeekOrigin::soCurrent ? static_cast<int64_t>(Position)
                                                              : static_cast<int64_t>(Bytes.size());
      // Keeping the position between 0 and the size is what Read relies on: it subtracts the
      // position from the size in unsigned arithmetic, which would wrap to a huge count otherwise.
      Position = static_cast<size_t>(std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(Bytes.size())));
      return static_cast<int64_t>(Position);
    }
    std::string Bytes;
    size_t Position = 0;
    int64_t Taken = 0;
  } stream;
  {
    TCountingStream plain;
    // The value has 12,000,000 characters against a limit of 10,000,000, so a reader that stops in
    // time leaves well over a million bytes untaken. The block around it frees the plain text
    // before the load.
    plain.Bytes = "<qxactionpackage name=\"" + std::string(12 * 1000 * 1000, 'a') + "\"/>";
    stream.Bytes.reserve(plain.Bytes.size());
    PackageCipher::Encipher(plain, stream);
  }
  // Enciphering left the position at the end of the written bytes, so the load needs it back at
  // the start.
  stream.SetPosition(0);
  std::string error;
  auto package = NewPackage();
  EXPECT_FALSE(package->LoadFromEncipheredStream("big.pkgx", stream, error));
  EXPECT_NE(error.find("big.pkgx: line 1, position "), std::string::npos) << error;
  EXPECT_NE(error.find("An attribute value is longer than the limit of 10000000 bytes."), std::string::npos)
      << error;
  // The limit and at most one read past it, not the whole file.
  EXPECT_LT(stream.Taken, int64_t{11} * 1000 * 1000);
  EXPECT_EQ(package->GetName(), "");
}

TEST_F(ExportTest, WrongKeyOrCutShortFileGivesAClearError) {
  auto package = NewPackage();
  package->SetName("P");
  package->AddAction("A")->SetSerializeAs("a");
  const std::string file = TempPath("damaged.pkgx");
  ExportActionPackage(package, "", file, false);
  const std::string whole = ReadFile(file);

  PackageCipher::SetKey("not the key");
  std::string error;
  auto other = NewPackage();
  EXPECT_FALSE(other->LoadFromFile(file, error));
  // The key is restored straight after the load and before any check, because the second half of
  // this test needs the right one.
  PackageCipher::SetKey("");
  EXPECT_NE(error.find("damaged.pkgx: The file does not decipher to a package"), std::string::npos) << error;
  EXPECT_EQ(other->GetActionCount(), 0);

  // With the right key, half a file still deciphers to the beginning of the package, except
  // perhaps for a few bytes at the cut. The error therefore comes from the XML reader and names a
  // line, unlike the one for a wrong key.
  WriteFile(file, whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(other->LoadFromFile(file, error));
  EXPECT_NE(error.find("damaged.pkgx: line "), std::string::npos) << error;
  EXPECT_EQ(other->GetActionCount(), 0);
  EXPECT_EQ(other->GetName(), "");

  // A file that is not there raises instead of answering false with an error text.
  EXPECT_THROW(other->LoadFromFile(TempPath("missing.pkgx"), error), Exception);
}
