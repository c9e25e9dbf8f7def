/*
 * Keeps the registry of option pages, one TOptionInfo per page, identified by category and name.
 * Pages come in either as compiled classes through RegisterOptions or as custom definitions
 * through RegisterCustomOptions, and extra page classes can then be attached to an entry. Methods
 * that touch the registry's list hold OptionsRegistryLock, while lookups of the option objects
 * themselves go to OptionsList.
 */
#include "Core/Options/Kestro.Core.Options.Custom.Service.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Core/Interfaces/CustomActions/Kestro.Core.Interfaces.CustomActions.h"
#include "Core/Options/Kestro.Core.Options.Custom.h"
#include "Core/Options/Kestro.Core.Options.Def.h"
#include "RTL/Kestro.RTL.Unicode.h"

namespace Kestro::Core {

namespace {

// Builds the key that registration and lookup must share, for example "Runvale\Encryption".
std::string OptionKey(const std::string& category, const std::string& name) { return category + "\\" + name; }

int32_t ReadInt32LE(const std::string& data, size_t pos) {
  uint32_t v = 0;
  // Starts at the highest byte, so the bytes 10 00 00 00 (hex) give 16. The cast to unsigned char
  // keeps a byte above 127 from being sign-extended into the others.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[pos + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

}  // namespace

bool IsBitmap16x16(const TBitmap& bitmap) {
  // File header (14 bytes), then the info header: width at 18, height at 22
  // (negative for top-down images).
  const std::string& d = bitmap.Data;
  // 26 bytes is the least that holds the height, four bytes from offset 22, so both reads below
  // stay inside the data.
  if (d.size() < 26 || d[0] != 'B' || d[1] != 'M') return false;
  return ReadInt32LE(d, 18) == 16 && std::abs(ReadInt32LE(d, 22)) == 16;
}

// Compares without regard to case, so "runvale\ENCRYPTION" finds "Runvale\Encryption". It takes no
// lock itself: the caller must hold OptionsRegistryLock. The list keeps ownership of the entry
// returned.
TOptionInfo* TOptionsService::Find(const std::string& key) {
  std::string folded = UnicodeUpperCase(key);
  for (const auto& info : FOptionInfoList)
    if (UnicodeUpperCase(info->Name) == folded) return info.get();
  return nullptr;
}

void TOptionsService::RegisterOptions(const TQXOptionsObjectClass& pageClass, const std::string& imageName) {
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  std::string category = pageClass.GetCategory();
  std::string key = OptionKey(category, pageClass.GetName());
  // The first registration of a key wins; a repeat leaves the existing entry as it is.
  if (!Find(key)) {
    auto info = std::make_unique<TOptionInfo>();
    // Only the address is kept, so the class object must outlive the entry.
    info->OptionClass = &pageClass;
    info->Name = key;
    info->Category = category;
    info->SearchKeyWords = pageClass.RegGetSearchKeyWords();
    info->OptionType = ktMachine;
    // Every page is registered without an image: there are no module
    // resources to take one from.
    (void)imageName;
    FOptionInfoList.push_back(std::move(info));
  }
  // Runs for a repeated registration too, not just when an entry was added.
  ResetRegisteredOptionsList();
}

void TOptionsService::RegisterOptionPages(const TQXOptionsObjectClass& pageClass, const TOptionPages& pageClasses) {
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  // Pages for a key that is not registered are dropped silently, so the owning page must be
  // registered first.
  if (TOptionInfo* info = Find(OptionKey(pageClass.GetCategory(), pageClass.GetName())))
    info->AddPageClasses(pageClasses);
}

void TOptionsService::RegisterObjectOptionPages(const TRef<IQXOptionsObject>& page, const TOptionPages& pageClasses) {
  if (!page) return;
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  if (TOptionInfo* info = Find(OptionKey(page->GetOptionsCategory(), page->GetOptionsName())))
    info->AddPageClasses(pageClasses);
}

TRef<IQXOptionsObject> TOptionsService::GetOptions(const std::string& category, const std::string& name) {
  return OptionsList()->GetOptions(category, name);
}

TRef<IQXOptionsObject> TOptionsService::FindOptions(const std::string& name) {
  return OptionsList()->FindOptions(name);
}

TRef<IStringExpand> TOptionsService::GetStringExpander() { return MakeInterface<IStringExpand, TOptionStringExpand>(); }

TOptionInfo* TOptionsService::GetItem(int index) {
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  // An index outside the list gives null, so a caller whose count has gone stale gets no entry
  // instead of a bad access.
  if (index < 0 || index >= static_cast<int>(FOptionInfoList.size())) return nullptr;
  // The entry is held by unique_ptr, so this pointer stays valid when the list grows, although the
  // lock is released on return.
  return FOptionInfoList[static_cast<size_t>(index)].get();
}

TOptionInfo* TOptionsService::FindInfo(const TRef<IQXOptionsObject>& page) {
  if (!page) return nullptr;
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  return Find(OptionKey(page->GetOptionsCategory(), page->GetOptionsName()));
}

int TOptionsService::GetCount() {
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  return static_cast<int>(FOptionInfoList.size());
}

void TOptionsService::RegisterCustomOptions(const std::string& optionTypeID, const std::string& searchKeyWords,
                                            const TBitmap* image) {
  std::lock_guard<TCriticalSection> guard(OptionsRegistryLock());
  TRef<IQXUserOptionsDef> def = TCoreCustomActions::Services()->GetOptionsDef(optionTypeID);
  // An option type without a definition adds nothing and reports nothing.
  if (!def) return;
  auto info = std::make_unique<TOptionInfo>();
  // All custom pages share this one class; OptionTypeID tells them apart.
  info->OptionClass = &TQXOptionsObjectClass::Of<TQXUserOptionsObject>();
  info->Category = def->GetCategory();
  info->Name = OptionKey(info->Category, def->GetOptionTitle());
  info->SearchKeyWords = searchKeyWords;
  // Any location other than olUser counts as machine-wide.
  info->OptionType = def->GetOptionsLocation() == TQXOptionsSaveLocation::olUser ? ktUser : ktMachine;
  info->OptionTypeID = optionTypeID;
  // The image is copied, so the caller keeps its own. One of another size is ignored and the page
  // is still registered, without a bitmap.
  if (image && IsBitmap16x16(*image)) info->Bitmap = std::make_unique<TBitmap>(*image);
  FOptionInfoList.push_back(std::move(info));
}

}  // namespace Kestro::Core
