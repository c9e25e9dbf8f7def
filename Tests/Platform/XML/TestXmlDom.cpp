// The XML document layer: building, writing, loading, safety of the parser,
// XPath, tree edits and XSL transformations.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RTL/Kestro.RTL.Unicode.h"
#include "Platform/XML/Kestro.Platform.XML.h"

using namespace Kestro::Platform;

namespace {

// Binary mode keeps CR LF pairs and UTF-16 bytes as they are on disk. A file that cannot be opened
// yields an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncation lets one path be reused for several contents. The length comes from the string, so
// NUL bytes are written too, and the stream closes on return, before a test loads the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// googletest builds a new fixture object for each test, so every test has its own folder.
// SaveAndLoadFiles depends on that when it counts the folder's entries.
class XmlTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/kestro-xml-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  // An empty name gives the folder itself with a trailing slash, which is how
  // ImportsAndLocalDocumentsAreRead names the folder it allows.
  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  std::string FDir;
};

// Uses EXPECT because ASSERT needs a function returning void. A text that does not load therefore
// marks the test as failed but still hands back the document, and the caller goes on.
TXmlDocument Parse(std::string_view text) {
  TXmlDocument doc = TXmlDocument::Create();
  EXPECT_TRUE(doc.LoadXML(text)) << doc.ParseError().Reason;
  return doc;
}

}  // namespace

// A document built node by node is written as the engine's files expect:
// declaration first, attributes in order, text taken literally (so escaped
// text is escaped once more), CDATA raw, CR LF after each top-level node.
TEST(XmlDom, BuildsAndWritesDocument) {
  TXmlDocument doc = TXmlDocument::Create();
  // The declaration is an ordinary processing instruction named "xml". Its encoding value later
  // selects the byte format in SaveToBytes.
  doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-16\""));
  TXmlNode root = doc.AppendChild(doc.CreateElement("KSXML"));
  TXmlNode obj = root.AppendChild(doc.CreateElement("Object"));
  obj.SetAttribute("Class", "TFoo");
  // The value holds an ampersand and double quotes, the characters that would break a
  // double-quoted attribute; they are written as &amp; and &quot;.
  obj.SetAttribute("XMLID", "{A&B \"1\"}");
  TXmlNode p1 = obj.AppendChild(doc.CreateElement("Property"));
  p1.AppendChild(doc.CreateTextNode("a &lt; b & c > d"));
  TXmlNode p2 = obj.AppendChild(doc.CreateElement("Property"));
  // "]]>" would end a CDATA section early, so the writer splits it: the first section ends after
  // "x]]" and a second one starts with ">".
  p2.AppendChild(doc.CreateCDATASection("x]]>y <é😀>"));
  obj.AppendChild(doc.CreateComment(" note "));

  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
      "<KSXML><Object Class=\"TFoo\" XMLID=\"{A&amp;B &quot;1&quot;}\">"
      "<Property>a &amp;lt; b &amp; c &gt; d</Property>"
      "<Property><![CDATA[x]]]]><![CDATA[>y <é😀>]]></Property>"
      "<!-- note --></Object></KSXML>\r\n";
  EXPECT_EQ(doc.Xml(), expected);
  EXPECT_EQ(doc.DeclaredEncoding(), "UTF-16");

  // Saved bytes follow the declaration: UTF-16LE with a byte-order mark.
  std::string bytes = doc.SaveToBytes();
  ASSERT_GE(bytes.size(), 4u);
  // The length 4 is given because the expected prefix contains a NUL: the mark FF FE, then "<" as
  // 3C 00.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE<\0", 4));
  // Two bytes for the mark plus two for each UTF-16 code unit. The emoji counts as two units, so
  // the number of characters would give too small a size.
  EXPECT_EQ(bytes.size(), 2 + 2 * Kestro::Core::Utf16Length(expected));

  // Read back: same values, declaration kept as the first node.
  TXmlDocument again = TXmlDocument::Create();
  ASSERT_TRUE(again.LoadBytes(bytes)) << again.ParseError().Reason;
  EXPECT_EQ(again.Xml(), expected);
  TXmlNode first = again.FirstChild();
  EXPECT_EQ(first.NodeType(), TXmlNodeType::ProcessingInstruction);
  EXPECT_EQ(first.NodeName(), "xml");
  TXmlNode obj2 = again.DocumentElement().FirstChild();
  EXPECT_EQ(obj2.GetAttribute("XMLID"), "{A&B \"1\"}");
  auto props = obj2.ChildNodes();
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].FirstChild().NodeValue(), "a &lt; b & c > d");
  EXPECT_EQ(props[1].FirstChild().NodeType(), TXmlNodeType::CDataSection);
  // Text is taken from the Property element, not from one section, so the split at "]]>" cannot be
  // seen in the value.
  EXPECT_EQ(props[1].Text(), "x]]>y <é😀>");
  EXPECT_EQ(props[2].NodeType(), TXmlNodeType::Comment);
}

// Each row pairs a declaration with the first bytes expected from a save; a null declaration means
// that none is added. The single-quoted, lower-case 'utf-16' row shows that neither the quote
// style nor the case matters.
TEST(XmlDom, EncodingFollowsDeclaration) {
  struct Case {
    const char* decl;
    std::string prefix;
  } cases[] = {
      {nullptr, "<r>"},
      {"version=\"1.0\" encoding=\"UTF-8\"", "<?xml"},
      {"version=\"1.0\" encoding='utf-16'", std::string("\xFF\xFE<\0", 4)},
      {"version=\"1.0\" encoding=\"windows-1252\"", "<?xml"},
  };
  for (const auto& c : cases) {
    TXmlDocument doc = TXmlDocument::Create();
    if (c.decl) doc.AppendChild(doc.CreateProcessingInstruction("xml", c.decl));
    // Both characters exist in windows-1252 as well as in the Unicode encodings, so one text can
    // make the round trip in every row.
    doc.AppendChild(doc.CreateElement("r")).SetText("é€");
    std::string bytes = doc.SaveToBytes();
    // The message substitutes "none" because a null char pointer must not be streamed.
    EXPECT_EQ(bytes.substr(0, c.prefix.size()), c.prefix) << (c.decl ? c.decl : "none");
    TXmlDocument back = TXmlDocument::Create();
    ASSERT_TRUE(back.LoadBytes(bytes)) << back.ParseError().Reason;
    EXPECT_EQ(back.DocumentElement().Text(), "é€");
  }
  TXmlDocument doc = TXmlDocument::Create();
  doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"windows-1252\""));
  doc.AppendChild(doc.CreateElement("r")).SetText("é");
  // The prefix "<?xml" would look the same in UTF-8, so this checks the body: é must be the single
  // byte E9, not C3 A9.
  EXPECT_NE(doc.SaveToBytes().find("<r>\xE9</r>"), std::string::npos);
}

