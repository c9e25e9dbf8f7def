#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"

#include "Core/Utils/RTL/Kestro.Core.RTL.Unicode.h"

namespace Kestro::Core {

int32_t FindDispatchID(const std::vector<TDispatchMember>& table, std::string_view name) {
  for (const TDispatchMember& m : table)
    if (SameTextAZ(m.Name, name)) return m.DispID;
  return -1;
}

namespace ProjectObjectDispatch {

const std::vector<TDispatchMember>& ListMembers() {
  static const std::vector<TDispatchMember> table = {
      {"Get_Count", 200}, {"Count", 200}, {"FindObjectByName", 201}, {"ProjectObjects", 202}};
  return table;
}

const std::vector<TDispatchMember>& ServiceMembers() {
  static const std::vector<TDispatchMember> table = {
      {"RegisterObject", 201},      {"UnRegisterObject", 202},    {"GetRegisteredObject", 203},
      {"IsDuplicateObject", 204},   {"AquireProjectObject", 205}, {"ReleaseObject", 206}};
  return table;
}

const std::vector<TDispatchMember>& DesignServiceMembers() {
  static const std::vector<TDispatchMember> table = {{"GetObjectList", 200}, {"GetRegisteredObject", 201}};
  return table;
}

}  // namespace ProjectObjectDispatch

}  // namespace Kestro::Core
