// The URI type: parse and composition rules, errors, paths and setters.
#include <gtest/gtest.h>

#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.URI.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.Uri.Impl.h"
#include "TestSupport.h"

using namespace Kestro::HttpClient;
using Kestro::Core::TRef;

namespace {

// One row of the parse table: the input, the parts expected from it and the text composed back.
// Rows are filled by position, so the order of the fields must not change. A port of -1 means that
// none is known.
struct TUriCase {
  const char* Text;
  const char* Scheme;
  const char* User;
  const char* Password;
  const char* Host;
  int Port;
  const char* Path;
  const char* Query;
  const char* Fragment;
  bool Authority;
  const char* Composed;
};

TEST(Uri, ParseAndCompose) {
  // Some rows pin down less obvious rules. A question mark after # belongs to the fragment, and a
  // comma ends the host just as a slash does. User info with two colons is kept whole as the user
  // name, and a port too large for a number is read as -1. Percent escapes stay as written.
  const TUriCase cases[] = {
      {"https://u:p@h:8443/a/b?x=1&y=2#top", "https", "u", "p", "h", 8443, "a/b", "x=1&y=2", "top", true,
       "https://u:p@h:8443/a/b?x=1&y=2#top"},
      {"http://h/a", "http", "", "", "h", 80, "a", "", "", true, "http://h/a"},
      {"http://h?q=1", "http", "", "", "h", 80, "", "q=1", "", true, "http://h?q=1"},
      {"http://h/#frag", "http", "", "", "h", 80, "", "", "frag", true, "http://h#frag"},
      {"http://h/p#a?b", "http", "", "", "h", 80, "p", "", "a?b", true, "http://h/p#a?b"},
      {"HTTP://h:80/x", "HTTP", "", "", "h", 80, "x", "", "", true, "http://h/x"},
      {"ftp://h:2121/f", "ftp", "", "", "h", 2121, "f", "", "", true, "ftp://h/f"},
      {"http://[::1]:8080/x", "http", "", "", "[::1]", 8080, "x", "", "", true, "http://[::1]:8080/x"},
      {"http://u@h", "http", "u", "", "h", 80, "", "", "", true, "http://u@h"},
      {"http://a:b:c@h", "http", "a:b:c", "", "h", 80, "", "", "", true, "http://a:b:c@h"},
      {"http://h:99999999999/x", "http", "", "", "h", -1, "x", "", "", true, "http://h/x"},
      {"http://h,p", "http", "", "", "h", 80, "p", "", "", true, "http://h/p"},
      {"http:///x", "http", "", "", "", 80, "x", "", "", true, "http:///x"},
      {"mailto:a@b", "mailto", "", "", "", -1, "a@b", "", "", false, "mailto:a@b"},
      {"http://h/a%20b?n=%26#x%41", "http", "", "", "h", 80, "a%20b", "n=%26", "x%41", true,
       "http://h/a%20b?n=%26#x%41"},
      {"C:\\dir\\f.txt", "file", "", "", "", -1, "C:/dir/f.txt", "", "", true, "file:///C:/dir/f.txt"},
      {"\\\\srv\\share\\f.txt", "file", "", "", "srv", -1, "share/f.txt", "", "", true, "file://srv/share/f.txt"},
  };
  for (const auto& c : cases) {
    // Adds the input text to each failure inside the loop, since the checks below don't name their
    // row.
    SCOPED_TRACE(c.Text);
    TRef<IUri> u = TUriFactory::Parse(c.Text, true);
    EXPECT_EQ(u->GetScheme(), c.Scheme);
    EXPECT_EQ(u->GetUsername(), c.User);
    EXPECT_EQ(u->GetPassword(), c.Password);
    EXPECT_EQ(u->GetHost(), c.Host);
    EXPECT_EQ(u->GetPort(), c.Port);
    EXPECT_EQ(u->GetPath(), c.Path);
    EXPECT_EQ(u->GetQueryString(), c.Query);
    EXPECT_EQ(u->GetFragment(), c.Fragment);
    EXPECT_EQ(u->GetHasAuthority(), c.Authority);
    EXPECT_EQ(u->GetAbsoluteUri(), c.Composed);
    EXPECT_EQ(u->ToString(), c.Composed);
    // Drive and UNC rows, told by a leading backslash or by a colon in second place, set no
    // expectation for the original text.
    EXPECT_EQ(u->GetOriginal(), c.Text[0] == '\\' || c.Text[1] == ':' ? u->GetOriginal() : c.Text);
  }
  // The base string keeps scheme, host and port but drops the user info. The default port, such as
  // 443 for https, is left out.
  EXPECT_EQ(TUriFactory::Parse("https://u:p@h:8443/a/b?x=1&y=2#top", true)->GetBaseUriString(), "https://h:8443");
  EXPECT_EQ(TUriFactory::Parse("https://h:443/a", true)->GetBaseUriString(), "https://h");
  EXPECT_EQ(TUriFactory::Parse("ftp://h:2121/a", true)->GetBaseUriString(), "ftp://h");
}

TEST(Uri, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EArgumentException: Empty uri string"},
      {"http://h:/x", "Exception: Invalid url, found : but no port"},
      {"http://[::1", "Exception: Missing closing ] for ipv6 address"},
      {"http://u:p@/x", "Exception: No host segment found"},
      {"1abc:x", "EArgumentException: Uri must start with alpha character [a..z,A..Z]"},
      {" http://h", "EArgumentException: Uri must start with alpha character [a..z,A..Z]"},
      {"ht_tp://h", "EArgumentException: Non scheme characters found in scheme."},
      {"abc", "EArgumentException: Invalid Uri : abc"},
  };
  for (const auto& [text, message] : cases) {
    // A lambda cannot portably capture a structured binding before C++20, so the text is copied
    // into an ordinary variable first.
    const std::string uri = text;
    EXPECT_EQ(KestroTest::MessageOf([&] { TUriFactory::Parse(uri, false); }), message) << uri;
  }

