// Cancellation tokens: a waitable cancellation flag. The owner of an
// operation holds a token source and cancels through it; the code doing the
// work holds the token and polls `IsCancelled` or waits on `GetHandle`
// together with its own file descriptors. The HTTP client takes a token in
// every send.
//
// The class of the tokens that sources hold can be replaced by a host
// (`TCancellationTokenSourceFactory::RegisterTokenClass`, at start-up,
// before any source is made): its `GetHandle` must return a file descriptor
// that polls readable while the token is cancelled.
//
// Tokens are shared between threads; every operation may be called from any
// thread.
#pragma once

#include <cstdint>

#include "RTL/Kestro.RTL.Interfaces.h"
#include "RTL/Kestro.RTL.Sync.h"

namespace Kestro::HttpClient {

class ICancellationToken : public virtual Core::IInterface {
 public:
  KS_INTERFACE(ICancellationToken, "{481A7D4C-60D2-4AE5-AE14-F2298E89B638}")
  // A file descriptor that polls readable while the token is cancelled; it
  // stays owned by the token.
  virtual int GetHandle() = 0;
  virtual bool IsCancelled() = 0;
  // Waits until the token is cancelled or `timeout` milliseconds have passed
  // (Core::INFINITE waits for ever).
  virtual Core::TWaitResult WaitFor(uint32_t timeout) = 0;
};

class ICancellationTokenManage : public virtual ICancellationToken {
 public:
  KS_INTERFACE(ICancellationTokenManage, "{D3472D4F-0155-4DDA-80F8-01F44516952A}")
  virtual void Reset() = 0;
  virtual void Cancel() = 0;
};

class ICancellationTokenSource : public virtual Core::IInterface {
 public:
  KS_INTERFACE(ICancellationTokenSource, "{4B7627AE-E8CE-4857-90D7-3C6D5B8A4F9F}")
  virtual void Reset() = 0;
  virtual void Cancel() = 0;
  // The held token (the same object every time).
  virtual Core::TRef<ICancellationToken> Token() = 0;
};

// Base of every token class that can be registered with the factory.
class TCancellationTokenBase : public Core::TInterfacedObject {
 protected:
  TCancellationTokenBase() = default;
};

// A registrable token class: a function that makes a new token.
using TCancellationTokenClass = Core::TRef<TCancellationTokenBase> (*)();

// The token class of type T, for `RegisterTokenClass`.
template <class T>
TCancellationTokenClass TokenClassOf() {
  return []() -> Core::TRef<TCancellationTokenBase> { return Core::MakeObject<T>(); };
}

class TCancellationTokenSource : public Core::TInterfacedObject, public ICancellationTokenSource {
 public:
  explicit TCancellationTokenSource(Core::TRef<ICancellationTokenManage> token) : FToken(std::move(token)) {}

  void Reset() override { FToken->Reset(); }
  void Cancel() override { FToken->Cancel(); }
  Core::TRef<ICancellationToken> Token() override { return Core::TRef<ICancellationToken>(FToken.Get()); }

 private:
  Core::TRef<ICancellationTokenManage> FToken;
};

class TCancellationTokenSourceFactory {
 public:
  TCancellationTokenSourceFactory() = delete;

  // A new source holding a new token of the registered class. Raises
  // EIntfCastError when the token lacks ICancellationTokenManage, and
  // "Registered Token class does not implement required interface
  // ICancellationToken" when it does not answer for ICancellationToken.
  static Core::TRef<ICancellationTokenSource> Create();
  // Replaces the token class for every later `Create` (checked there).
  static void RegisterTokenClass(TCancellationTokenClass value);
};

}  // namespace Kestro::HttpClient