TEST(XmlDom, TextIsNeverReadForEntities) {
  TXmlDocument doc = TXmlDocument::Create();
  TXmlNode r = doc.AppendChild(doc.CreateElement("r"));
  r.SetText("&amp;&lt;&#65;");
  EXPECT_EQ(r.Text(), "&amp;&lt;&#65;");
  r.SetAttribute("a", "&amp;");
  EXPECT_EQ(r.GetAttribute("a"), "&amp;");
  // Changing the text node's value directly follows the same rule as SetText: the string is stored
  // as given, and escaping happens only when it is written.
  r.FirstChild().SetNodeValue("&gt;");
  EXPECT_EQ(r.Text(), "&gt;");
  EXPECT_EQ(r.Xml(), "<r a=\"&amp;amp;\">&amp;gt;</r>");
  // Tabs and line breaks in attributes and text survive a round trip;
  // whitespace-only text (indentation) is written as it is.
  r.SetAttribute("b", "1\t2\r\n3");
  r.SetText("x\r\ny\rz");
  r.AppendChild(doc.CreateTextNode("\r\n  "));
  // A parser turns raw tabs and line breaks in attributes into spaces, so all three are written as
  // references there. In text only the CR needs one, since a raw CR or CR LF is read as LF. The
  // blank-only node is left raw.
  EXPECT_EQ(r.Xml(), "<r a=\"&amp;amp;\" b=\"1&#9;2&#13;&#10;3\">x&#13;\ny&#13;z\r\n  </r>");
  TXmlDocument back = TXmlDocument::Create();
  back.SetPreserveWhiteSpace(true);
  ASSERT_TRUE(back.LoadXML(doc.Xml()));
  EXPECT_EQ(back.DocumentElement().GetAttribute("b"), "1\t2\r\n3");
  // (Read back, the two text nodes are one; the raw CR LF reads as LF.)
  EXPECT_EQ(back.DocumentElement().FirstChild().NodeValue(), "x\r\ny\rz\n  ");
}

TEST(XmlDom, WhiteSpaceOnlyTextIsDroppedUnlessPreserved) {
  const char* text = "<a>\r\n  <b> x </b>\n  <c xml:space=\"preserve\"> </c>\n  <d>  </d><![CDATA[ ]]></a>";
  TXmlDocument doc = Parse(text);
  TXmlNode a = doc.DocumentElement();
  auto kids = a.ChildNodes();
  // The four are b, c, d and the CDATA section; the three runs of indentation between them are
  // gone.
  ASSERT_EQ(kids.size(), 4u);
  EXPECT_EQ(kids[0].Text(), " x ");
  // xml:space="preserve" on c protects its single blank, whereas d, without it, loses its only
  // child and ends up empty.
  EXPECT_EQ(kids[1].Text(), " ");
  EXPECT_FALSE(kids[2].HasChildNodes());
  // A CDATA section is kept even when it holds nothing but a blank, because dropping applies to
  // text nodes.
  EXPECT_EQ(kids[3].NodeType(), TXmlNodeType::CDataSection);

  TXmlDocument kept = TXmlDocument::Create();
  kept.SetPreserveWhiteSpace(true);
  ASSERT_TRUE(kept.LoadXML(text));
  // With blanks preserved, the three indentation texts come back: text, b, text, c, text, d, CDATA
  // makes seven.
  EXPECT_EQ(kept.DocumentElement().ChildCount(), 7u);
}

// Drops white-space-only text below `node` (a document or an element) as a
// load does (xml:space
// "preserve" keeps it, "default" drops it again).
void StripBlanks(TXmlNode node, bool preserve) {
  // Children are removed while the loop runs, so it depends on ChildNodes giving a list that is
  // not altered by those removals.
  for (const TXmlNode& child : node.ChildNodes()) {
    // CDATA sections have their own node type and so do not match here, even when blank.
    if (child.NodeType() == TXmlNodeType::Text && !preserve &&
        child.NodeValue().find_first_not_of(" \t\r\n") == std::string::npos) {
      node.RemoveChild(child);
    } else if (child.NodeType() == TXmlNodeType::Element) {
      std::string space;
      for (const TXmlAttribute& a : child.Attributes())
        if (a.Name == "xml:space") space = a.Value;
      // An unknown value such as 'bad', or no attribute at all, passes on the setting inherited
      // from the parent.
      StripBlanks(child, space == "preserve" ? true : space == "default" ? false : preserve);
    }
  }
}

// However the parser is asked to treat blanks, a load gives the document
// with exactly its white-space-only text dropped: text around comments,
// processing instructions, CDATA sections and references, carriage returns
// with and without line feeds, long runs of blanks, characters outside
// ASCII, nested xml:space.
TEST(XmlDom, LoadsDropExactlyTheWhiteSpaceOnlyText) {
  const std::string blanks(350, ' ');
  // Blankness is judged on values after references are resolved: "  &#32;  " is all blanks and
  // goes, while "  &amp;  " contains an ampersand and stays.
  const std::string cases[] = {
      "<a>\r\n  <b>x</b>\r\n  <c>  </c>\r\n</a>",
      "<a>   \rabc</a>",
      "<a>  \r  <b/>  \r\n  x\r\n</a>",
      "<a>" + blanks + "x</a>",
      "<a>é" + blanks + "\r\n" + blanks + "<b/>é" + blanks + "\r\nx</a>",
      "<a><!--c-->  <b/>  <?p d?>  x  <![CDATA[ ]]>  <c/></a>",
      "<a>x<b/>  <c/>  </a>",
      "<a>  &amp;  <b/>  &#32;  <c/>&#13;\n  </a>",
      "<a xml:space=\"preserve\">  <b xml:space=\"default\">  <c>  </c></b>  <d> </d></a>",
      "<a xml:space='bad'>  <b>  </b></a>",
      "<a>\n\t<b>  é  </b>\n\t<c>é</c>  \r\n</a>",
  };
  for (const std::string& text : cases) {
    TXmlDocument expected = TXmlDocument::Create();
    // The reference result is made without the loader's own dropping: load with everything kept,
    // then strip with the plain tree walk in StripBlanks.
    expected.SetPreserveWhiteSpace(true);
    ASSERT_TRUE(expected.LoadXML(text)) << expected.ParseError().Reason;
    StripBlanks(expected, false);
    TXmlDocument loaded = Parse(text);
    EXPECT_EQ(loaded.Xml(), expected.Xml()) << text;
    // The same through UTF-16, decoded by this layer.
    TXmlDocument wide = TXmlDocument::Create();
    // Takes the second decoding path: a little-endian mark followed by the same text as UTF-16
    // must give an identical document.
    ASSERT_TRUE(wide.LoadBytes("\xFF\xFE" + Kestro::Core::Utf8ToUtf16LEBytes(text))) << text;
    EXPECT_EQ(wide.Xml(), expected.Xml()) << text;
  }
}

