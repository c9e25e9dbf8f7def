/*
 * Decides which entries found by a search belong in a file set. Filters that hold a text or a date
 * work in two steps: Prepare expands the text through the running action, or takes it as written
 * when there is none, and TestMatch then judges one entry at a time from that prepared state, so
 * Prepare has to run first. A list keeps the filters, serializes them as its children and offers
 * them to scripts. New filters are created by type name from a registry, which RegisterFilterTypes
 * can fill only after RegisterTypes has made it resolvable.
 */
#include "Core/FileSets/Kestro.Core.FileSets.Filters.h"

#include <cmath>
#include <ctime>

#include "Core/FileSets/Kestro.Core.FileSets.Masks.h"
#include "Core/FileSets/Kestro.Core.FileSets.Patterns.h"
#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "Core/Interfaces/Scripting/Kestro.Core.Interfaces.Scripting.h"
#include "Core/Serialization/Kestro.Core.Serialization.ClassBuilder.h"
#include "Core/Utils/Kestro.Core.Utils.IoC.Register.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"
#include "Core/Utils/Kestro.Core.Utils.RegularExpression.h"
#include "RTL/Kestro.RTL.Blanks.h"
#include "RTL/Kestro.RTL.Format.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Dates are doubles counting days, so a second is 1/86400 of one.
constexpr double kOneSecond = 1.0 / 86400.0;

// Brings a date to the nearest whole second, which removes the small errors that arithmetic on
// fractions of a day leaves in a double.
TDateTime RoundToSecond(TDateTime value) { return std::round(value * 86400.0) / 86400.0; }

// -1 smaller, 0 within one second, 1 larger.
int CompareDates(TDateTime a, TDateTime b) {
  // Equal moments computed in different ways can differ in their last bits, so an exact comparison
  // would not do.
  if (std::fabs(a - b) < kOneSecond) return 0;
  return a < b ? -1 : 1;
}

// Takes a Unix time through the packed form, so created and accessed dates get the same local time
// and two-second steps as the modified date, which arrives packed: 10:30:45 becomes 10:30:44. A
// time before 1970, or one that cannot be packed, gives -1.0.
TDateTime UnixToPackedDateTime(int64_t seconds) {
  int32_t packed = 0;
  if (seconds < 0 || !UnixTimeToFileDate(seconds, packed)) return -1.0;
  return FileDateToDateTimeValue(packed);
}

}  // namespace

