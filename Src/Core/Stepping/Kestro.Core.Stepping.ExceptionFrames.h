// Try-block frames of one target runner.
//
// A Try action opens a frame that knows the block's Catch, Finally and End
// (the enabled, non-comment siblings that follow the Try in that order). The
// frame tracks which part of the block runs and answers where execution goes
// when an error, a stop or an exit of the action list passes through it.
// Frames sit on a stack whose top is the innermost open block.
#pragma once

#include <cstdint>
#include <vector>

#include "Core/Actions/Kestro.Core.Actions.Interfaces.h"
#include "RTL/Kestro.RTL.Interfaces.h"

namespace Kestro::Core {

enum class TQXExceptionBlockType : uint8_t { ebNone = 0, ebTry = 1, ebCatch = 2, ebFinally = 3 };

class IQXExceptionFrame : public virtual IInterface {
 public:
  KS_INTERFACE(IQXExceptionFrame, "{5E0B5D2A-7B1C-4C1B-9E55-2B8E77A5C6B1}")
  virtual TRef<IQXAction> GetTryAction() = 0;
  virtual void SetTryAction(const TRef<IQXAction>& value) = 0;
  virtual TRef<IQXAction> GetCatchAction() = 0;
  virtual TRef<IQXAction> GetFinallyAction() = 0;
  virtual TRef<IQXAction> GetEndAction() = 0;
  virtual bool GetStopOccurred() = 0;
  virtual TQXExceptionBlockType GetCurrentBlock() = 0;
  virtual TRef<IQXAction> HandleAction_ExitActionList() = 0;
  virtual TRef<IQXAction> HandleException(const std::string& errorActionDesc, const std::string& errorMessage) = 0;
  virtual TRef<IQXAction> HandleStopBuild(bool runResult) = 0;
  virtual bool ExceptionOccurred() = 0;
  // Raises "Invalid action passed to TQXExceptionFrame.StartBlock" for an
  // action that is not a Try, Catch or Finally.
  virtual void StartBlock(const TRef<IQXAction>& action) = 0;
};

class IQXActionExceptionBlockStack : public virtual IInterface {
 public:
  KS_INTERFACE(IQXActionExceptionBlockStack, "{0C7E5C3B-0B0E-4B5A-9F0B-6B9C2A3D4E5F}")
  virtual void PushTry(const TRef<IQXAction>& tryAction) = 0;
  virtual TRef<IQXExceptionFrame> Pop() = 0;
  virtual TRef<IQXExceptionFrame> Peek() = 0;
  virtual int32_t Depth() = 0;
  virtual void Clear() = 0;
};

class TQXExceptionFrame : public TInterfacedObject, public IQXExceptionFrame {
 public:
  TRef<IQXAction> GetTryAction() override { return FTryAction; }
  void SetTryAction(const TRef<IQXAction>& value) override;
  TRef<IQXAction> GetCatchAction() override { return FCatchAction; }
  TRef<IQXAction> GetFinallyAction() override { return FFinallyAction; }
  TRef<IQXAction> GetEndAction() override { return FEndAction; }
  bool GetStopOccurred() override { return FStopOccurred; }
  TQXExceptionBlockType GetCurrentBlock() override { return FCurrentBlock; }
  TRef<IQXAction> HandleAction_ExitActionList() override;
  TRef<IQXAction> HandleException(const std::string& errorActionDesc, const std::string& errorMessage) override;
  TRef<IQXAction> HandleStopBuild(bool runResult) override;
  bool ExceptionOccurred() override { return FExceptionOccurred; }
  void StartBlock(const TRef<IQXAction>& action) override;

 private:
  TRef<IQXAction> FinallyElseEnd();
  void RecordErrorOnEnd(const std::string& errorActionDesc, const std::string& errorMessage);

  TRef<IQXAction> FTryAction, FCatchAction, FFinallyAction, FEndAction;
  TQXExceptionBlockType FCurrentBlock = TQXExceptionBlockType::ebNone;
  bool FExceptionOccurred = false;
  bool FStopOccurred = false;
};

class TQXActionExceptionBlockStack : public TInterfacedObject, public IQXActionExceptionBlockStack {
 public:
  void PushTry(const TRef<IQXAction>& tryAction) override;
  TRef<IQXExceptionFrame> Pop() override;
  TRef<IQXExceptionFrame> Peek() override;
  int32_t Depth() override { return static_cast<int32_t>(FFrames.size()); }
  void Clear() override { FFrames.clear(); }

 private:
  std::vector<TRef<IQXExceptionFrame>> FFrames;  // back() is the top
};

}  // namespace Kestro::Core
