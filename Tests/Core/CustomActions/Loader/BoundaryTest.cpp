// Across the boundaries of a process that links the library and loads a
// plug-in (the test plug-in): exceptions thrown on one side and caught on
// another, both ways, dynamic_cast of an object the plug-in made, and the
// type information each side sees of the library's types. Each type is one
// object in the process: a copy kept inside one side would still be
// caught (the names match) but `&typeid` tells it apart.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "Core/Actions/Kestro.Core.Actions.Base.h"
#include "Core/CustomActions/Loader/TestPluginInterface.h"
#include "Core/Interfaces/Actions/Kestro.Core.Interfaces.Actions.CustomContract.h"
#include "RTL/Kestro.RTL.Variant.h"

using namespace Kestro::Core;

namespace {

using TThrow = void (*)();
using TCatch = const std::type_info* (*)(TThrow);
using TTypeOf = const std::type_info* (*)(int);
using TObject = IInterface* (*)();

template <class F>
F Export(void* plugin, const char* name) {
  return reinterpret_cast<F>(dlsym(plugin, name));
}

}  // namespace

TEST(Boundaries, ExceptionsAndTypesCrossTheLibraryThePluginAndTheProgram) {
  void* plugin = dlopen((std::string(TEST_PLUGIN_DIR) + "/libKestroTestPlugin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  const auto throwInPlugin = Export<TThrow>(plugin, "TestPluginThrow");
  const auto catchInPlugin = Export<TCatch>(plugin, "TestPluginCatch");
  const auto typeInPlugin = Export<TTypeOf>(plugin, "TestPluginTypeOf");
  const auto objectOfPlugin = Export<TObject>(plugin, "TestPluginObject");
  ASSERT_TRUE(throwInPlugin && catchInPlugin && typeInPlugin && objectOfPlugin);

  // The plug-in's view of the library's types is the program's.
  const std::type_info* const types[] = {&typeid(Exception), &typeid(EArgumentException), &typeid(EVariantTypeCastError),
                                         &typeid(IInterface), &typeid(TInterfacedObject), &typeid(TQXAction),
                                         &typeid(ICustomAction)};
  for (int i = 0; i < static_cast<int>(std::size(types)); ++i)
    EXPECT_EQ(typeInPlugin(i), types[i]) << types[i]->name();

  // Thrown in the plug-in, caught here by its own type.
  try {
    throwInPlugin();
    ADD_FAILURE() << "nothing was thrown";
  } catch (const EArgumentException& e) {
    EXPECT_EQ(&typeid(e), &typeid(EArgumentException));
    EXPECT_STREQ(e.what(), "thrown by the test plug-in");
  }
  // Thrown here, and thrown in the library, caught in the plug-in.
  EXPECT_EQ(catchInPlugin([] { throw EAssertionFailed("thrown by the program"); }), &typeid(EAssertionFailed));
  EXPECT_EQ(catchInPlugin([] { static_cast<void>(Variant("not a number").ToInt64()); }),
            &typeid(EVariantTypeCastError));
  // Thrown in the library, caught here.
  try {
    static_cast<void>(Variant("not a number").ToInt64());
    ADD_FAILURE() << "nothing was thrown";
  } catch (const EVariantError& e) {
    EXPECT_EQ(&typeid(e), &typeid(EVariantTypeCastError));
  }

  // An object the plug-in made, seen through the library's classes.
  IInterface* object = objectOfPlugin();
  ASSERT_NE(object, nullptr);
  EXPECT_NE(dynamic_cast<TInterfacedObject*>(object), nullptr);
  EXPECT_NE(dynamic_cast<Testing::IGreeter*>(object), nullptr);
  object->Release();
}