// Packs a time, as local time, into two 16-bit halves: year, month and day above, hour, minute and
// half seconds below. 2024-03-15 10:30:45 gives the date 44, 3, 15 = 0x586F and the time 10, 30,
// 22 = 0x53D6, together 0x586F53D6. On false, packed is left untouched.
bool UnixTimeToFileDate(int64_t seconds, int32_t& packed) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm lt {};
  if (!localtime_r(&t, &lt)) return false;
  const int year = lt.tm_year + 1900;
  // The year has seven bits, 0 to 127 counted from 1980, so 2107 is the last one that fits.
  if (year < 1980 || year > 2107) return false;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) | (static_cast<uint32_t>(lt.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(lt.tm_mday);
  // Seconds are halved to fit five bits, which drops an odd second. A leap second, 60, is held at
  // 59; it would otherwise pack as 30 and unpack as second 60.
  const uint32_t time = (static_cast<uint32_t>(lt.tm_hour) << 11) | (static_cast<uint32_t>(lt.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(lt.tm_sec, 59) / 2);
  // From 2044 on the year reaches the top bit and the packed value is negative, so packed values
  // must not be compared as signed numbers.
  packed = static_cast<int32_t>((date << 16) | time);
  return true;
}

// The reverse of UnixTimeToFileDate, without its lost odd second. Bits that form no real date or
// time give -1.0; a packed 0, for example, has month 0 and day 0.
TDateTime FileDateToDateTimeValue(int32_t packed) {
  // Unsigned, so that shifting a negative value (2044 or later) does not drag the sign bit into
  // the year.
  const auto u = static_cast<uint32_t>(packed);
  const int date = static_cast<int>(u >> 16), time = static_cast<int>(u & 0xFFFF);
  TDateTime d{}, t{};
  if (!TryEncodeDate((date >> 9) + 1980, (date >> 5) & 15, date & 31, d)) return -1.0;
  if (!TryEncodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2, 0, t)) return -1.0;
  return d + t;
}

// --- base -------------------------------------------------------------------------

Variant TQXFileSetFilterBase::GetDispatch() {
  return FileSetDispatchOf(TRef<IInterface>(static_cast<IQXFileSetFilter*>(this)));
}

// The type name belongs to the instance, so one is created just to ask for it. An empty result
// means the class cannot be created or is no filter, and the registry refuses it on that ground.
std::string TQXFileSetFilterBase::TypeNameOfClass(const TClassInfo& cls) {
  if (!cls.CanCreate()) return {};
  TRef<IInterface> o = cls.Create();
  TRef<IQXFileSetFilter> f = o ? o.As<IQXFileSetFilter>() : nullptr;
  return f ? f->GetTypeName() : std::string();
}

// --- Contains -----------------------------------------------------------------------

bool TQXFileSetFilterContains::Prepare(const TRef<IQXActionInternal>& action) {
  // Without an action there is nothing to expand variables with, so the text is searched for
  // literally.
  if (!action) {
    FExpanded = CompareText;
    return true;
  }
  return action->TryExpandExpression("FilterContains, Search Text", CompareText, FExpanded, false);
}

bool TQXFileSetFilterContains::TestMatch(const TFileSetSearchRec& entry, const std::string& directory) {
  // An empty search text filters nothing out. This comes before the directory test, so directories
  // pass here too.
  if (FExpanded.empty()) return true;
  // A directory has no text to search: it never passes (and is no error).
  if (entry.Attr & faDirectoryBit) return false;
  // The name is appended directly, so directory must end with its separator. The whole file is
  // read into memory for each entry tested.
  const std::string text = TFileReader::LoadFromFile(directory + entry.Name);
  return CaseSensitive ? text.find(FExpanded) != std::string::npos
                       : FindTextAZ(text, FExpanded) != std::string_view::npos;
}

// --- Path Contains -----------------------------------------------------------------

bool TQXFileSetFilterPathContains::Prepare(const TRef<IQXActionInternal>& action) {
  // Drops the expression built from the previous text; TestMatch would otherwise go on using it
  // after the text had changed.
  FRegEx = nullptr;
  if (!action) {
    FExpanded = CompareText;
    return true;
  }
  return action->TryExpandExpression("FilterContains, Search Text", CompareText, FExpanded, false);
}

bool TQXFileSetFilterPathContains::TestMatch(const TFileSetSearchRec& entry, const std::string& directory) {
  if (FExpanded.empty()) return true;
  const std::string subject = directory + entry.Name;
  if (IsRegExp) {
    // Built at the first entry and reused until the next Prepare, so a change to CaseSensitive in
    // between has no effect on an expression already built.
    if (!FRegEx) {
      RegExOptions options = RegExOption::Compiled;
      if (!CaseSensitive) options.Include(RegExOption::IgnoreCase);
      FRegEx = RegEx::NewRegularExpression(FExpanded, options);
    }
    // The subject is directory and name together, so a pattern can match anywhere in the path
    // unless it has anchors.
    return FRegEx->IsMatch(subject);
  }
  return CaseSensitive ? subject.find(FExpanded) != std::string::npos
                       : FindTextAZ(subject, FExpanded) != std::string_view::npos;
}

// --- Attributes ----------------------------------------------------------------------

void TQXFileSetFilterAttribs::SetAttribs(const std::string& value) {
  // Each letter has a fixed place and its case is kept; a dot means the attribute does not matter.
  // "hR" becomes "R.h.", other characters are dropped, and of two cases of one letter the last
  // wins: "Rr" gives "r...".
  std::string a = "....";
  for (char c : value) {
    switch (c) {
      case 'R': case 'r': a[0] = c; break;
      case 'S': case 's': a[1] = c; break;
      case 'H': case 'h': a[2] = c; break;
      case 'A': case 'a': a[3] = c; break;
      default: break;
    }
  }
  FAttribs = a;
}

bool TQXFileSetFilterAttribs::TestMatch(const TFileSetSearchRec& entry, const std::string&) {
  static const struct {
    char Upper;
    int32_t Bit;
  } positions[] = {{'R', faReadOnlyBit}, {'S', faSysFileBit}, {'H', faHiddenBit}, {'A', faArchiveBit}};
  for (size_t i = 0; i < 4 && i < FAttribs.size(); ++i) {
    const bool set = (entry.Attr & positions[i].Bit) != 0;
    // An upper-case letter demands the attribute, a lower-case one forbids it. "R.h." passes
    // entries that are read-only and not hidden, whatever their other two attributes.
    if (FAttribs[i] == positions[i].Upper && !set) return false;
    if (FAttribs[i] == positions[i].Upper - 'A' + 'a' && set) return false;
  }
  return true;
}

// --- Date/Time -------------------------------------------------------------------------

bool TQXFileSetFilterDate::Prepare(const TRef<IQXActionInternal>& action) {
  // 0 means that no date came from the text; TestMatch then falls back to TheDateTime.
  FExpanded = 0;
  const std::string text(TrimControlsAndSpaces(TheDateTimeAsStr));
  if (action && !text.empty()) {
    // Matches a text that is nothing but one variable reference, such as %Start% or $(Start);
    // group 1 is the bare name.
    TRef<IMatch> m = RegEx::Match(text, "^(?:%|\\$\\()([^%.!)]+)(?:%|\\))$", RegExOption::IgnoreCase);
    if (m && m->Success()) {
      const Variant value = action->GetVariableValue(m->Groups()->Item(1)->Value());
      // A variable that holds a real date is used as it is, without a detour through text and its
      // date format. One of another type goes on to normal expansion below.
      if (value.VarType() == varDate) {
        FExpanded = value.ToDateTime();
        return true;
      }
    }
  }
  std::string expanded = TheDateTimeAsStr;
  if (action && !action->TryExpandExpression("Date/Time as string", TheDateTimeAsStr, expanded, false)) return false;
  // An empty text is no error: FExpanded stays 0 and the fixed date applies.
  if (expanded.empty()) return true;
  try {
    FExpanded = StrToDateTime(expanded);
    if (action) action->SendMessage("Date filter using date: " + DateTimeToStr(FExpanded), TStatusTag::Information);
    return true;
  } catch (const std::exception& e) {
    if (action) action->SendMessage(std::string("Error converting string to date/time: ") + e.what(), TStatusTag::Error);
    return false;
  }
}

bool TQXFileSetFilterDate::TestMatch(const TFileSetSearchRec& entry, const std::string&) {
  const TDateTime reference = FExpanded != 0 ? FExpanded : TheDateTime;
  // Granularity is a tolerance in seconds on both sides. With a reference of 12:00:00 and a
  // Granularity of 2 the window runs from 11:59:58 to 12:00:02.
  const TDateTime low = RoundToSecond(reference - Granularity * kOneSecond);
  const TDateTime high = RoundToSecond(reference + Granularity * kOneSecond);
  TDateTime fileDate = -1.0;
  switch (FileDateAttrib) {
    case TFileDateAttrib::daCreated: fileDate = UnixToPackedDateTime(entry.CreationTime); break;
    case TFileDateAttrib::daAccessed: fileDate = UnixToPackedDateTime(entry.LastAccessTime); break;
    case TFileDateAttrib::daModified: fileDate = FileDateToDateTimeValue(entry.Time); break;
  }
  fileDate = RoundToSecond(fileDate);
  switch (When) {
    // The tolerance widens each test: swBefore accepts up to the upper end of the window and
    // swAfter from its lower end, so a file dated exactly at the reference passes all three.
    case TFilterWhen::swBefore: return CompareDates(fileDate, high) <= 0;
    case TFilterWhen::swAfter: return CompareDates(fileDate, low) >= 0;
    case TFilterWhen::swEqual: return CompareDates(fileDate, low) >= 0 && CompareDates(fileDate, high) <= 0;
  }
  return false;
}

// --- Size ---------------------------------------------------------------------------------

bool TQXFileSetFilterSize::TestMatch(const TFileSetSearchRec& entry, const std::string&) {
  double value = static_cast<double>(entry.Size);
  // The ordinal of Units is the number of divisions by 1024, so the order of the enum's values
  // matters here. At ordinal 2, 1572864 bytes become 1.5.
  const int divisions = static_cast<int>(Units);
  if (divisions < 0 || divisions > 3) return false;
  for (int i = 0; i < divisions; ++i) value /= 1024.0;
  const double size = Size;
  switch (CompareBy) {
    case TSizeCompare::scLess: return value < size;
    case TSizeCompare::scMore: return value > size;
    // Exact, with the fraction kept: 1.5 does not equal a Size of 1.
    case TSizeCompare::scEqual: return value == size;
  }
  return false;
}

// --- list --------------------------------------------------------------------------------

TRef<IQXFileSetFilter> TQXFileSetFilterList::Add(const TRef<IQXFileSetFilter>& filter) {
  // A null filter is not stored, so the list gains no empty slot, and the caller gets the null
  // back.
  if (filter) FItems.push_back(filter);
  return filter;
}

TRef<IQXFileSetFilter> TQXFileSetFilterList::GetFileSetFilter(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= FItems.size()) return nullptr;
  return FItems[static_cast<size_t>(index)];
}

