/*
 * Serves the members of a file set in two styles. AllFiles and File give function descriptors,
 * which read the file set and check their arguments when the value is asked for; the older forms
 * with options in the member name are parsed during the lookup and give finished text. Both styles
 * turn words into quote and separator types with TryQuoteType and TrySepType, and let the quote
 * decide through KindOf whether the text counts as Outside or Made.
 */
#include "Core/Variables/Kestro.Core.Variables.Descriptor.FileSet.h"
#include "Core/Process/Kestro.Core.Process.CommandLineSplitter.h"

#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Boolean.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Func.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Integer.h"
#include "Core/Variables/Kestro.Core.Variables.Descriptor.Text.h"

namespace Kestro::Core {

namespace {

// The callers pass -1 as the fallback and test for it, so text that is not a number is refused
// like a bad index.
int32_t DecimalOr(const std::string& text, int32_t fallback) {
  int32_t value = 0;
  return TryStrToInt(text, value) ? value : fallback;
}

void SkipBlanks(const std::string& s, size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
}

}  // namespace

// An unknown word leaves quote as it was; ReadOptions depends on the result to put none in its
// place.
bool TFileSetDescriptor::TryQuoteType(const std::string& word, TFileSetQuoteType& quote) {
  if (word == "double") quote = TFileSetQuoteType::qtDouble;
  else if (word == "single") quote = TFileSetQuoteType::qtSingle;
  else if (word == "none") quote = TFileSetQuoteType::qtNone;
  else return false;
  return true;
}

bool TFileSetDescriptor::TrySepType(const std::string& word, TFileSetSepType& separator) {
  static const struct {
    const char* Word;
    TFileSetSepType Type;
  } words[] = {{"crlf", TFileSetSepType::spCRLF},   {"cr", TFileSetSepType::spCR},
               {"lf", TFileSetSepType::spLF},       {"comma", TFileSetSepType::spComma},
               {"space", TFileSetSepType::spSpace}, {"tab", TFileSetSepType::spTab},
               {"colon", TFileSetSepType::spColon}, {"semicolon", TFileSetSepType::spSemiColon},
               {"none", TFileSetSepType::spNone}};
  for (const auto& w : words)
    if (word == w.Word) {
      separator = w.Type;
      return true;
    }
  return false;
}

std::string TFileSetDescriptor::Quote(const std::string& fileName, TFileSetQuoteType quote) {
  return QuotedWord(fileName, *FileSetQuoteText(quote));
}

TTextKind TFileSetDescriptor::KindOf(TFileSetQuoteType quote) {
  return quote == TFileSetQuoteType::qtNone ? TTextKind::Outside : TTextKind::Made;
}

// Has to choose the quote the way AllFiles does, or the kind would not fit the text. With no
// argument the file set's own quoting counts. A bad word gives Outside here without an exception;
// reading the value is what throws.
TTextKind TFileSetDescriptor::AllFilesKind(const TRef<IQXFileSet>& fileSet, const TDescriptorParameters& params) {
  TFileSetQuoteType quote = fileSet->GetOutputQuoting();
  if (!params.empty() && !TryQuoteType(params[0], quote)) return TTextKind::Outside;
  return KindOf(quote);
}

// Follows File, where a missing quote argument means none and so Outside, whatever quoting the
// file set has.
TTextKind TFileSetDescriptor::FileKind(const TDescriptorParameters& params) {
  TFileSetQuoteType quote = TFileSetQuoteType::qtNone;
  if (params.size() == 2 && !TryQuoteType(params[1], quote)) return TTextKind::Outside;
  return KindOf(quote);
}

std::string TFileSetDescriptor::AllFiles(const TRef<IQXFileSet>& fileSet, const TDescriptorParameters& params) {
  if (params.size() > 2)
    throw Exception(Format("No known definition of AllFiles takes [%d] argument(s). AllFiles function is "
                           "defined as AllFiles(quoteChr : TFileSetQuoteType = None; sepType: "
                           "TFileSetSepType = None).",
                           {static_cast<int>(params.size())}));
  // The file set's own settings stand in for missing arguments: the one argument "single" changes
  // the quote and keeps the separator.
  TFileSetQuoteType quote = fileSet->GetOutputQuoting();
  TFileSetSepType separator = fileSet->GetOutputSeparator();
  if (!params.empty() && !TryQuoteType(params[0], quote))
    throw Exception("Invalid FileSet quote type. AllFiles accepts 'double, single, or none', the requested "
                    "quote type [" + params[0] + "] is invalid.");
  if (params.size() == 2 && !TrySepType(params[1], separator))
    throw Exception("Invalid FileSet seperator type. AllFiles accepts 'CRLF, CR, LF, Comma, Space, Tab, Colon, "
                    "SemiColon, or None', the requested seperator type [" + params[1] + "] is invalid.");
  return fileSet->GetFileListAsString(quote, separator);
}

std::string TFileSetDescriptor::File(const TRef<IQXFileSet>& fileSet, const TDescriptorParameters& params) {
  if (params.empty() || params.size() > 2)
    throw Exception(Format("No known definition of File takes [%d] argument(s). File function is defined as "
                           "File(fileIndex : integer; quoteChr : TFileSetQuoteType = None).",
                           {static_cast<int>(params.size())}));
  int32_t index = DecimalOr(params[0], -1);
  int32_t count = fileSet->GetCount();
  // With a count of 3, index 2 is the last one accepted; 3 is refused.
  if (index == -1 || index >= count)
    throw Exception(Format("Invalid FileSet index. The fileset contains [%d] items, the requested index [%s] "
                           "is invalid.",
                           {count, params[0]}));
  std::string name = fileSet->GetFileName(index);
  if (params.size() == 2) {
    TFileSetQuoteType quote = TFileSetQuoteType::qtNone;
    if (!TryQuoteType(params[1], quote))
      throw Exception("Invalid FileSet quote type. Files accepts 'double, single, or none', the requested "
                      "quote type [" + params[1] + "] is invalid.");
    name = Quote(name, quote);
  }
  return name;
}

// Walks the key and value pairs from left to right. For "quote=double:sep=comma" the first = is at
// 5 and the colon at 12, which gives quote and double; reading goes on at 13 and gives sep and
// comma. Blanks are skipped before a key or a value but not after, so "double " is an unknown word
// and sets none. Other keys are passed over.
void TFileSetDescriptor::ReadOptions(const std::string& options, TFileSetQuoteType& quote,
                                     TFileSetSepType& separator) {
  size_t pos = 0;
  while (pos < options.size()) {
    SkipBlanks(options, pos);
    size_t eq = options.find('=', pos);
    std::string key = options.substr(pos, eq == std::string::npos ? std::string::npos : eq - pos);
    // A key with no =, or with = as the last character, ends the reading; the options read so far
    // stay.
    if (eq == std::string::npos || eq + 1 >= options.size()) break;
    pos = eq + 1;
    SkipBlanks(options, pos);
    size_t colon = options.find(':', pos);
    std::string value = options.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    pos = colon == std::string::npos ? options.size() : colon + 1;
    if (key == "quote") {
      if (!TryQuoteType(value, quote)) quote = TFileSetQuoteType::qtNone;
    } else if (key == "sep") {
      if (!TrySepType(value, separator)) separator = TFileSetSepType::spNone;
    }
  }
}

bool TFileSetDescriptor::TryGetMember(const std::string& name, TRef<IDescriptor>& descriptor) {
  descriptor = nullptr;
  TRef<IDescriptor> self(static_cast<IDescriptor*>(this));
  if (SameTextAZ(name, "Count")) {
    descriptor = MakeObject<TIntegerDescriptor>(FFileSet->GetCount(), FKind);
    return true;
  }
  if (SameTextAZ(name, "IsEmpty")) {
    descriptor = MakeObject<TBooleanDescriptor>(FFileSet->GetCount() == 0, FKind);
    return true;
  }
  // The functions hold the file set itself and take no notice of the source descriptor.
  TRef<IQXFileSet> fileSet = FFileSet;
  if (SameTextAZ(name, "AllFiles")) {
    descriptor = MakeObject<TFunctionDescriptor>(
        self, [fileSet](const TRef<IDescriptor>&, const TDescriptorParameters& p) {
          return Variant(AllFiles(fileSet, p));
        },
        "string", [fileSet](const TRef<IDescriptor>&, const TDescriptorParameters& p) { return AllFilesKind(fileSet, p); });
    return true;
  }
  if (SameTextAZ(name, "File")) {
    descriptor = MakeObject<TFunctionDescriptor>(
        self, [fileSet](const TRef<IDescriptor>&, const TDescriptorParameters& p) {
          return Variant(File(fileSet, p));
        },
        "string", [](const TRef<IDescriptor>&, const TDescriptorParameters& p) { return FileKind(p); });
    return true;
  }
  TFileSetQuoteType quote = FFileSet->GetOutputQuoting();
  TFileSetSepType separator = FFileSet->GetOutputSeparator();
  std::string upper = UpperCaseAZ(name);
  // This looks for the word anywhere in the name, so it must follow the exact names above and
  // precede the FILE test, which would also match ALLFILES.
  if (upper.find("ALLFILES") != std::string::npos) {
    size_t colon = name.find(':');
    if (colon != std::string::npos) {
      // Once there are options, what they leave out means none; the file set's settings serve only
      // a name without a colon.
      quote = TFileSetQuoteType::qtNone;
      separator = TFileSetSepType::spNone;
      ReadOptions(name.substr(colon + 1), quote, separator);
    }
    descriptor = MakeObject<TTextDescriptor>(FFileSet->GetFileListAsString(quote, separator), KindOf(quote));
    return true;
  }
  if (upper.find("FILE") != std::string::npos) {
    // Drops the four letters of File: "File2:quote=single" leaves "2:quote=single", which gives
    // index 2 and one option.
    std::string rest = Utf16Copy(name, 5, static_cast<ptrdiff_t>(Utf16Length(name)));
    size_t pos = 0;
    SkipBlanks(rest, pos);
    size_t colon = rest.find(':', pos);
    int32_t index = DecimalOr(rest.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos), -1);
    // Unlike File(...), a bad index makes the member unknown instead of throwing.
    if (index == -1 || index >= FFileSet->GetCount()) return false;
    if (colon != std::string::npos) {
      quote = TFileSetQuoteType::qtNone;
      ReadOptions(rest.substr(colon + 1), quote, separator);
    }
    descriptor = MakeObject<TTextDescriptor>(Quote(FFileSet->GetFileName(index), quote), KindOf(quote));
    return true;
  }
  return false;
}

Variant TFileSetDescriptor::GetValue() {
  TRef<IInterfacedStringList> list = FFileSet->GetFileList();
  // A missing list reads as empty text.
  return Variant(list ? list->GetText() : std::string());
}

}  // namespace Kestro::Core
