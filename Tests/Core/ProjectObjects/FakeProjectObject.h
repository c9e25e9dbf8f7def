// A project object that has only a name and a category and counts its
// resets: it stands for any object a project holds (a list, a property
// set...) in the tests of the object list and of the project.
#pragma once

#include <string>
#include <utility>

#include "Core/Interfaces/ProjectObjects/Kestro.Core.Interfaces.ProjectObjects.h"

namespace KestroTest {

class TFakeProjectObject : public Kestro::Core::TInterfacedObject, public virtual Kestro::Core::IProjectObject {
 public:
  TFakeProjectObject(std::string name, std::string category)
      : Name(std::move(name)), Category(std::move(category)) {}
  std::string Get_Category() override { return Category; }
  std::string Get_Name() override { return Name; }
  void Set_Name(const std::string& value) override { Name = value; }
  void Reset() override { ++Resets; }
  std::string Name, Category;
  int Resets = 0;
};

}  // namespace KestroTest