Variant TQXFileSetFilterList::GetDispatch() {
  return FileSetDispatchOf(TRef<IInterface>(static_cast<IQXFileSetFilterList*>(this)));
}

void TQXFileSetFilterList::GetChildren(const TSerializeChildProc& proc) {
  TSerializableObject::GetChildren(proc);
  ProcFileSetItems(FItems, proc);
}

void TQXFileSetFilterList::AddChildObject(const TRef<ISerializable>& child) {
  // A child that is not taken as a filter goes on to the base class.
  if (!AddFileSetItemChild<IQXFileSetFilter>(FItems, child)) TSerializableObject::AddChildObject(child);
}

Variant TQXFileSetFilterList::AddFilter(const std::string& typeName) {
  TRef<IQXFileSetFilter> f = TCoreFileSets::FilterRegistry()->CreateFilter(typeName);
  // For an unknown type name the script gets an empty Variant and the list stays unchanged.
  if (!f) return Variant();
  FItems.push_back(f);
  return f->GetDispatch();
}

void TQXFileSetFilterList::Delete(int32_t index) { DeleteFileSetItem(FItems, index); }

int32_t TQXFileSetFilterList::IndexOf(const Variant& value) {
  return IndexOfFileSetObject<IQXFileSetFilter>(FItems, value);
}

