// Registration of every built-in action with the action service, in a fixed
// order (which is the order the designer lists them in within a category).
// Runs once: a second call does nothing. A call that raised part-way leaves
// the registrations already made and may be repeated.
#pragma once

namespace Kestro::Core::Actions::Register {
void RegisterCoreActions();
}  // namespace Kestro::Core::Actions::Register
