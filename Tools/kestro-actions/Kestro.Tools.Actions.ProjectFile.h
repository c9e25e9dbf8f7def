// The reference of the whole project file: every object a project file can
// hold besides the actions (which docs/Actions.md describes), with its
// stored name, its properties and the child objects it takes, and the
// event scripts of each action with their variables.
//
// The objects each object takes are found out from the objects themselves,
// not from a list kept here: a new object of the parent's class is given a
// new object of the child's class as a reader gives it, and the child is
// taken when the parent then hands it on to a writer. An object that a
// parent drops is dropped from a file too, without a word, which is what the
// reference must tell.
#pragma once

#include <string>

namespace Kestro::Tools {

// `templateText` with each of its marker lines replaced by what the
// registries give: "@OBJECTS@" (the objects, from the project down),
// "@ACTION-CHILDREN@" (the objects actions take) and "@EVENTS@" (the event
// scripts of each action class). Raises for a marker it does not know or
// one the template lacks, so that template and generator stay in step.
std::string ProjectFileReference(const std::string& templateText);

}  // namespace Kestro::Tools