Variant TQXFileSetFilterList::GetFilter(int32_t index) {
  TRef<IQXFileSetFilter> f = GetFileSetFilter(index);
  return f ? f->GetDispatch() : Variant();
}

namespace FileSetFilterDispatch {
// The numbers are dispatch IDs: InvokeMethodOrGet handles 1 and 5 itself and passes the rest to
// InvokeFileSetListMember, so a changed number must change there as well.
const std::vector<TDispatchMember>& ListMembers() {
  static const std::vector<TDispatchMember> members = {
      {"AddFilter", 1}, {"Clear", 2}, {"Delete", 3}, {"IndexOf", 4}, {"GetFilter", 5}, {"Count", 6}};
  return members;
}
}  // namespace FileSetFilterDispatch

int32_t TQXFileSetFilterList::GetIDOfName(const std::string& name) {
  return FindDispatchID(FileSetFilterDispatch::ListMembers(), name);
}

// False when AddFilter or GetFilter comes without its argument; arguments after the first are
// ignored.
bool TQXFileSetFilterList::InvokeMethodOrGet(int32_t dispID, Variant& result, const std::vector<Variant>& args) {
  switch (dispID) {
    case 1:
      if (args.empty()) return false;
      result = AddFilter(args[0].ToString());
      return true;
    case 5:
      if (args.empty()) return false;
      result = GetFilter(args[0].ToInteger());
      return true;
    default: return InvokeFileSetListMember(*this, dispID, result, args);
  }
}

// --- registry ---------------------------------------------------------------------------

void TQXFileSetFilterRegistry::GetFilterTypes(TStringList& list) {
  std::lock_guard g(FLock);
  list.Clear();
  for (const auto& f : FFilters) list.Add(f.first);
}

