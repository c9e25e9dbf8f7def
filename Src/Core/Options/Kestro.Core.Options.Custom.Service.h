// The options service: the registry of option page classes, including the
// pages that action-definition packages define. One shared instance lives
// in the service container under IOptionsService.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/Options/Kestro.Core.Options.Interfaces.h"

namespace Kestro::Core {

class TOptionsService : public TInterfacedObject,
                        public IOptionsService,
                        public IQXOptionsDef,
                        public ICustomOptionsService {
 public:
  TOptionsService() = default;

  // IOptionsService
  void RegisterOptions(const TQXOptionsObjectClass& pageClass, const std::string& imageName) override;
  void RegisterOptionPages(const TQXOptionsObjectClass& pageClass, const TOptionPages& pageClasses) override;
  void RegisterObjectOptionPages(const TRef<IQXOptionsObject>& page, const TOptionPages& pageClasses) override;
  TRef<IQXOptionsObject> GetOptions(const std::string& category, const std::string& name) override;
  TRef<IQXOptionsObject> FindOptions(const std::string& name) override;
  TRef<IStringExpand> GetStringExpander() override;

  // IQXOptionsDef
  TOptionInfo* GetItem(int index) override;
  TOptionInfo* FindInfo(const TRef<IQXOptionsObject>& page) override;
  int GetCount() override;

  // ICustomOptionsService. A definition ID that the package services do
  // not know registers nothing.
  void RegisterCustomOptions(const std::string& optionTypeID, const std::string& searchKeyWords,
                             const TBitmap* image) override;

 private:
  // In registration order; entries are never removed, so pointers to them
  // stay valid for the service's life.
  std::vector<std::unique_ptr<TOptionInfo>> FOptionInfoList;

  TOptionInfo* Find(const std::string& key);
};

// True when `bitmap` holds a BMP image of exactly 16 by 16 pixels.
bool IsBitmap16x16(const TBitmap& bitmap);

}  // namespace Kestro::Core
