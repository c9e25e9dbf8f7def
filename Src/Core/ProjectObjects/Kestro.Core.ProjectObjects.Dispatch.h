// The automation members of the project-object list and services: the fixed
// dispatch ID of each member name (names compared ignoring letter case) and
// the call behind each ID, with arguments in script order. The objects
// implement `IQXDispatchMembers` of the automation layer, which makes them
// callable by name (see Kestro.Platform.Automation.Members.h).
#pragma once

#include <vector>

#include "Platform/Automation/Kestro.Platform.Automation.Members.h"

namespace Kestro::Core {

namespace ProjectObjectDispatch {
// The member tables of the object list, the object service and the design
// service.
const std::vector<TDispatchMember>& ListMembers();
const std::vector<TDispatchMember>& ServiceMembers();
const std::vector<TDispatchMember>& DesignServiceMembers();
}  // namespace ProjectObjectDispatch

}  // namespace Kestro::Core