TRef<IQXFileSetFilter> TQXFileSetFilterRegistry::CreateFilter(const std::string& typeName) {
  // Only the lookup holds the lock. The object is created after its release, so a filter's
  // constructor does not run with the registry locked.
  const TClassInfo* cls = nullptr;
  {
    std::lock_guard g(FLock);
    for (const auto& f : FFilters)
      if (SameTextAZ(f.first, typeName)) {
        cls = f.second;
        break;
      }
  }
  if (!cls) return nullptr;
  TRef<IInterface> o = cls->Create();
  return o ? o.As<IQXFileSetFilter>() : nullptr;
}

const TClassInfo* TQXFileSetFilterRegistry::GetFilterFrame(const std::string& typeName) {
  std::lock_guard g(FLock);
  for (const auto& f : FFrames)
    if (SameTextAZ(f.first, typeName)) return f.second;
  return nullptr;
}

// Throws for a class that yields no type name. The name is fetched before locking because that
// creates an instance. Only the address of the class info is kept, so it must outlive the
// registry.
void TQXFileSetFilterRegistry::RegisterFilter(const TClassInfo& filterClass) {
  const std::string name = TQXFileSetFilterBase::TypeNameOfClass(filterClass);
  if (name.empty()) throw EArgumentException("Class " + filterClass.Name() + " is not a file-set filter");
  std::lock_guard g(FLock);
  // The first registration of a name stays; a later one is ignored without an error, so
  // registering twice does no harm.
  for (const auto& f : FFilters)
    if (SameTextAZ(f.first, name)) return;
  FFilters.emplace_back(name, &filterClass);
}

// Stores the frame under the filter's type name, in a list of its own: the filter itself need not
// be registered, and again the first entry for a name stays.
void TQXFileSetFilterRegistry::RegisterFilterFrame(const TClassInfo& filterClass, const TClassInfo& frameClass) {
  const std::string name = TQXFileSetFilterBase::TypeNameOfClass(filterClass);
  if (name.empty()) throw EArgumentException("Class " + filterClass.Name() + " is not a file-set filter");
  std::lock_guard g(FLock);
  for (const auto& f : FFrames)
    if (SameTextAZ(f.first, name)) return;
  FFrames.emplace_back(name, &frameClass);
}

TRef<IQXFileSetFilterRegistry> TCoreFileSets::FilterRegistry() {
  return TCoreIoC::Resolve<IQXFileSetFilterRegistry>();
}

TRef<IQXFileSetDesignServices> TCoreFileSets::DesignService() {
  return TCoreIoC::Resolve<IQXFileSetDesignServices>();
}

// --- class descriptions and start-up ------------------------------------------------------

KS_BEGIN_CLASS(TQXFileSetFilterBase, TSerializableObject)
  c.Interfaces<IQXFileSetFilter>();
  // Has a getter only and follows from the class, so it is not stored.
  c.Property("FilterTypeName", &TQXFileSetFilterBase::GetFilterTypeName).Stored(false);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetFilterContains, TQXFileSetFilterBase)
  using F = TQXFileSetFilterContains;
  c.Interfaces<IQXFileSetFilterContains>();
  c.Attribute(SerializeAs("fileset.filter.contains"));
  c.Property("CompareText", &F::CompareText, &F::CompareText);
  c.Property("CaseSensitive", &F::CaseSensitive, &F::CaseSensitive);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetFilterPathContains, TQXFileSetFilterBase)
  using F = TQXFileSetFilterPathContains;
  c.Interfaces<IQXFileSetFilterPathContains>();
  c.Attribute(SerializeAs("fileset.filter.pathcontains"));
  c.Property("CompareText", &F::CompareText, &F::CompareText);
  c.Property("CaseSensitive", &F::CaseSensitive, &F::CaseSensitive);
  c.Property("IsRegExp", &F::IsRegExp, &F::IsRegExp);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetFilterAttribs, TQXFileSetFilterBase)
  using F = TQXFileSetFilterAttribs;
  c.Interfaces<IQXFileSetFilterAttribs>();
  c.Attribute(SerializeAs("fileset.filter.attribs"));
  // Goes through the setter, so a text read from a file is also brought into the four-place form
  // that TestMatch relies on.
  c.Property("Attribs", &F::GetAttribs, &F::SetAttribs);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetFilterDate, TQXFileSetFilterBase)
  using F = TQXFileSetFilterDate;
  c.Interfaces<IQXFileSetFilterDate>();
  c.Attribute(SerializeAs("fileset.filter.date"));
  c.Property("TheDateTime", &F::TheDateTime, &F::TheDateTime);
  // When this gives a date other than 0, it takes precedence over TheDateTime.
  c.Property("TheDateTimeAsStr", &F::TheDateTimeAsStr, &F::TheDateTimeAsStr);
  c.Property("When", &F::When, &F::When);
  c.Property("Granularity", &F::Granularity, &F::Granularity);
  c.Property("FileDateAttrib", &F::FileDateAttrib, &F::FileDateAttrib);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetFilterSize, TQXFileSetFilterBase)
  using F = TQXFileSetFilterSize;
  c.Interfaces<IQXFileSetFilterSize>();
  c.Attribute(SerializeAs("fileset.filter.size"));
  c.Property("Size", &F::Size, &F::Size);
  c.Property("CompareBy", &F::CompareBy, &F::CompareBy);
  c.Property("Units", &F::Units, &F::Units);