TEST(XmlDom, ParseErrorGivesReasonLineColumnAndSource) {
  TXmlDocument doc = TXmlDocument::Create();
  // Gives the document some content first, so that the check for an empty document after the
  // failed load proves something.
  doc.AppendChild(doc.CreateElement("old"));
  EXPECT_FALSE(doc.LoadXML("<a>\n  <b>é😀</c>\n</a>"));
  const TXmlParseError& e = doc.ParseError();
  EXPECT_NE(e.ErrorCode, 0);
  EXPECT_NE(e.Reason.find("mismatch"), std::string::npos) << e.Reason;
  // The reason must be a single line, without a trailing line break.
  EXPECT_EQ(e.Reason.find('\n'), std::string::npos);
  EXPECT_EQ(e.Line, 2);
  EXPECT_EQ(e.SrcText, "  <b>é😀</c>");
  // The column (just after the bad end tag) counts UTF-16 code units:
  // "  <b>é😀</c>" is 12 units.
  EXPECT_EQ(e.LinePos, 13);
  // A failed load leaves the document empty.
  EXPECT_FALSE(doc.DocumentElement());

  // A successful load on the same document resets the error left by the failed one: code zero and
  // an empty reason.
  EXPECT_TRUE(doc.LoadXML("<ok/>"));
  EXPECT_EQ(doc.ParseError().ErrorCode, 0);
  EXPECT_EQ(doc.ParseError().Reason, "");
}

