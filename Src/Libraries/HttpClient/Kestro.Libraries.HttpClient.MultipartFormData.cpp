/*
 * Builds a multipart/form-data body piece by piece in a memory stream and finds content types by
 * file extension. Each added part passes its header checks, then writes a delimiter, its header
 * lines and its content; a file is opened and handed on as a stream. GenerateStream writes the
 * closing delimiter and gives the stream away, after which further writes throw. The parts share
 * the boundary, which is made once in the constructor, and the flag that tells the first delimiter
 * from later ones. The extension table is built once and shared by the whole process.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.MultipartFormData.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::HttpClient {

namespace {

// One row of the built-in table. The look-up key is the lowered text from the last dot on, so an
// extension is found only if it is written here in lower case with its dot. Both pointers refer to
// string literals, which live as long as the process.
struct TMimePair {
  const char* Extension;
  const char* ContentType;
};

// The built-in extension table (its first key, "bin", has no dot and is
// never reached by an extension look-up).
constexpr TMimePair BuiltInMimeTypes[] = {
    {"bin", "application/octet-stream"}, {".3dm", "x-world/x-3dmf"}, {".a", "audio/x-au"},
    {".aab", "application/x-authorware-bin"}, {".aam", "application/x-authorware-map"},
    {".aas", "application/x-authorware-seg"}, {".abc", "text/vnd.abc"}, {".acg", "text/html"},
    {".afl", "video/animaflex"}, {".aif", "audio/x-aiff"}, {".aim", "application/x-aim"},
    {".aip", "text/x-audiosoft-intra"}, {".ani", "application/x-navi-animation"},
    {".aos", "application/x-nokia-9000-communicator-add-on-software"}, {".aps", "application/mime"},
    {".arc", "application/octet-stream"}, {".arj", "application/octet-stream"}, {".art", "image/x-jg"},
    {".asf", "video/x-ms-asf"}, {".asm", "text/x-asm"}, {".asp", "text/asp"}, {".asx", "video/x-ms-asf-plugin"},
    {".avi", "video/x-msvideo"}, {".avs", "video/avs-video"}, {".bcpio", "application/x-bcpio"},
    {".bin", "application/x-macbinary"}, {".b", "image/bmp"}, {".bmp", "image/x-windows-bmp"},
    {".boo", "application/book"}, {".boz", "application/x-bzip2"}, {".bsh", "application/x-bsh"},
    {".bz2", "application/x-bzip2"}, {".c", "text/x-c"}, {".c++", "text/plain"},
    {".cat", "application/vnd.ms-pki.seccat"}, {".cca", "application/x-cocoa"}, {".cco", "application/x-cocoa"},
    {".cdf", "application/x-netcdf"}, {".cer", "application/x-x509-ca-cert"}, {".cha", "application/x-chat"},
    {".class", "application/x-java-class"}, {".com", "text/plain"}, {".con", "application/x-conference"},
    {".cpi", "application/x-cpio"}, {".cpp", "text/x-c"}, {".cpt", "application/x-cpt"},
    {".crl", "application/pkix-crl"}, {".crt", "application/x-x509-user-cert"}, {".csh", "text/x-script.csh"},
    {".css", "text/css"}, {".cxx", "text/plain"}, {".dcr", "application/x-director"},
    {".deepv", "application/x-deepv"}, {".def", "text/plain"}, {".der", "application/x-x509-ca-cert"},
    {".dif", "video/x-dv"}, {".dir", "application/x-director"}, {".d", "video/x-dl"},
    {".doc", "application/msword"}, {".dot", "application/msword"}, {".drw", "application/drafting"},
    {".dum", "application/octet-stream"}, {".dvi", "application/x-dvi"}, {".dwf", "model/vnd.dwf"},
    {".dwg", "image/x-dwg"}, {".dxf", "image/x-dwg"}, {".dxr", "application/x-director"},
    {".e", "text/x-script.elisp"}, {".elc", "application/x-elc"}, {".env", "application/x-envoy"},
    {".eps", "application/postscript"}, {".etx", "text/x-setext"}, {".evy", "application/x-envoy"},
    {".exe", "application/octet-stream"}, {".f", "text/x-fortran"}, {".f77", "text/x-fortran"},
    {".f90", "text/x-fortran"}, {".fdf", "application/vnd.fdf"}, {".fif", "image/fif"}, {".fli", "video/x-fli"},
    {".flo", "image/florian"}, {".flx", "text/vnd.fmi.flexstor"}, {".fmf", "video/x-atomic3d-feature"},
    {".for", "text/x-fortran"}, {".fpx", "image/vnd.net-fpx"}, {".frl", "application/freeloader"},
    {".fun", "audio/make"}, {".g", "text/plain"}, {".gif", "image/gif"}, {".gsd", "audio/x-gsm"},
    {".gsm", "audio/x-gsm"}, {".gsp", "application/x-gsp"}, {".gss", "application/x-gss"},
    {".gta", "application/x-gtar"}, {".gzi", "multipart/x-gzip"}, {".h", "text/x-h"},
    {".hdf", "application/x-hdf"}, {".hel", "application/x-helpfile"}, {".hgl", "application/vnd.hp-hpgl"},
    {".hlb", "text/x-script"}, {".hlp", "application/x-winhelp"}, {".hpg", "application/vnd.hp-hpgl"},
    {".hqx", "application/x-mac-binhex40"}, {".hta", "application/hta"}, {".htc", "text/x-component"},
    {".htm", "text/html"}, {".htmls", "text/html"}, {".htt", "text/webviewhtml"}, {".htx", "text/html"},
    {".ice", "x-conference/x-cooltalk"}, {".ico", "image/x-icon"}, {".idc", "text/plain"}, {".ief", "image/ief"},
    {".ige", "model/iges"}, {".igs", "model/iges"}, {".ima", "application/x-ima"}, {".inf", "application/inf"},
    {".ins", "application/x-internett-signup"}, {".i", "application/x-ip2"}, {".isu", "video/x-isvideo"},
    {".ivr", "i-world/i-vrml"}, {".ivy", "application/x-livescreen"}, {".jam", "audio/x-jam"},
    {".jav", "text/x-java-source"}, {".jcm", "application/x-java-commerce"}, {".jfi", "image/pjpeg"},
    {".jpe", "image/pjpeg"}, {".jpg", "image/pjpeg"}, {".jps", "image/x-jps"}, {".j", "text/ecmascript"},
    {".jut", "image/jutvision"}, {".kar", "music/x-karaoke"}, {".ksh", "text/x-script.ksh"},
    {".l", "audio/x-nspaudio"}, {".lam", "audio/x-liveaudio"}, {".latex", "application/x-latex"},
    {".lha", "application/x-lha"}, {".lhx", "application/octet-stream"}, {".lis", "text/plain"},
    {".lma", "audio/x-nspaudio"}, {".log", "text/plain"}, {".lsp", "text/x-script.lisp"}, {".lst", "text/plain"},
    {".lsx", "text/x-la-asf"}, {".ltx", "application/x-latex"}, {".lzh", "application/x-lzh"},
    {".lzx", "application/x-lzx"}, {".m", "text/x-m"}, {".m1v", "video/mpeg"}, {".m2a", "audio/mpeg"},
    {".m2v", "video/mpeg"}, {".m3u", "audio/x-mpequrl"}, {".man", "application/x-troff-man"},
    {".map", "application/x-navimap"}, {".mar", "text/plain"}, {".mbd", "application/mbedlet"},
    {".mc$", "application/x-magic-cap-package-1.0"}, {".mcd", "application/x-mathcad"}, {".mcf", "text/mcf"},
    {".mcp", "application/netmc"}, {".mht", "message/rfc822"}, {".mhtml", "message/rfc822"},
    {".mid", "audio/x-midi"}, {".mif", "application/x-mif"}, {".mim", "www/mime"},
    {".mjf", "audio/x-vnd.audioexplosion.mjuicemediafile"}, {".mjp", "video/x-motion-jpeg"},
    {".mme", "application/base64"}, {".mod", "audio/x-mod"}, {".moo", "video/quicktime"},
    {".mov", "video/quicktime"}, {".movie", "video/x-sgi-movie"}, {".mp2", "video/x-mpeg"},
    {".mp3", "video/x-mpeg"}, {".mpa", "video/mpeg"}, {".mpc", "application/x-project"}, {".mpe", "video/mpeg"},
    {".mpg", "video/mpeg"}, {".mpp", "application/vnd.ms-project"}, {".mpt", "application/x-project"},
    {".mpv", "application/x-project"}, {".mpx", "application/x-project"}, {".mrc", "application/marc"},
    {".mzz", "application/x-vnd.audioexplosion.mzz"}, {".nap", "image/naplps"}, {".naplp", "image/naplps"},
    {".n", "application/x-netcdf"}, {".ncm", "application/vnd.nokia.configuration-message"},
    {".nif", "image/x-niff"}, {".nix", "application/x-mix-transfer"}, {".nsc", "application/x-conference"},
    {".nvd", "application/x-navidoc"}, {".o", "application/octet-stream"}, {".oda", "application/oda"},
    {".omc", "application/x-omc"}, {".p", "text/x-pascal"}, {".p10", "application/x-pkcs10"},
    {".p12", "application/x-pkcs12"}, {".p7a", "application/x-pkcs7-signature"},
    {".p7c", "application/x-pkcs7-mime"}, {".p7m", "application/x-pkcs7-mime"},
    {".p7r", "application/x-pkcs7-certreqresp"}, {".p7s", "application/pkcs7-signature"},
    {".par", "application/pro_eng"}, {".pas", "text/pascal"}, {".pbm", "image/x-portable-bitmap"},
    {".pcl", "application/x-pcl"}, {".pct", "image/x-pict"}, {".pcx", "image/x-pcx"}, {".pdb", "chemical/x-pdb"},
    {".pdf", "application/pdf"}, {".pfunk", "audio/make"}, {".pgm", "image/x-portable-graymap"},
    {".pic", "image/pict"}, {".pkg", "application/x-newton-compatible-pkg"},
    {".pko", "application/vnd.ms-pki.pko"}, {".plx", "application/x-pixclscript"},
    {".pm4", "application/x-pagemaker"}, {".pm5", "application/x-pagemaker"}, {".png", "image/png"},
    {".pnm", "image/x-portable-anymap"}, {".pot", "application/vnd.ms-powerpoint"}, {".pov", "model/x-pov"},
    {".ppa", "application/vnd.ms-powerpoint"}, {".ppm", "image/x-portable-pixmap"},
    {".pps", "application/vnd.ms-powerpoint"}, {".ppt", "application/vnd.ms-powerpoint"},
    {".ppz", "application/mspowerpoint"}, {".pre", "application/x-freelance"}, {".prt", "application/pro_eng"},
    {".psd", "application/octet-stream"}, {".pvu", "paleovu/x-pv"}, {".pwz", "application/vnd.ms-powerpoint"},
    {".pyc", "application/x-bytecode.python"}, {".qcp", "audio/vnd.qcelp"}, {".qd3", "x-world/x-3dmf"},
    {".qif", "image/x-quicktime"}, {".q", "video/quicktime"}, {".qtc", "video/x-qtc"},
    {".qti", "image/x-quicktime"}, {".r", "audio/x-realaudio"}, {".ram", "audio/x-pn-realaudio"},
    {".ras", "image/x-cmu-raster"}, {".rex", "application/x-rexx"}, {".rgb", "image/x-rgb"}, {".rmi", "audio/mid"},
    {".rmm", "audio/x-pn-realaudio"}, {".rmp", "audio/x-pn-realaudio-plugin"},
    {".rng", "application/vnd.nokia.ringing-tone"}, {".rnx", "application/vnd.rn-realplayer"},
    {".rof", "application/x-troff"}, {".rpm", "audio/x-pn-realaudio-plugin"}, {".rtf", "text/richtext"},
    {".rtx", "text/richtext"}, {".s", "text/x-asm"}, {".s3m", "audio/s3m"}, {".savem", "application/octet-stream"},
    {".sbk", "application/x-tbook"}, {".scm", "video/x-scm"}, {".sdm", "text/plain"},
    {".sdp", "application/x-sdp"}, {".sdr", "application/sounder"}, {".sea", "application/x-sea"},
    {".set", "application/set"}, {".sgm", "text/x-sgml"}, {".sha", "application/x-shar"},
    {".shtml", "text/x-server-parsed-html"}, {".sid", "audio/x-psid"}, {".sit", "application/x-stuffit"},
    {".skd", "application/x-koan"}, {".skm", "application/x-koan"}, {".skp", "application/x-koan"},
    {".skt", "application/x-koan"}, {".smi", "application/smil"}, {".snd", "audio/x-adpcm"},
    {".sol", "application/solids"}, {".spc", "text/x-speech"}, {".spl", "application/futuresplash"},
    {".spr", "application/x-sprite"}, {".sprit", "application/x-sprite"}, {".src", "application/x-wais-source"},
    {".ssi", "text/x-server-parsed-html"}, {".ssm", "application/streamingmedia"},
    {".sst", "application/vnd.ms-pki.certstore"}, {".ste", "application/step"},
    {".stl", "application/x-navistyle"}, {".stp", "application/step"}, {".sv4cpio", "application/x-sv4cpio"},
    {".sv4cr", "application/x-sv4crc"}, {".svf", "image/x-dwg"}, {".svr", "x-world/x-svr"},
    {".swf", "application/x-shockwave-flash"}, {".t", "application/x-troff"}, {".tal", "text/x-speech"},
    {".tar", "application/x-tar"}, {".tbk", "application/x-tbook"}, {".tcl", "text/x-script.tcl"},
    {".tcs", "text/x-script.tcsh"}, {".tex", "application/x-tex"}, {".texinfo", "application/x-texinfo"},
    {".tgz", "application/x-compressed"}, {".tif", "image/x-tiff"}, {".tsi", "audio/tsp-audio"},
    {".tsp", "audio/tsplayer"}, {".tsv", "text/tab-separated-values"}, {".turbo", "image/florian"},
    {".txt", "text/plain"}, {".uil", "text/x-uil"}, {".uni", "text/uri-list"}, {".unv", "application/i-deas"},
    {".uri", "text/uri-list"}, {".ustar", "multipart/x-ustar"}, {".u", "text/x-uuencode"},
    {".uue", "text/x-uuencode"}, {".vcd", "application/x-cdlink"}, {".vcs", "text/x-vcalendar"},
    {".vda", "application/vda"}, {".vdo", "video/vdo"}, {".vew", "application/groupwise"},
    {".viv", "video/vnd.vivo"}, {".vmd", "application/vocaltec-media-desc"},
    {".vmf", "application/vocaltec-media-file"}, {".voc", "audio/x-voc"}, {".vos", "video/vosaic"},
    {".vox", "audio/voxware"}, {".vqe", "audio/x-twinvq-plugin"}, {".vqf", "audio/x-twinvq"},
    {".vql", "audio/x-twinvq-plugin"}, {".vrm", "x-world/x-vrml"}, {".vrt", "x-world/x-vrt"},
    {".vsd", "application/x-visio"}, {".vst", "application/x-visio"}, {".vsw", "application/x-visio"},
    {".w60", "application/wordperfect6.0"}, {".w61", "application/wordperfect6.1"}, {".w6w", "application/msword"},
    {".wav", "audio/x-wav"}, {".wb1", "application/x-qpro"}, {".wbm", "image/vnd.wap.wbmp"},
    {".web", "application/vnd.xara"}, {".wiz", "application/msword"}, {".wk1", "application/x-123"},
    {".wmf", "windows/metafile"}, {".wml", "text/vnd.wap.wml"}, {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".wor", "application/msword"}, {".w", "application/wordperfect"}, {".wp5", "application/wordperfect"},
    {".wp6", "application/wordperfect"}, {".wpd", "application/x-wpwin"}, {".wq1", "application/x-lotus"},
    {".wri", "application/x-wri"}, {".wrl", "x-world/x-vrml"}, {".wrz", "x-world/x-vrml"},
    {".wsc", "text/scriplet"}, {".wsr", "application/x-wais-source"}, {".wtk", "application/x-wintalk"},
    {".xbm", "image/xbm"}, {".xdr", "video/x-amt-demorun"}, {".xgz", "xgl/drawing"}, {".xif", "image/vnd.xiff"},
    {".x", "application/excel"}, {".xla", "application/x-msexcel"}, {".xlb", "application/x-excel"},
    {".xlc", "application/x-excel"}, {".xld", "application/x-excel"}, {".xlk", "application/x-excel"},
    {".xll", "application/x-excel"}, {".xlm", "application/x-excel"}, {".xls", "application/x-msexcel"},
    {".xlt", "application/x-excel"}, {".xlv", "application/x-excel"}, {".xlw", "application/x-msexcel"},
    {".xml", "text/xml"}, {".xmz", "xgl/movie"}, {".xpi", "application/x-vnd.ls-xpix"},
    {".xpm", "image/x-xpixmap"}, {".xsr", "video/x-amt-showrun"}, {".xwd", "image/x-xwd"},
    {".xyz", "chemical/x-pdb"}, {".z", "application/x-compressed"}, {".zip", "multipart/x-zip"},
    {".zoo", "application/octet-stream"}, {".zsh", "text/x-script.zsh"},
};

// Refuses text that would end a part header early.
void CheckHeaderText(const std::string& text, const char* what) {
  // A lone CR or a lone LF is refused as well as the pair. Double quotes pass this check, because
  // QuoteName escapes them when the header is written.
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0')
      throw Core::EArgumentException(std::string("Invalid multipart ") + what + ": it holds a line break or NUL");
}

// Replaces each double quote so that a name cannot close the quoted string it is written into: a"b
// becomes a%22b. All other characters pass unchanged, the backslash included. Line breaks are not
// handled here, so callers run CheckHeaderText on the name first.
std::string QuoteName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '"')
      out += "%22";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Fills the table in two passes, with assignment rather than insertion, so that a later entry
// replaces an earlier one for the same extension. An entry of the file therefore wins over the
// built-in one, and within the file the last line that names an extension wins.
TMimeTypeTable TMultipartFormData::BuildMimeTypes(const std::string& mimeTypesFile) {
  TMimeTypeTable table;
  for (const auto& p : BuiltInMimeTypes) table[p.Extension] = p.ContentType;
  if (mimeTypesFile.empty()) return table;
  // No error is raised for a file that cannot be opened: the stream is then in a failed state, the
  // first getline fails and the built-in list is returned alone.
  std::ifstream in(mimeTypesFile);
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    // The comment is cut off before the line is split, so its words cannot be taken for
    // extensions. A line that starts with "#" becomes empty and is skipped below.
    if (hash != std::string::npos) line.resize(hash);
    // Splitting on white space accepts tabs and repeated spaces alike. The line "text/html html
    // HTM # web" sets ".html" and ".htm" to "text/html".
    std::istringstream words(line);
    std::string type, ext;
    // A blank line has no type and is skipped. A type without extensions passes this test but adds
    // nothing, since the loop below then reads no word.
    if (!(words >> type)) continue;
    while (words >> ext) table["." + Core::LowerCaseAZ(ext)] = type;
  }
  return table;
}

const TMimeTypeTable& TMultipartFormData::MimeTypes() {
  // A local static is initialised once, on the first call, and the language makes this hold when
  // several threads arrive together. Changes to the file after that are not seen by this process.
  // The returned reference stays valid until the statics are destroyed at exit.
  static const TMimeTypeTable table = BuildMimeTypes("/etc/mime.types");
  return table;
}

// Only the text from the last dot counts: with the built-in list "Photo.PNG" is looked up as
// ".png" and gives "image/png", and "notes.tar.bz2" is looked up as ".bz2" alone. A name that ends
// in a dot is looked up as ".", which is never a key, and so gets the default type.
std::string TMultipartFormData::GetContentTypeForFile(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  // A name without a dot, the empty name included, goes straight to the default without touching
  // the table.
  if (dot != std::string::npos) {
    const auto& table = MimeTypes();
    auto it = table.find(Core::LowerCaseAZ(fileName.substr(dot)));
    if (it != table.end()) return it->second;
  }
  return "application/octet-stream";
}

// Starts an empty body and makes the boundary from a new GUID, so that each generator has its own.
// The content of the parts is not searched for the boundary; the scheme rests on the GUID being
// unique.
TMultipartFormData::TMultipartFormData() : FDataStream(std::make_unique<Core::TMemoryStream>()) {
  std::string guid = Core::TGUID::NewGuid().ToString();
  std::string hex;
  // Braces and dashes are dropped so that only the digits of the GUID remain between the two runs
  // of dashes.
  for (char c : guid)
    if (c != '{' && c != '}' && c != '-') hex += c;
  // A GUID has 32 hexadecimal digits, so the boundary has 11 + 32 + 11 = 54 characters, which is
  // within the 70 that MIME allows. Its own leading dashes are part of the boundary and come on
  // top of the "--" that a delimiter puts before it.
  FBoundary = std::string(11, '-') + hex + std::string(11, '-');
}

// The text of the body goes through here, which makes this the one place that detects a spent
// generator. GenerateStream leaves FDataStream null, and the test turns any later call into an
// exception instead of a null dereference.
void TMultipartFormData::WriteText(std::string_view text) {
  if (!FDataStream) throw Core::EInvalidOperation("The multipart body was already generated");
  FDataStream->WriteBytes(text);
}

// Without the leading CRLF on later delimiters, the content of the previous part would run into
// the dashes and a reader would not find the delimiter. The flag is set after the write, so a
// write that throws does not count as a part.
void TMultipartFormData::WriteDelimiter() {
  WriteText(FHasParts ? "\r\n--" + FBoundary + "\r\n" : "--" + FBoundary + "\r\n");
  FHasParts = true;
}

// The name is checked before the delimiter is written, so a refused name leaves the body as it was
// and the generator can still be used. The value is not checked: it is content, not header text,
// and may hold line breaks.
void TMultipartFormData::AddField(const std::string& fieldName, const std::string& value) {
  CheckHeaderText(fieldName, "field name");
  WriteDelimiter();
  // The first CRLF ends the header line and the second is the empty line that separates the
  // headers from the content. No Content-Type is written for a plain field.
  WriteText("Content-Disposition: form-data; name=\"" + QuoteName(fieldName) + "\"\r\n\r\n");
  WriteText(value);
}

void TMultipartFormData::AddFile(const std::string& fieldName, const std::string& filePath,
                                 const std::string& contentType) {
  // With an error code the test returns false instead of throwing a filesystem error, so a missing
  // path, a directory and a path that cannot be examined all end in the same exception below.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filePath, ec))
    throw Core::EArgumentException("File not found: " + filePath);
  // The open mode asks that others be kept from writing while the file is copied, so that its
  // content does not change midway. The stream is local and ends with this method, which works
  // because AddStream copies the bytes before it returns.
  Core::TFileStream file(filePath, Core::fmOpenRead | Core::fmShareDenyWrite);
  // Only the last component of the path is sent, without the local directories:
  // "/data/out/report.pdf" goes out as "report.pdf". The same name supplies the extension when the
  // content type is empty.
  AddStream(fieldName, file, contentType, std::filesystem::path(filePath).filename().string());
}

void TMultipartFormData::AddStream(const std::string& fieldName, Core::TStream& stream,
                                   const std::string& contentType, const std::string& fileName) {
  // All three texts are checked before the first byte is written. If a check came after
  // WriteDelimiter, a refusal would leave a delimiter without a part in the body.
  CheckHeaderText(fieldName, "field name");
  CheckHeaderText(fileName, "file name");
  CheckHeaderText(contentType, "content type");
  WriteDelimiter();
  std::string head = "Content-Disposition: form-data; name=\"" + QuoteName(fieldName) + "\"";
  // An empty file name leaves the parameter out altogether rather than sending an empty one.
  if (!fileName.empty()) head += "; filename=\"" + QuoteName(fileName) + "\"";
  // The type given by the caller wins; the look-up runs only when it is empty. If the file name is
  // empty too, the result is "application/octet-stream". The two CRLF pairs at the end close the
  // header line and the header block.
  head += "\r\nContent-Type: " + (contentType.empty() ? GetContentTypeForFile(fileName) : contentType) + "\r\n\r\n";
  WriteText(head);
  // The position the caller left the stream at is ignored, so the stream must allow seeking. It is
  // not put back afterwards.
  stream.SetPosition(0);
  // The count 0 asks for the whole stream, not for no bytes. The direct use of FDataStream is
  // covered by the WriteText calls before it, which would already have thrown on a spent
  // generator.
  FDataStream->CopyFrom(stream, 0);
}

// Can succeed only once per generator: a second call throws in WriteText, because the stream is
// gone. A body without parts still gets its closing delimiter, with the CRLF in front.
std::unique_ptr<Core::TStream> TMultipartFormData::GenerateStream() {
  WriteText("\r\n--" + FBoundary + "--\r\n");
  // After the writes the position is at the end, so without this a reader would get no bytes.
  FDataStream->SetPosition(0);
  // The move leaves FDataStream null, which is the state WriteText tests for. FBoundary is
  // untouched, so GetMimeTypeHeader still works after this call, and TRequest::GetBody relies on
  // that.
  return std::move(FDataStream);
}

// Each call makes a new generator with its own boundary and an empty body; nothing but the
// extension table is shared between generators.
Core::TRef<IMultipartFormDataGenerator> TMultipartFormDataFactory::Create() {
  return Core::MakeInterface<IMultipartFormDataGenerator, TMultipartFormData>();
}

}  // namespace Kestro::HttpClient