KS_END_CLASS

KS_BEGIN_CLASS(TQXFileSetFilterList, TSerializableObject)
  c.Attribute(SerializeAs("fileset.filterlist"));
  c.Interfaces<IQXFileSetFilterList, IQXDispatchMembers>();
  c.Property("Count", &TQXFileSetFilterList::GetCount).Stored(false);
  c.Method("AddFilter", &TQXFileSetFilterList::AddFilter, {"typeName"});
  c.Method("Clear", &TQXFileSetFilterList::Clear, {});
  c.Method("Delete", &TQXFileSetFilterList::Delete, {"index"});
  c.Method("IndexOf", &TQXFileSetFilterList::IndexOf, {"value"});
  c.Method("GetFilter", &TQXFileSetFilterList::GetFilter, {"index"});
KS_END_CLASS

namespace FileSets::Filters {

void RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXFileSetFilterList, TQXFileSetFilterList>(false);
  // Has to be one shared object: RegisterFilterTypes fills it, and AddFilter later resolves it
  // again and expects the entries to be there.
  TCoreIoCRegister::RegisterType<IQXFileSetFilterRegistry, TQXFileSetFilterRegistry>(true);
  // Lets these classes be created when a project is read. A new filter class needs an entry here
  // and another in RegisterFilterTypes, which serves creation by type name.
  TSerializationRegistry::RegisterClasses(
      {&TQXFileSetFilterList::StaticClassInfo(), &TQXFileSetFilterContains::StaticClassInfo(),
       &TQXFileSetFilterPathContains::StaticClassInfo(), &TQXFileSetFilterAttribs::StaticClassInfo(),
       &TQXFileSetFilterDate::StaticClassInfo(), &TQXFileSetFilterSize::StaticClassInfo()});
}

// Must run after RegisterTypes, as it resolves the registry registered there.
void RegisterFilterTypes() {
  TRef<IQXFileSetFilterRegistry> r = TCoreFileSets::FilterRegistry();
  r->RegisterFilter(TQXFileSetFilterContains::StaticClassInfo());
  r->RegisterFilter(TQXFileSetFilterPathContains::StaticClassInfo());
  r->RegisterFilter(TQXFileSetFilterAttribs::StaticClassInfo());
  r->RegisterFilter(TQXFileSetFilterDate::StaticClassInfo());
  r->RegisterFilter(TQXFileSetFilterSize::StaticClassInfo());
}

void RegisterScriptFunctions() {
  // Scripting is optional: without its service there is nothing to register with, and that is no
  // error.
  if (!TCoreIoC::IsRegistered<ICoreScriptingService>()) return;
  TRef<ICoreScriptingService> scripting = CoreScriptingService();
  // These names must match the methods in the class description of the list. Count is a property
  // there and so is not among them.
  for (const char* name : {"AddFilter", "Clear", "Delete", "IndexOf", "GetFilter"})
    scripting->RegisterScriptFunction(TQXFileSetFilterList::StaticClassInfo(), name, name);
}

}  // namespace FileSets::Filters

}  // namespace Kestro::Core