// UTF-16 little-endian with a mark is decoded by this layer, big-endian by
// the parser: both give the same document, and the same error with the same
// reason, line, column and source line. Text the parser would read
// differently (an unpaired surrogate, a control character) is left to the
// parser.
TEST(XmlDom, Utf16IsReadAlikeWhoeverDecodesIt) {
  const std::string cases[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<r a=\"é\">\r\n  <b>x😀€</b>\r\n  <c><![CDATA[ y ]]></c>\r\n</r>",
      "<r>\n  <b>é😀</c>\n</r>",
      "<?xml version='1.0' encoding='utf16'?><r>\n\n<b>é</b><b></r>",
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
      std::string("<r>a\x01b</r>"),
      "<r>\xED\xA0\x80</r>",  // an unpaired surrogate
      std::string("<r>a\0b</r>", 9),
      "<r>" + std::string(3, 'x') + "\xEF\xBB\xBF</r>",
  };
  // Turns UTF-8 test text into UTF-16 bytes with a mark. It builds little-endian units first and
  // swaps each pair for big-endian, so both inputs hold exactly the same units.
  auto wide = [](const std::string& text, bool bigEndian) {
    std::string units;
    for (size_t i = 0; i < text.size();) {
      // A lone surrogate is not valid UTF-8, so it is not passed to the converter; the three bytes
      // that stand for it in the test text are replaced by the unit itself, low byte first.
      if (text.compare(i, 3, "\xED\xA0\x80") == 0) {  // written as the lone unit D800
        units += std::string("\x00\xD8", 2);
        i += 3;
        continue;
      }
      // Moves past continuation bytes (those of the form 10xxxxxx) so that whole characters are
      // converted. For the emoji, F0 9F 98 80, end stops at i + 4.
      size_t end = i + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      units += Kestro::Core::Utf8ToUtf16LEBytes(text.substr(i, end - i));
      i = end;
    }
    if (bigEndian)
      for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
    return (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + units;
  };
  for (const std::string& text : cases) {
    TXmlDocument le = TXmlDocument::Create(), be = TXmlDocument::Create();
    const bool leOk = le.LoadBytes(wide(text, false));
    const bool beOk = be.LoadBytes(wide(text, true));
    // Success itself is not required, since some rows are malformed; what matters is that both
    // byte orders agree. ASSERT stops here on a mismatch, as the later comparisons would add
    // nothing.
    ASSERT_EQ(leOk, beOk) << text << ": " << le.ParseError().Reason << " / " << be.ParseError().Reason;
    EXPECT_EQ(le.Xml(), be.Xml()) << text;
    const TXmlParseError &a = le.ParseError(), &b = be.ParseError();
    EXPECT_EQ(a.ErrorCode, b.ErrorCode) << text;
    EXPECT_EQ(a.Reason, b.Reason) << text;
    EXPECT_EQ(a.Line, b.Line) << text;
    EXPECT_EQ(a.LinePos, b.LinePos) << text;
    EXPECT_EQ(a.SrcText, b.SrcText) << text;
  }
  // A second mark after the first, also alike.
  TXmlDocument le = TXmlDocument::Create(), be = TXmlDocument::Create();
  // This compares the two outcomes without saying whether a second mark is accepted or refused.
  EXPECT_EQ(le.LoadBytes(wide("\xEF\xBB\xBF<r/>", false)), be.LoadBytes(wide("\xEF\xBB\xBF<r/>", true)));
  EXPECT_EQ(le.ParseError().Reason, be.ParseError().Reason);
}

TEST(XmlDom, HostileDocumentsAreRefused) {
  // Each entity from lol2 on repeats the one before it ten times, so lol9 stands for 100,000,000
  // copies of "lol", about 300 MB from under a kilobyte of input.
  const char* billionLaughs =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE lolz [\n"
      " <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
      "]>\n"
      "<lolz>&lol9;</lolz>";
  const char* externalEntity =
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
  const char* externalDtd = "<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/evil.dtd\"><a/>";
  for (const char* text : {billionLaughs, externalEntity, externalDtd}) {
    TXmlDocument doc = TXmlDocument::Create();
    EXPECT_FALSE(doc.LoadXML(text));
    // The same reason for all three shows that the DTD itself is what gets refused, not the size
    // of the expansion or a file or address that could not be read.
    EXPECT_EQ(doc.ParseError().Reason, "DTD is prohibited.");
    EXPECT_GE(doc.ParseError().Line, 1);
  }
  // Without a DTD an entity reference cannot be resolved at all.
  TXmlDocument doc = TXmlDocument::Create();
  EXPECT_FALSE(doc.LoadXML("<a>&x;</a>"));
  EXPECT_NE(doc.ParseError().Reason.find("x"), std::string::npos);
}

TEST_F(XmlTempDir, HostileFileDoesNotReadOtherFiles) {
  // The file lies beside the document that names it, so a parser that did resolve the relative
  // name would find it.
  WriteFile(Path("secret.txt"), "TOPSECRET");
  WriteFile(Path("evil.xml"), "<!DOCTYPE a [<!ENTITY x SYSTEM \"secret.txt\">]><a>&x;</a>");
  TXmlDocument doc = TXmlDocument::Create();
  EXPECT_FALSE(doc.Load(Path("evil.xml")));
  EXPECT_EQ(doc.Xml().find("TOPSECRET"), std::string::npos);
  // For a load from a file the error also carries the path, even though the load failed.
  EXPECT_EQ(doc.ParseError().Url, Path("evil.xml"));
}

// A file holding a text or an attribute value past its limit is refused
// where the read meets it: the rest of the file (here nearly 200 MB of
// hole) is never read, so the memory stays near the limit, not at several
// times the file's size. What a reference stands for is what counts.
TEST_F(XmlTempDir, AnOverlongTextIsRefusedWhereTheReadMeetsIt) {
  // Head is the start of the file, up to where the overlong value begins. Line is the line on
  // which that value starts: the third for the attribute, the fourth for the text.
  struct TCase {
    const char* Head;
    const char* Reason;
    int Line;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<package>\n<item name=\"",
       "An attribute value is longer than the limit of 10000000 bytes.", 3},
      // A quote in a comment starts no attribute value.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package>\n<!-- it's \" -->\n<item>",
       "A text node is longer than 10000000 bytes.", 4},
  };
  const std::string file = Path("big.pkg");
  for (const TCase& c : cases) {
    // Goes 1000 bytes past the limit, so the limit is met within real data, before the hole
    // begins.
    WriteFile(file, c.Head + std::string(XmlMaxTextBytes + 1000, 'x'));
    // Growing the file with truncate adds a hole that reads as zero bytes. The size becomes 200
    // MiB without that much being written to disk.
    ASSERT_EQ(::truncate(file.c_str(), off_t{200} << 20), 0);
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    TXmlDocument doc = TXmlDocument::Create();
    EXPECT_FALSE(doc.Load(file));
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(doc.ParseError().Reason, c.Reason);
    EXPECT_EQ(doc.ParseError().Line, c.Line);
    // ru_maxrss is a high-water mark in KiB on Linux and does not fall, so the difference is
    // growth of the peak. The bound is 100 MiB, half the file's size; reading the whole file into
    // memory would exceed it.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "KiB more at the peak, for " << c.Reason;
  }
  // 12.5 MB of references are 2.5 MB of text.
  std::string references;
  for (int i = 0; i < 2500000; ++i) references += "&amp;";
  WriteFile(file, "<a>" + references + "</a>");
  TXmlDocument doc = TXmlDocument::Create();
  // The references take up more than 10,000,000 bytes in the file, so this load would fail if the
  // limit counted source bytes and not the resulting text.
  EXPECT_TRUE(doc.Load(file)) << doc.ParseError().Reason;
}

TEST(XmlDom, XPathSelection) {
  TXmlDocument doc = Parse(
      "<root><item id=\"1\">one</item><item id=\"2\"><sub>two</sub></item>"
      "<other xmlns=\"urn:o\"><x>3</x></other></root>");
  auto items = doc.SelectNodes("/root/item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].SelectSingleNode("sub").Text(), "two");
  // Handles compare by the node they refer to: two separate queries reach the same item and give
  // equal handles.
  EXPECT_EQ(doc.DocumentElement().SelectSingleNode("item[@id='2']"), items[1]);
  auto ids = doc.SelectNodes("//item/@id");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].NodeType(), TXmlNodeType::Attribute);
  EXPECT_EQ(ids[0].NodeValue(), "1");
  // No match is not an error; the result is an empty handle that tests as false.
  EXPECT_FALSE(doc.SelectSingleNode("/root/missing"));
  EXPECT_EQ(doc.SelectSingleNode("/"), doc);
  EXPECT_EQ(items[0].OwnerDocument(), doc);
  // Equality of documents is identity too, so a newly created document is not equal to this one.
  EXPECT_FALSE(TXmlDocument::Create() == doc);
  EXPECT_THROW(doc.SelectNodes("/root/["), EXmlError);
  // This expression is valid XPath but yields a number, not nodes, and it throws just as the
  // syntax error above does.
  EXPECT_THROW(doc.SelectNodes("count(//item)"), EXmlError);
  // Namespaced elements need a selection prefix.
  EXPECT_TRUE(doc.SelectNodes("//x").empty());
  // In XPath 1.0 a name without a prefix matches only elements in no namespace, and x inherits
  // urn:o from its parent. The prefix o belongs to the query; the document does not use it.
  doc.SetSelectionNamespaces("xmlns:o='urn:o'");
  EXPECT_EQ(doc.SelectSingleNode("//o:x").Text(), "3");
}

