/*
 * Maps the member names callable on the object list and the two services to fixed numbers.
 * TQXProjectObjectList switches on the numbers in ListMembers, so the two must change together;
 * the same number means different members in different tables.
 */
#include "Core/ProjectObjects/Kestro.Core.ProjectObjects.Dispatch.h"

namespace Kestro::Core {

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
