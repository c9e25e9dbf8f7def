// The shared XML routines: escaping, stripping, namespaces, pretty format,
// the indented writer, streams and the XML-to-HTML transformation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/FilesTestSupport.h"
#include "RTL/Kestro.RTL.Streams.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Utils/Kestro.Core.Utils.XML.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::WriteBytes;

namespace {

// EXPECT_TRUE is used because the ASSERT macros return without a value and so need a void
// function. A text that does not load is reported with the parser's reason, and the caller goes on
// with the document as it is.
TXmlDocument Parse(std::string_view text) {
  TXmlDocument doc = NewXMLDocument();
  EXPECT_TRUE(doc.LoadXML(text)) << doc.ParseError().Reason;
  return doc;
}

}  // namespace

// The flags choose what is rewritten. With neither set, < and & are escaped, a double quote stays
// and the control byte 0x01 becomes a space. The quotes flag adds &#39; and &quot;. With cdata set
// nothing is turned into an entity, even with quotes on, but each "]]>" loses a bracket, since it
// would end the section: "]]>]]>" gives "]>]>". Text that looks escaped already is escaped again.
TEST(XMLUtils, EscapeAndUnescape) {
  struct Case {
    std::string in;
    bool quotes, cdata;
    std::string out;
  } cases[] = {
      {"<&\"\x01", false, false, "&lt;&amp;\" "},
      {"a'b\"c>", true, false, "a&#39;b&quot;c&gt;"},
      {"&amp;", true, false, "&amp;amp;"},
      {"a]]><&", true, true, "a]><&"},
      {"]]>]]>", false, true, "]>]>"},
      {"é😀\t\r\n\f", true, false, "é😀\t\r\n "},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForXML(c.in, c.quotes, c.cdata), c.out) << c.in;

  // Only one level is undone: &amp;amp; gives &amp;, and the result is not scanned again. The lone
  // line feed becomes CR LF.
  EXPECT_EQ(UnEscapeForXML("x&amp;amp;y\nz"), "x&amp;y\r\nz");
  // &apos; stays as it is, because the escape writes an apostrophe as &#39;.
  EXPECT_EQ(UnEscapeForXML("&quot;&#39;&gt;&lt;&amp;&apos;"), "\"'><&&apos;");
  // An existing CR LF is not doubled and a lone CR is kept; only a bare LF gains a CR.
  EXPECT_EQ(UnEscapeForXML("a\r\nb\rc\n"), "a\r\nb\rc\r\n");
  // Escaping then unescaping gives the text back (line breaks as CR LF).
  const std::string text = "if a < b && c > 'd' then \"é😀\"\r\nend";
  EXPECT_EQ(UnEscapeForXML(EscapeForXML(text, true, false)), text);
}

TEST(XMLUtils, StripInvalidXML) {
  // Some inputs are split into two literals because a hex escape takes in every hex digit after
  // it: "\xFFb" would be read as one number. The control bytes carry an explicit length since the
  // first is NUL, where a C string would end.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {std::string("\x00\x01\x0B\x0C\x1F", 5), "     "},  // form feed too: no parser accepts it
      {"é€😀", "é€😀"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", " | |\xEF\xBF\xBD"},  // U+FFFE, U+FFFF; U+FFFD stays
      {"a\xFF" "b", "a b"},                                          // a byte that is no UTF-8
      {"a\xED\xA0\x80" "b", "a b"},                                  // an unpaired surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", "😀"},                            // a surrogate pair written apart
  };
  for (const auto& c : cases) EXPECT_EQ(StripInvalidXML(c.in), c.out);

  // Whatever goes through the escape can be written and read back.
  std::string all;
  // NUL is left out; all other ASCII characters are in. The line after adds U+FFFE, an unpaired
  // low surrogate and a lead byte with nothing behind it.
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  all += "\xEF\xBF\xBE\xED\xB0\x80\xC3";
  TXmlDocument doc = NewXMLDocument();
  TXmlNode r = doc.AppendChild(doc.CreateElement("r"));
  // The node is given text that is escaped already, so saving adds a second layer and loading
  // removes just that one. The value read back is therefore compared with the escaped text, not
  // with the raw characters.
  r.AppendChild(doc.CreateTextNode(EscapeForXML(all, true, false)));
  r.AppendChild(doc.CreateCDATASection(EscapeForXML(all, true, true)));
  TXmlDocument back = NewXMLDocument();
  ASSERT_TRUE(back.LoadBytes(doc.SaveToBytes())) << back.ParseError().Reason;
  EXPECT_EQ(back.DocumentElement().FirstChild().NodeValue(), EscapeForXML(all, true, false));
}