TEST(XmlDom, TreeEditsKeepHandlesValid) {
  TXmlDocument doc = TXmlDocument::Create();
  TXmlNode root = doc.AppendChild(doc.CreateElement("r"));
  TXmlNode t1 = root.AppendChild(doc.CreateTextNode("a"));
  TXmlNode t2 = root.AppendChild(doc.CreateTextNode("b"));
  // Adjacent text nodes stay two nodes (no merging behind the handles).
  EXPECT_EQ(root.ChildCount(), 2u);
  EXPECT_EQ(t2.NodeValue(), "b");
  // Removal hands back the node, detached but intact, so it can be inserted again further down.
  TXmlNode removed = root.RemoveChild(t1);
  EXPECT_EQ(removed.NodeValue(), "a");
  EXPECT_FALSE(removed.ParentNode());
  TXmlNode e = doc.CreateElement("e");
  // The second argument is the node to insert in front of. From "b" the children become e, b, and
  // the next call makes them a, e, b.
  root.InsertBefore(e, t2);
  root.InsertBefore(removed, e);
  EXPECT_EQ(root.Xml(), "<r>a<e/>b</r>");
  // Moving a node takes it from its old place.
  e.AppendChild(t2);
  EXPECT_EQ(root.Xml(), "<r>a<e>b</e></r>");
  // The root is an ancestor of e, so this move would make a cycle.
  EXPECT_THROW(e.AppendChild(root), EXmlError);
  // A document takes one element and no text at its top level, and a text node takes no children;
  // these three calls check those rules.
  EXPECT_THROW(doc.AppendChild(doc.CreateElement("second")), EXmlError);
  EXPECT_THROW(doc.AppendChild(doc.CreateTextNode("x")), EXmlError);
  EXPECT_THROW(t2.AppendChild(doc.CreateElement("y")), EXmlError);
  EXPECT_THROW(doc.CreateElement("1bad"), EXmlError);
  // A declaration must be the first node of the document. Appending puts it after the root
  // element, so it throws, as does placing it inside an element; inserting it before the first
  // child works.
  EXPECT_THROW(doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\"")), EXmlError);
  EXPECT_THROW(root.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\"")), EXmlError);
  doc.InsertBefore(doc.CreateProcessingInstruction("xml", "version=\"1.0\""), doc.FirstChild());
  EXPECT_EQ(doc.FirstChild().NodeName(), "xml");
  // Replacing the only element of a document.
  TXmlNode newRoot = doc.CreateElement("n");
  // The new node comes first and the one to replace second; the replaced node is returned and
  // stays usable.
  TXmlNode old = doc.ReplaceChild(newRoot, root);
  EXPECT_EQ(doc.DocumentElement(), newRoot);
  EXPECT_EQ(old.Xml(), "<r>a<e>b</e></r>");
  // Clones are independent copies.
  TXmlNode clone = old.CloneNode(true);
  clone.SetAttribute("c", "1");
  EXPECT_FALSE(old.HasAttribute("c"));
  // Text joins the text of all descendants in order: "a" from the element itself and "b" from
  // inside e. This also shows that the deep clone copied the children.
  EXPECT_EQ(clone.Text(), "ab");
  EXPECT_EQ(old.CloneNode(false).Xml(), "<r/>");
  // SetText replaces the children; the old ones stay usable.
  TXmlNode e2 = old.SelectSingleNode("e");
  old.SetText("plain");
  EXPECT_EQ(old.Xml(), "<r>plain</r>");
  EXPECT_EQ(e2.Xml(), "<e>b</e>");
}

TEST(XmlDom, NodesOutliveTheirDocumentHandleAndReloads) {
  // Both handles are declared outside the inner block so that they outlive the document handle.
  TXmlNode kept;
  TXmlNode orphan;
  {
    TXmlDocument doc = Parse("<a><b>1</b></a>");
    kept = doc.DocumentElement().FirstChild();
    orphan = doc.CreateElement("lonely");
    // Reloading keeps earlier nodes readable for their holders.
    ASSERT_TRUE(doc.LoadXML("<z/>"));
    EXPECT_EQ(doc.DocumentElement().NodeName(), "z");
    EXPECT_EQ(kept.Text(), "1");
  }
  EXPECT_EQ(kept.NodeName(), "b");
  // The kept node comes from the tree before the reload, yet its owner is the same document and
  // shows that document's present content, the z element.
  EXPECT_EQ(kept.OwnerDocument().DocumentElement().NodeName(), "z");
  EXPECT_EQ(orphan.Xml(), "<lonely/>");
}

TEST(XmlDom, ForeignNodesAreCopiedIn) {
  TXmlDocument a = Parse("<a><x k=\"v\">t</x></a>");
  TXmlDocument b = TXmlDocument::Create();
  TXmlNode rb = b.AppendChild(b.CreateElement("b"));
  TXmlNode x = a.DocumentElement().FirstChild();
  // Within one document AppendChild moves a node, but a node of another document is copied. Later
  // edits must go through the returned handle, as x still refers to the original.
  TXmlNode copied = rb.AppendChild(x);
  EXPECT_EQ(b.Xml(), "<b><x k=\"v\">t</x></b>\r\n");
  EXPECT_EQ(x.ParentNode(), a.DocumentElement());  // the original stays
  copied.SetText("changed");
  EXPECT_EQ(x.Text(), "t");
  // A shallow import keeps the attributes and leaves out the children.
  EXPECT_EQ(b.ImportNode(x, false).Xml(), "<x k=\"v\"/>");
}

TEST(XmlDom, NamespacesAndAttributes) {
  TXmlDocument doc = Parse("<r a=\"1\" xmlns=\"urn:d\" b=\"2\" xmlns:p=\"urn:p\" p:c=\"3\"/>");
  TXmlNode r = doc.DocumentElement();
  auto attrs = r.Attributes();
  ASSERT_EQ(attrs.size(), 5u);
  // Namespace declarations are listed before other attributes whatever their place in the source:
  // a, xmlns, b, xmlns:p, p:c becomes xmlns, xmlns:p, a, b, p:c.
  EXPECT_EQ(attrs[0].Name, "xmlns");
  EXPECT_EQ(attrs[0].Value, "urn:d");
  EXPECT_EQ(attrs[1].Xml(), "xmlns:p=\"urn:p\"");
  EXPECT_EQ(attrs[2].Name, "a");
  EXPECT_EQ(attrs[4].Name, "p:c");
  EXPECT_EQ(r.GetAttribute("p:c"), "3");
  EXPECT_EQ(r.GetAttribute("xmlns:p"), "urn:p");
  EXPECT_EQ(r.NamespaceURI(), "urn:d");
  r.SetAttribute("p:d", "4");
  r.RemoveAttribute("a");
  EXPECT_FALSE(r.HasAttribute("a"));
  EXPECT_EQ(r.Xml(), "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" b=\"2\" p:c=\"3\" p:d=\"4\"/>");

  TXmlDocument made = TXmlDocument::Create();
  TXmlNode root = made.AppendChild(made.CreateElementNS("urn:t", "t:root"));
  root.AppendChild(made.CreateElementNS("urn:t", "t:child"));
  // Each element made with CreateElementNS carries its own declaration, so the child repeats
  // xmlns:t although its parent already declares it.
  EXPECT_EQ(made.DocumentElement().Xml(), "<t:root xmlns:t=\"urn:t\"><t:child xmlns:t=\"urn:t\"/></t:root>");
  EXPECT_EQ(root.FirstChild().LocalName(), "child");
  EXPECT_EQ(root.FirstChild().Prefix(), "t");
  // Selection goes by namespace URI: q finds elements that are written with the prefix t.
  made.SetSelectionNamespaces("xmlns:q=\"urn:t\"");
  EXPECT_TRUE(made.SelectSingleNode("/q:root/q:child"));
}

