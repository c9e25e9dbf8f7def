#include "Core/Logging/Kestro.Core.Logging.History.h"

#include "Core/Utils/Kestro.Core.Utils.IoC.h"

namespace Kestro::Core {

TRef<IQXLogArchive> TQXBuildHistoryCollection::GetLogArchive() {
  std::lock_guard<std::mutex> g(FLock);
  return FLogArchive;
}

void TQXBuildHistoryCollection::SetLogArchive(const TRef<IQXLogArchive>& value) {
  std::lock_guard<std::mutex> g(FLock);
  FLogArchive = value;
}

TRef<IQXLogArchive> TQXBuildHistoryCollection::Archive() {
  TRef<IQXLogArchive> a = GetLogArchive();
  if (!a) throw Exception("No log archive set");
  return a;
}

void TQXBuildHistoryCollection::RegisterTypes() {
  TCoreIoCRegister::RegisterType<IQXBuildHistoryCollection, TQXBuildHistoryCollection>(false);
}

}  // namespace Kestro::Core
