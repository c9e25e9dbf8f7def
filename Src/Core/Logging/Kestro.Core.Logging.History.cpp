/*
 * Passes the run-history calls on to one replaceable log archive: the reference is read and
 * swapped under a lock, and each call then works on its own reference, so the archive is not used
 * under that lock.
 */
#include "Core/Logging/Kestro.Core.Logging.History.h"

#include "Core/Utils/Kestro.Core.Utils.IoC.h"
#include "RTL/Kestro.RTL.GuardedValue.h"

namespace Kestro::Core {

TRef<IQXLogArchive> TQXBuildHistoryCollection::GetLogArchive() { return GuardedGet(FLock, FLogArchive); }

void TQXBuildHistoryCollection::SetLogArchive(const TRef<IQXLogArchive>& value) {
  GuardedSet(FLock, FLogArchive, value);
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
