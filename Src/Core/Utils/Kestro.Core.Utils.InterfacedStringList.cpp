/*
 * Removes items by index or by held object from a list whose kind is fixed at construction.
 */
#include "Core/Utils/Kestro.Core.Utils.InterfacedStringList.h"

namespace Kestro::Core {

TBaseInterfacedStringList::TBaseInterfacedStringList(bool hashed)
    : FList(hashed ? std::make_unique<THashedStringList>() : std::make_unique<TStringList>()) {}

TBaseInterfacedStringList::~TBaseInterfacedStringList() { FList->Clear(); }

void TBaseInterfacedStringList::Delete(int index) {
  // With three items, index 3 or -1 returns here and never reaches the list.
  if (index < 0 || index >= FList->Count()) return;
  FList->Delete(index);
}

void TBaseInterfacedStringList::Remove(const TRef<IInterface>& obj) {
  int index = IndexOfObject(obj);
  if (index >= 0) FList->Delete(index);
}

}  // namespace Kestro::Core