TEST(XMLUtils, NamespacesOfRootElement) {
  // The default namespace gets the prefix passed in, here d, while b keeps its own. The plain
  // attribute is skipped, and every declaration ends with a space, the last one too.
  EXPECT_EQ(GetNamespacesFromDocumentRootNode(Parse("<r xmlns=\"urn:d\" xmlns:b=\"urn:b\" a=\"1\"/>"), "d"),
            "xmlns:d=\"urn:d\" xmlns:b=\"urn:b\" ");
  EXPECT_EQ(GetNamespacesFromDocumentRootNode(Parse("<r a=\"x\"/>"), "d"), "");
  // A document without a root element gives an empty text, not an error.
  EXPECT_EQ(GetNamespacesFromDocumentRootNode(NewXMLDocument(), "d"), "");
}

// Elements go on their own lines, two spaces deeper per level, and an element holding just text
// stays on one line. A CDATA section gets its own line, a comment stays right behind its
// predecessor, and the loose text "stray" between elements is removed.
TEST(XMLUtils, PrettyFormat) {
  TXmlDocument doc = Parse(
      "<KSXML><Object Class=\"T\"><Property name=\"a\">x</Property>"
      "<Property name=\"b\"><![CDATA[y z]]></Property><!--c-->stray"
      "<Object Class=\"U\"><Property name=\"c\">1</Property></Object></Object></KSXML>");
  int indent = 0;
  PrettyFormatXML(doc.DocumentElement(), 2, indent);
  // The level is passed by reference and must be back at its starting value, as the same variable
  // serves the next call.
  EXPECT_EQ(indent, 0);
  EXPECT_EQ(doc.DocumentElement().Xml(),
            "<KSXML>\r\n"
            "  <Object Class=\"T\">\r\n"
            "    <Property name=\"a\">x</Property>\r\n"
            "    <Property name=\"b\">\r\n"
            "      <![CDATA[y z]]>\r\n"
            "    </Property><!--c-->\r\n"
            "    <Object Class=\"U\">\r\n"
            "      <Property name=\"c\">1</Property>\r\n"
            "    </Object>\r\n"
            "  </Object>\r\n"
            "</KSXML>");
  // The indentation is whitespace the reader drops again.
  TXmlDocument back = Parse(doc.Xml());
  // The four are two Property elements, the comment and the inner Object; line breaks and
  // indentation do not count as children.
  EXPECT_EQ(back.DocumentElement().FirstChild().ChildCount(), 4u);

  TXmlDocument textOnly = Parse("<a>only text</a>");
  PrettyFormatXML(textOnly.DocumentElement(), 2, indent);
  EXPECT_EQ(textOnly.DocumentElement().Xml(), "<a>only text</a>");
}

