// Environment blocks and mail messages of the custom-action contract: the
// altered flag, the text form, and late-bound calls by exact name.
#include <gtest/gtest.h>

#include "Core/CustomActions/ContextServer/Kestro.Core.CustomActions.ContextServer.h"
#include "Core/CustomActions/Kestro.Core.CustomActions.EnvironmentBlock.h"

using namespace Kestro::Core;

namespace {

class EnvironmentBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ContextServer::RegisterTypes(); }
  // Reads the variables through the late-bound contract's getter and casts to the implementation
  // class to get the whole list as one text, a line per variable, each ended by a line break.
  static std::string Text(TCustomEnvironmentBlock& block) {
    TRef<IStringsObject> vars = block.PrivateGetEnvironmentVars();
    return dynamic_cast<TStringsObjectImpl*>(vars.Get())->Get_Text();
  }
};

}  // namespace

TEST_F(EnvironmentBlockTest, AlteredFlagAndText) {
  auto block = MakeObject<TCustomEnvironmentBlock>();
  EXPECT_FALSE(block->PrivateGetIsAltered());
  EXPECT_EQ(Text(*block), "");

  // Setting from a list leaves the flag as it is.
  TRef<IStringsObject> lines = CoStringsImpl::Create();
  dynamic_cast<TStringsObjectImpl*>(lines.Get())->Set_Text("A=1\r\nB=2");
  block->SetEnvironment(lines);
  EXPECT_FALSE(block->PrivateGetIsAltered());
  // The last line gets a line break that the input did not have: "A=1\r\nB=2" went in and
  // "A=1\r\nB=2\r\n" comes out.
  EXPECT_EQ(Text(*block), "A=1\r\nB=2\r\n");

  // A name already in the block is changed in place, so A stays in front of B; unlike
  // SetEnvironment, this marks the block as altered.
  block->AddOrSet("A", "3");
  EXPECT_TRUE(block->PrivateGetIsAltered());
  EXPECT_EQ(Text(*block), "A=3\r\nB=2\r\n");
  block->RemoveVariable("B");
  EXPECT_EQ(Text(*block), "A=3\r\n");
}

TEST_F(EnvironmentBlockTest, FlagIsSetBeforeTryingExceptForRemoval) {
  struct Case {
    const char* Name;
    std::function<void(TCustomEnvironmentBlock&)> Change;
    // AddOrSet raises the flag before it looks at the name, so a refused "BAD=NAME" leaves the
    // block marked as altered though nothing was stored. RemoveVariable refuses the empty name
    // first and the flag stays false.
    bool AlteredAfterFailure;
  } cases[] = {
      {"AddOrSet", [](TCustomEnvironmentBlock& b) { b.AddOrSet("BAD=NAME", "x"); }, true},
      {"RemoveVariable", [](TCustomEnvironmentBlock& b) { b.RemoveVariable(""); }, false},
  };
  for (const Case& c : cases) {
    auto block = MakeObject<TCustomEnvironmentBlock>();
    EXPECT_THROW(c.Change(*block), Exception) << c.Name;
    EXPECT_EQ(block->PrivateGetIsAltered(), c.AlteredAfterFailure) << c.Name;
  }
}

TEST_F(EnvironmentBlockTest, LoadsTheProcessEnvironment) {
  ::setenv("KESTRO_ENV_BLOCK_TEST", "yes", 1);
  auto block = MakeObject<TCustomEnvironmentBlock>();
  block->LoadCurrentEnvironmentBlock();
  EXPECT_TRUE(block->PrivateGetIsAltered());
  // Searches for the one variable set above instead of comparing the whole text, as the rest
  // depends on the machine the test runs on.
  EXPECT_NE(Text(*block).find("KESTRO_ENV_BLOCK_TEST=yes\r\n"), std::string::npos);
  ::unsetenv("KESTRO_ENV_BLOCK_TEST");
}

TEST_F(EnvironmentBlockTest, LateBoundNamesAreExact) {
  auto block = MakeObject<TCustomEnvironmentBlock>();
  auto message = MakeObject<TQXCustomActionMessageImpl>("Build");
  struct Case {
    IQXDispatchMembers* Object;
    const char* Name;
    // IDs count up from 200 separately for each class, so 200 is Clear on a block and Get_Name on
    // a message. SetEnvironment can be called from C++ but has no ID, and "clear" fails because
    // case matters.
    int32_t ID;
  } cases[] = {{block.Get(), "Clear", 200},
               {block.Get(), "LoadCurrentEnvironmentBlock", 201},
               {block.Get(), "AddOrSet", 202},
               {block.Get(), "RemoveVariable", 203},
               {block.Get(), "PrivateGetEnvironmentVars", 204},
               {block.Get(), "PrivateGetIsAltered", 205},
               {block.Get(), "SetEnvironment", -1},
               {block.Get(), "clear", -1},
               {message.Get(), "Get_Name", 200},
               {message.Get(), "Set_Name", 201},
               {message.Get(), "Get_Params", 202},
               {message.Get(), "Set_Params", 203},
               {message.Get(), "get_params", -1}};
  for (const Case& c : cases) EXPECT_EQ(c.Object->GetIDOfName(c.Name), c.ID) << c.Name;
}

TEST_F(EnvironmentBlockTest, LateBoundCalls) {
  auto block = MakeObject<TCustomEnvironmentBlock>();
  TRef<IDispatch> disp(block.Get());
  Automation::Call(disp, "AddOrSet", {Variant("X"), Variant("1")});
  EXPECT_TRUE(Automation::Call(disp, "PrivateGetIsAltered").ToBoolean());
  TRef<IDispatch> vars = DispatchOf(Automation::Call(disp, "PrivateGetEnvironmentVars").ToInterface());
  EXPECT_EQ(Automation::Get(vars, "Text").ToString(), "X=1\r\n");
  Automation::Call(disp, "Clear");
  EXPECT_EQ(Text(*block), "");
  try {
    // The empty name raises inside AddOrSet. Late binding turns that into an EOleException with
    // the general exception code, and the text survives.
    Automation::Call(disp, "AddOrSet", {Variant(""), Variant("1")});
    FAIL() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), DISP_E_EXCEPTION);
    EXPECT_FALSE(e.Message().empty());
  }

  auto message = MakeObject<TQXCustomActionMessageImpl>("Build");
  EXPECT_EQ(message->Get_Params(), "");
  TRef<IDispatch> mail(message.Get());
  Automation::Call(mail, "Set_Params", {Variant("a=1")});
  EXPECT_EQ(Automation::Call(mail, "Get_Params").ToString(), "a=1");
  EXPECT_EQ(Automation::Call(mail, "Get_Name").ToString(), "Build");
}