TEST(XmlDom, IndentedWriter) {
  TXmlDocument doc = Parse(
      "<?xml version=\"1.0\"?><a x=\"1\"><b>text</b><c><d/><![CDATA[z]]></c><m>mixed <i>in</i> line</m></a>");
  EXPECT_EQ(XmlWriteIndented(doc, "  "),
            "<a x=\"1\">\r\n"
            "  <b>text</b>\r\n"
            "  <c>\r\n"
            "    <d/>\r\n"
            "    <![CDATA[z]]>\r\n"
            "  </c>\r\n"
            "  <m>mixed <i>in</i> line</m>\r\n"
            "</a>\r\n");
  EXPECT_EQ(XmlDeclaration("UTF-8", true), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>");
  EXPECT_EQ(XmlDeclaration("", false), "<?xml version=\"1.0\"?>");
}

// The indented bytes of a document are its declaration and its element
// written indented, in the declared encoding; a large UTF-16 document is
// written in pieces and comes out the same.
TEST(XmlDom, SavesIndentedBytes) {
  for (const char* encoding : {"UTF-16", "UTF-8"}) {
    TXmlDocument doc = TXmlDocument::Create();
    doc.AppendChild(doc.CreateProcessingInstruction("xml", std::string("version=\"1.0\" encoding=\"") + encoding + "\""));
    TXmlNode root = doc.AppendChild(doc.CreateElement("r"));
    // Multi-byte characters and characters that need escaping recur throughout, so wherever a long
    // text is cut into pieces, some of them may lie close to the cut.
    std::string big;
    while (big.size() < 300000) big += "é😀 <x> & ";
    for (int i = 0; i < 8; ++i) {
      TXmlNode item = root.AppendChild(doc.CreateElement("item"));
      item.AppendChild(doc.CreateElement("text")).SetText(big + std::to_string(i));
      // The leading "]]>" makes the indented writer split this CDATA section as well.
      item.AppendChild(doc.CreateElement("data")).AppendChild(doc.CreateCDATASection("]]>" + big));
      item.AppendChild(doc.CreateElement("empty"));
    }
    // Writing an element ends without a line break, unlike writing a document, so the last CR LF
    // is added by hand.
    const std::string text = "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>\r\n" +
                             XmlWriteIndented(root, "  ") + "\r\n";
    EXPECT_EQ(doc.SaveToBytesIndented("  "), XmlEncodeText(text, encoding, std::string(encoding) == "UTF-16"))
        << encoding;
    // Confirms that the expected text really is indented; without this, two equally unindented
    // results would pass the comparison.
    EXPECT_NE(text.find("\r\n  <item>\r\n    <text>"), std::string::npos);
  }
}

TEST(XmlDom, EncodeText) {
  EXPECT_EQ(XmlEncodeText("é", "UTF-8", true), "\xEF\xBB\xBF\xC3\xA9");
  EXPECT_EQ(XmlEncodeText("é", "", false), "\xC3\xA9");
  // The literal is split because "a" is a hex digit and would be read as part of the \xFE escape.
  // The emoji is the pair D83D DE00, stored as 3D D8 00 DE, which makes 8 bytes with the mark and
  // "a".
  EXPECT_EQ(XmlEncodeText("a😀", "UTF-16", true), std::string("\xFF\xFE" "a\0\x3D\xD8\x00\xDE", 8));
  EXPECT_EQ(XmlEncodeText("a", "utf-16be", true), std::string("\xFE\xFF\0a", 4));
  // A byte that is not valid UTF-8 is replaced by U+FFFD, which is EF BF BD.
  EXPECT_EQ(XmlEncodeText("a\xFF", "UTF-8", false), "a\xEF\xBF\xBD");
  // Asking for a mark has no effect in an encoding that has none.
  EXPECT_EQ(XmlEncodeText("é€", "windows-1252", true), "\xE9\x80");
  // A character the encoding lacks becomes a decimal reference: U+1F600 is 128512.
  EXPECT_EQ(XmlEncodeText("a😀", "ISO-8859-1", false), "a&#128512;");
  EXPECT_THROW(XmlEncodeText("a", "no-such-encoding", false), EXmlError);
}

TEST_F(XmlTempDir, SaveAndLoadFiles) {
  TXmlDocument doc = TXmlDocument::Create();
  doc.AppendChild(doc.CreateProcessingInstruction("xml", "version=\"1.0\" encoding=\"UTF-16\""));
  doc.AppendChild(doc.CreateElement("r")).SetText("é😀");
  const std::string file = Path("dé.xml");
  WriteFile(file, "old");
  // Gives the existing file a distinctive mode, so the check after the save can tell that
  // replacing its content kept the permissions.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  doc.Save(file);
  EXPECT_EQ(ReadFile(file), doc.SaveToBytes());
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // One entry means that the save left no helper file in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir), {}), 1);

  TXmlDocument back = TXmlDocument::Create();
  ASSERT_TRUE(back.Load(file));
  EXPECT_EQ(back.DocumentElement().Text(), "é😀");
  EXPECT_EQ(back.DeclaredEncoding(), "UTF-16");

  // Load reports failure through its result and ParseError, whereas Save throws.
  EXPECT_FALSE(back.Load(Path("missing.xml")));
  EXPECT_NE(back.ParseError().Reason.find("missing.xml"), std::string::npos);
  EXPECT_THROW(doc.Save(Path("no/such/dir/x.xml")), EXmlError);
  // A name with a NUL is refused, not cut short into another file's name.
  EXPECT_THROW(doc.Save(Path("cut") + std::string(1, '\0') + "rest.xml"), EXmlError);
  EXPECT_FALSE(std::filesystem::exists(Path("cut")));
  // Still one entry, so the refused saves left nothing behind either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(FDir), {}), 1);
}

// --- XSL -------------------------------------------------------------------

namespace {

// The parameter has a default, so a missing value would show as "none". The variable holds a tree
// fragment, which XSLT 1.0 cannot walk with a path until node-set converts it; the count of its i
// elements is 2.
const char* kStylesheet =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\""
    " xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\">"
    "<xsl:output method=\"html\" encoding=\"UTF-8\"/>"
    "<xsl:param name=\"Title\" select=\"'none'\"/>"
    "<xsl:template match=\"/\"><xsl:variable name=\"v\"><i>n</i><i>m</i></xsl:variable>"
    "<html><h1><xsl:value-of select=\"$Title\"/></h1>"
    "<xsl:for-each select=\"//item\"><p><xsl:value-of select=\".\"/></p></xsl:for-each>"
    "<b><xsl:value-of select=\"count(msxsl:node-set($v)/i)\"/></b></html>"
    "</xsl:template></xsl:stylesheet>";

}  // namespace

TEST(XmlXsl, TransformsWithParameters) {
  TXslTemplate tmpl;
  tmpl.SetStylesheet(Parse(kStylesheet));
  TXslProcessor proc = tmpl.CreateProcessor();
  proc.SetInput(Parse("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><item>é &amp; 1</item><item><![CDATA[<2>]]></item></r>"));
  // The value holds both kinds of quote, which no single XPath 1.0 string literal can express, so
  // it has to reach the stylesheet as a plain string and not as an expression.
  proc.AddParameter("Title", "it's \"quoted\"");
  ASSERT_TRUE(proc.Transform()) << proc.ErrorText();
  const std::string& out = proc.Output();
  EXPECT_NE(out.find("<h1>it's \"quoted\"</h1>"), std::string::npos) << out;
  EXPECT_NE(out.find("<p>é &amp; 1</p>"), std::string::npos) << out;
  EXPECT_NE(out.find("<p>&lt;2&gt;</p>"), std::string::npos) << out;
  EXPECT_NE(out.find("<b>2</b>"), std::string::npos) << out;
}

TEST(XmlXsl, InvalidStylesheetAndFailedTransform) {
  TXslTemplate tmpl;
  EXPECT_THROW(tmpl.SetStylesheet(Parse("<notxsl/>")), EXmlError);
  // The failed SetStylesheet left nothing to run, so no processor can be made. The same template
  // accepts a proper stylesheet afterwards.
  EXPECT_THROW(tmpl.CreateProcessor(), EXmlError);
  tmpl.SetStylesheet(Parse(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">stop here</xsl:message></xsl:template>"
      "</xsl:stylesheet>"));
  TXslProcessor proc = tmpl.CreateProcessor();
  proc.SetInput(Parse("<r/>"));
  EXPECT_FALSE(proc.Transform());
  // The text of a terminating xsl:message is passed on in ErrorText.
  EXPECT_NE(proc.ErrorText().find("stop here"), std::string::npos) << proc.ErrorText();
}

TEST_F(XmlTempDir, StylesheetsCannotWriteFilesOrUseTheNetwork) {
  const std::string target = Path("written.txt");
  TXslTemplate tmpl;
  tmpl.SetStylesheet(Parse(
      "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><xsl:document href=\"" + target + "\">x</xsl:document></xsl:template>"
      "</xsl:stylesheet>"));
  TXslProcessor proc = tmpl.CreateProcessor();
  proc.SetInput(Parse("<r/>"));
  EXPECT_FALSE(proc.Transform());
  EXPECT_NE(proc.ErrorText().find("refused"), std::string::npos) << proc.ErrorText();
  // Reporting an error is not enough; the target must not have been created either.
  EXPECT_FALSE(std::filesystem::exists(target));

  TXslTemplate net;
  net.SetStylesheet(Parse(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:template match=\"/\"><o><xsl:value-of select=\"document('http://127.0.0.1:9/x.xml')\"/></o>"
      "</xsl:template></xsl:stylesheet>"));
  TXslProcessor p2 = net.CreateProcessor();
  p2.SetInput(Parse("<r/>"));
  EXPECT_FALSE(p2.Transform());
  EXPECT_NE(p2.ErrorText().find("refused"), std::string::npos) << p2.ErrorText();
}

TEST_F(XmlTempDir, ImportsAndLocalDocumentsAreRead) {
  WriteFile(Path("inc.xsl"),
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:template name=\"t\"><xsl:value-of select=\"document('data.xml')/d\"/></xsl:template>"
            "</xsl:stylesheet>");
  WriteFile(Path("data.xml"), "<d>from file</d>");
  WriteFile(Path("main.xsl"),
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:import href=\"inc.xsl\"/><xsl:output method=\"text\"/>"
            "<xsl:template match=\"/\"><xsl:call-template name=\"t\"/></xsl:template></xsl:stylesheet>");
  TXmlDocument style = TXmlDocument::Create();
  // Loaded from its path, not parsed from a string, because the relative href of the import needs
  // a base to be resolved against.
  ASSERT_TRUE(style.Load(Path("main.xsl")));
  TXslTemplate tmpl;
  tmpl.SetStylesheet(style);
  // Without a folder allowed, document() reads nothing.
  TXslProcessor refused = tmpl.CreateProcessor();
  refused.SetInput(Parse("<r/>"));
  // The result is ignored on purpose: what counts here is that the file's content does not reach
  // the output.
  refused.Transform();
  EXPECT_EQ(refused.Output().find("from file"), std::string::npos);
  TXslProcessor proc = tmpl.CreateProcessor();
  // The permission is given to this processor, not to the template; the processor above shares the
  // same compiled stylesheet and went without it.
  proc.AllowDocumentFolder(Path(""));
  proc.SetInput(Parse("<r/>"));
  ASSERT_TRUE(proc.Transform()) << proc.ErrorText();
  EXPECT_EQ(proc.Output(), "from file");
}

// Parser, error collection and XSL state are per thread: documents of their
// own on several threads, sharing one compiled stylesheet.
TEST(XmlXsl, DocumentsOnSeveralThreads) {
  TXslTemplate tmpl;
  tmpl.SetStylesheet(Parse(kStylesheet));
  // The threads count their failures here and the main thread makes the one assertion at the end.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The template and the counter
    // are captured by reference, which holds because the threads are joined before either goes out
    // of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        TXmlDocument doc = TXmlDocument::Create();
        TXmlNode r = doc.AppendChild(doc.CreateElement("r"));
        // The value is unique to a thread and a round, for example "2-17", so a result that
        // crossed over from another thread would not match.
        std::string value = std::to_string(t) + "-" + std::to_string(i);
        r.AppendChild(doc.CreateElement("item")).SetText(value);
        TXmlDocument back = TXmlDocument::Create();
        // The load comes first in the condition, so the query runs only on a document that was
        // read.
        if (!back.LoadBytes(doc.SaveToBytes()) || back.SelectSingleNode("/r/item").Text() != value) ++failures;
        TXmlDocument bad = TXmlDocument::Create();
        if (bad.LoadXML("<!DOCTYPE a []><a/>") || bad.ParseError().Reason != "DTD is prohibited.") ++failures;
        if (bad.LoadXML("<a><b></a>") || bad.ParseError().Line != 1) ++failures;
        TXslProcessor proc = tmpl.CreateProcessor();
        proc.SetInput(back);
        proc.AddParameter("Title", value);
        if (!proc.Transform() || proc.Output().find("<h1>" + value + "</h1>") == std::string::npos) ++failures;
      }
    });
  }
  // Joining comes before the counter is read, so every round has been counted.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(XmlTempDir, OnlyRegularFilesWithinTheLimitsAreLoaded) {
  // A named pipe would hold the load for ever; a device has no end.
  ASSERT_EQ(::mkfifo(Path("pipe.xml").c_str(), 0600), 0);
  for (const std::string& file : {Path("pipe.xml"), std::string("/dev/zero")}) {
    TXmlDocument doc = TXmlDocument::Create();
    EXPECT_FALSE(doc.Load(file));
    EXPECT_NE(doc.ParseError().Reason.find("not a regular file"), std::string::npos) << doc.ParseError().Reason;
  }
  // An element with more attributes than the limit: refused at once.
  std::string many = "<r";
  // The "<=" is deliberate: it writes one attribute more than the limit.
  for (size_t i = 0; i <= XmlMaxAttributesPerElement; ++i) many += " a" + std::to_string(i) + "=\"1\"";
  many += "/>";
  // The three rounds take the same input through text, bytes and a file, so the limit has to hold
  // on each way in.
  for (int path = 0; path < 3; ++path) {
    TXmlDocument doc = TXmlDocument::Create();
    if (path == 2) WriteFile(Path("many.xml"), many);
    bool ok = path == 0 ? doc.LoadXML(many) : path == 1 ? doc.LoadBytes(many) : doc.Load(Path("many.xml"));
    EXPECT_FALSE(ok);
    EXPECT_NE(doc.ParseError().Reason.find("attributes"), std::string::npos) << doc.ParseError().Reason;
  }
  // UTF-16 is counted as text.
  TXmlDocument wide = TXmlDocument::Create();
  EXPECT_FALSE(wide.LoadBytes("\xFF\xFE" + Kestro::Core::Utf8ToUtf16LEBytes(many)));
  // As many as the limit load; quotes hide "=" and ">".
  std::string fine = "<r";
  // Each attribute holds a second "=" and a ">" inside its value. Counting equals signs without
  // regard to quotes would see 200 attributes, and the first ">" would seem to end the tag.
  for (size_t i = 0; i < 100; ++i) fine += " a" + std::to_string(i) + "=\"x=y>\"";
  fine += "><!-- a=b c=d --><![CDATA[ = = ]]></r>";
  EXPECT_TRUE(TXmlDocument::Create().LoadXML(fine));
  // A text node past the parser's limit is refused by every path alike.
  const std::string huge = "<r>" + std::string(12 * 1000 * 1000, 'x') + "</r>";
  WriteFile(Path("huge.xml"), huge);
  TXmlDocument a = TXmlDocument::Create(), b = TXmlDocument::Create(), c = TXmlDocument::Create();
  // The text of 12,000,000 bytes is above the limit of 10,000,000 that the overlong-text test
  // names in its messages.
  const bool viaText = a.LoadXML(huge), viaBytes = b.LoadBytes(huge), viaFile = c.Load(Path("huge.xml"));
  EXPECT_FALSE(viaText);
  EXPECT_FALSE(viaBytes);
  EXPECT_FALSE(viaFile);
}