  TRef<IUri> u;
  // TryParse accepts white space around the URI, while the table above shows Parse refusing a
  // leading space.
  EXPECT_TRUE(TUriFactory::TryParse("  http://h \t", true, u));
  EXPECT_EQ(u->GetHost(), "h");
  EXPECT_FALSE(TUriFactory::TryParse("1abc:x", true, u));
  // A failed attempt clears the reference, which still held the URI from the call before.
  EXPECT_FALSE(u);
  std::string error;
  EXPECT_FALSE(TUriFactory::TryParseWithError("http://h:/x", true, u, error));
  // The error is the bare message, without the exception type that MessageOf puts in front.
  EXPECT_EQ(error, "Invalid url, found : but no port");
  EXPECT_TRUE(TUriFactory::TryParseWithError("http://h", true, u, error));
  // Success empties the error text, so nothing is left from the earlier failure.
  EXPECT_EQ(error, "");
}

TEST(Uri, QuerySplitting) {
  auto params = TUriFactory::Parse("http://h/p?a=1&&b=2=3&c=&d", true)->GetQueryParams();
  // An empty piece between two ampersands is kept as an empty pair. Of b=2=3 only the first two
  // parts count, and a name without an equals sign gets an empty value.
  TQueryParams expected = {{"a", "1"}, {"", ""}, {"b", "2"}, {"c", ""}, {"d", ""}};
  EXPECT_EQ(params, expected);
  auto one = TUriFactory::Parse("http://h/p?k=v", true);
  EXPECT_EQ(one->GetQueryString(), "k=v");
  EXPECT_EQ(one->GetPathAndQuery(), "/p?k=v");
  // An empty piece in the middle is kept, but a separator at the end does not add one.
  EXPECT_EQ(SplitString("a,b,,c,", ",", 0, TStringSplitOptions::None), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(SplitString("a,b,,c", ",", 0, TStringSplitOptions::ExcludeEmpty),
            (std::vector<std::string>{"a", "b", "c"}));
  // Empty text gives no pieces at all, rather than a single empty one.
  EXPECT_TRUE(SplitString("", ",", 0, TStringSplitOptions::None).empty());
}

TEST(Uri, FilesAndLocalPaths) {
  auto drive = TUriFactory::Parse("C:\\dir\\f.txt", true);
  EXPECT_TRUE(drive->GetIsFile());
  EXPECT_FALSE(drive->GetIsUnc());
  EXPECT_EQ(drive->GetLocalPath(), "C:\\dir\\f.txt");
  auto unc = TUriFactory::Parse("\\\\srv\\share\\f.txt", true);
  // Both Windows forms are file URIs. What sets a UNC path apart is its host, here srv, which
  // GetLocalPath puts back behind two backslashes.
  EXPECT_TRUE(unc->GetIsUnc());
  EXPECT_EQ(unc->GetLocalPath(), "\\\\srv\\share\\f.txt");
  auto linux = TUriFactory::Parse("file:///home/u/p.rvx5", true);
  // Without a drive or a host the local path keeps its leading slash and its forward slashes.
  EXPECT_EQ(linux->GetLocalPath(), "/home/u/p.rvx5");
  EXPECT_EQ(TUriFactory::Parse("http://h/a/b", true)->GetLocalPath(), "/a/b");
  EXPECT_TRUE(TUriFactory::Create()->GetIsEmpty());
}

TEST(Uri, Setters) {
  auto u = TUriFactory::Parse("http://h:81/old?z=9#f", true);
  // Replaces the path and the query together and drops the fragment, so neither z=9 nor #f is
  // left. The missing leading slash is supplied when the URI is composed.
  u->SetPathAndQuery("rel/path?a=1");
  EXPECT_EQ(u->GetAbsoluteUri(), "http://h:81/rel/path?a=1");
  // Scheme, host and port change together, while path and query stay.
  u->SetBaseUriString("https://other:8443");
  EXPECT_EQ(u->GetAbsoluteUri(), "https://other:8443/rel/path?a=1");
  EXPECT_EQ(KestroTest::MessageOf([&] { u->SetBaseUriString("1x"); }),
            "EArgumentOutOfRangeException: Invalid baseuri : Uri must start with alpha character [a..z,A..Z]");
  // The refused base has left the URI as it was, with no part half replaced.
  EXPECT_EQ(u->GetAbsoluteUri(), "https://other:8443/rel/path?a=1");
  // The query is split into pairs and written out again, so a bare q comes back as q=.
  u->SetQueryString("p=1&q");
  EXPECT_EQ(u->GetQueryString(), "p=1&q=");
  u->SetUsername("me");
  u->SetPassword("pw");
  u->SetFragment("x");
  EXPECT_EQ(u->ToString(), "https://me:pw@other:8443/rel/path?p=1&q=#x");
}

}  // namespace
