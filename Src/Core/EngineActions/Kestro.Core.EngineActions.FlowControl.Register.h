// Registration of the flow-control actions with the action service (which
// also makes their serialize names known to every project format). Safe to
// call more than once: a class registered before is left as it is.
#pragma once

namespace Kestro::Core::Actions::FlowControl {
void RegisterFlowControlActions();
}  // namespace Kestro::Core::Actions::FlowControl