TEST(XmlDom, NodesOutsideTheTreeAreFreedWithTheirLastHandle) {
  TXmlDocument doc = Parse("<r/>");
  TXmlNode root = doc.DocumentElement();
  // Made and inserted: nothing is kept outside the tree, however many.
  for (int i = 0; i < 1000; ++i) {
    // The handles made in each round are gone at its end; from then on the tree alone keeps the
    // nodes.
    TXmlNode e = doc.CreateElement("e");
    e.AppendChild(doc.CreateTextNode("t"));
    root.AppendChild(e);
  }
  EXPECT_EQ(doc.DetachedCount(), 0u);
  // Made and dropped, or removed and dropped: freed.
  { TXmlNode lost = doc.CreateElement("lost"); }
  // The returned handle is dropped at once, which frees the removed element.
  root.RemoveChild(root.FirstChild());
  EXPECT_EQ(doc.DetachedCount(), 0u);
  // A handle into a removed subtree keeps all of it, until it goes.
  TXmlNode text;
  {
    TXmlNode removed = root.RemoveChild(root.FirstChild());
    text = removed.FirstChild();
  }
  // The subtree counts once, although the handle that keeps it refers to the text inside and not
  // to the removed element.
  EXPECT_EQ(doc.DetachedCount(), 1u);
  EXPECT_EQ(text.NodeValue(), "t");
  // Assigning an empty handle releases the last reference, and the whole subtree goes with it.
  text = TXmlNode();
  EXPECT_EQ(doc.DetachedCount(), 0u);
  // Of the 1000 inserted elements two were removed, one dropped at once and one held for a while.
  EXPECT_EQ(root.ChildNodes().size(), 998u);
}