TEST(XMLUtils, IndentedWriter) {
  TXmlDocument doc = Parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>é</b></a>");
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>\r\n<a>\r\n\t<b>é</b>\r\n</a>\r\n";
  // The declaration is written anew: the source says UTF-8, the string says UTF-16 and gains
  // standalone.
  EXPECT_EQ(TXMLHelper::WriteDocumentToString(doc), text);

  TMemoryStream utf16;
  // An empty encoding name gives UTF-16 little endian here, led by the byte order mark FF FE. The
  // UTF-8 call below passes false and gets no mark.
  TXMLHelper::WriteDocumentToStream(doc, &utf16, "", true);
  EXPECT_EQ(utf16.View(), "\xFF\xFE" + Utf8ToUtf16LEBytes(text));

  TMemoryStream utf8;
  TXMLHelper::WriteDocumentToStream(doc, &utf8, "UTF-8", false);
  EXPECT_EQ(utf8.View(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a>\r\n\t<b>é</b>\r\n</a>\r\n");
  TXmlDocument back = NewXMLDocument();
  // Loading starts at the stream's current position, which writing has left at the end.
  utf16.SetPosition(0);
  ASSERT_TRUE(XMLLoadFromStream(back, utf16));
  EXPECT_EQ(back.DocumentElement().Text(), "é");

  EXPECT_STREQ(std::string(TXMLHelper::WriteDocumentToString(doc)).c_str(), text.c_str());
  try {
    TXMLHelper::WriteDocumentToStream(TXmlDocument(), &utf8, "", false);
    // Reached only if nothing was thrown; FAIL then records the failure and leaves the test.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TXMLHelper.WriteDocument: Document60 cannot be nil");
  }
  try {
    TXMLHelper::WriteDocumentToStream(doc, nullptr, "", false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TXMLHelper.WriteDocument: stream cannot be nil");
  }
}

TEST(XMLUtils, StreamsAndFactories) {
  EXPECT_EQ(GetEmptyXMLDoc().Xml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  EXPECT_TRUE(NewXSLTemplate().IsNull());

  TXmlDocument doc = GetEmptyXMLDoc();
  TXmlNode r = doc.AppendChild(doc.CreateElement("r"));
  r.SetAttribute("k", "v");
  EXPECT_TRUE(XMLHasAttribute(r, "k"));
  EXPECT_FALSE(XMLHasAttribute(r, "K"));

  TMemoryStream stream;
  stream.WriteBytes("junk");
  XMLSaveToStream(doc, stream);
  EXPECT_EQ(stream.View(), "junk<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r k=\"v\"/>\r\n");
  stream.SetPosition(4);
  TXmlDocument back = NewXMLDocument();
  ASSERT_TRUE(XMLLoadFromStream(back, stream));
  EXPECT_EQ(back.DocumentElement().GetAttribute("k"), "v");
  stream.SetPosition(0);
  EXPECT_FALSE(XMLLoadFromStream(back, stream));
  EXPECT_EQ(back.ParseError().Line, 1);
}

class XMLTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kestro-xmlutils-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    FDir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string Path(const std::string& name) const { return FDir + "/" + name; }
  std::string FDir;
};

TEST_F(XMLTransform, WritesTheOutputFile) {
  WriteBytes(Path("log.xsl"),
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:output method=\"html\" encoding=\"UTF-8\"/>"
            "<xsl:template match=\"/\"><html><body><xsl:value-of select=\"/log/@name\"/></body></html>"
            "</xsl:template></xsl:stylesheet>");
  const std::string out = Path("out é.html");
  // The old content is longer than the new, so a file that was not truncated would show its tail
  // in the comparison.
  WriteBytes(out, "previous content that is longer than the result");
  // Success must also clear the text left by an earlier call.
  std::string error = "stale";
  EXPECT_TRUE(TransformXMLtoHTML(out, Path("log.xsl"), Parse("<log name=\"Run 😀\"/>"), error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadBytes(out), "<html><body>Run 😀</body></html>\n");
}

// Each block breaks one stage, and the prefix of the message tells which. rfind with position 0
// matches at the start only, so comparing it with 0 tests for a prefix.
TEST_F(XMLTransform, ErrorTexts) {
  std::string error;
  WriteBytes(Path("bad.xsl"), "<xsl:stylesheet>\n  <oops></xsl:stylesheet>");
  EXPECT_FALSE(TransformXMLtoHTML(Path("o.html"), Path("bad.xsl"), Parse("<r/>"), error));
  EXPECT_EQ(error.rfind("Error parsing xslt file - reason: ", 0), 0u) << error;
  // The mismatched tag is on the second line, and that line is quoted with its indentation.
  EXPECT_NE(error.find(", source text:   <oops></xsl:stylesheet>\r\nXSLT file: " + Path("bad.xsl")),
            std::string::npos)
      << error;

  EXPECT_FALSE(TransformXMLtoHTML(Path("o.html"), Path("missing.xsl"), Parse("<r/>"), error));
  EXPECT_EQ(error.rfind("Error parsing xslt file - reason: ", 0), 0u) << error;

  // Well-formed XML that is no stylesheet passes the parsing stage and is refused at the next.
  WriteBytes(Path("notxsl.xsl"), "<root/>");
  EXPECT_FALSE(TransformXMLtoHTML(Path("o.html"), Path("notxsl.xsl"), Parse("<r/>"), error));
  EXPECT_EQ(error.rfind("Error assigning stylesheet : ", 0), 0u) << error;

  WriteBytes(Path("stop.xsl"),
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">halt</xsl:message></xsl:template>"
            "</xsl:stylesheet>");
  EXPECT_FALSE(TransformXMLtoHTML(Path("o.html"), Path("stop.xsl"), Parse("<r/>"), error));
  EXPECT_EQ(error.rfind("Error transforming xml : ", 0), 0u) << error;
  EXPECT_NE(error.find("halt"), std::string::npos) << error;

  // This stylesheet would halt if it ran, so the message shows that the null input is refused
  // before the transformation starts.
  EXPECT_FALSE(TransformXMLtoHTML(Path("o.html"), Path("stop.xsl"), TXmlDocument(), error));
  EXPECT_EQ(error.rfind("Error assigning processor input : ", 0), 0u) << error;

  WriteBytes(Path("ok.xsl"),
            "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
            "<xsl:template match=\"/\">x</xsl:template></xsl:stylesheet>");
  // The stylesheet is valid; what fails is the output directory, which does not exist, and that
  // counts as a transformation error.
  EXPECT_FALSE(TransformXMLtoHTML(Path("no/dir/o.html"), Path("ok.xsl"), Parse("<r/>"), error));
  EXPECT_EQ(error.rfind("Error transforming xml : ", 0), 0u) << error;
}
