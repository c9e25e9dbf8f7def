/*
 * Makes cancellation sources from a replaceable token class. The class is a function pointer held
 * in one process-wide atomic; each creation reads it, makes a token and checks its interfaces
 * before wrapping it, so a replacement affects later sources only.
 */
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.h"

#include <atomic>

#include "RTL/Kestro.RTL.Exceptions.h"
#include "Libraries/HttpClient/Kestro.Libraries.HttpClient.CancellationToken.Impl.h"

namespace Kestro::HttpClient {

namespace {
std::atomic<TCancellationTokenClass>& TokenClass() {
  // Initialised on first use, so a class can be registered even during static initialisation of
  // another source file.
  static std::atomic<TCancellationTokenClass> tokenClass{TokenClassOf<TCancellationToken>()};
  return tokenClass;
}
}  // namespace

Core::TRef<ICancellationTokenSource> TCancellationTokenSourceFactory::Create() {
  // Loaded once, so the null check and the call use the same class even if another thread
  // registers a new one meanwhile.
  TCancellationTokenClass tokenClass = TokenClass().load();
  if (!tokenClass) throw Core::EArgumentException("No token class is registered");
  Core::TRef<TCancellationTokenBase> token = tokenClass();
  Core::TRef<ICancellationTokenManage> manage = token.As<ICancellationTokenManage>();
  if (!manage) throw Core::EIntfCastError("Interface not supported");
  void* raw = nullptr;
  if (token->QueryInterface(ICancellationToken::IID, &raw) != Core::S_OK)
    throw Core::Exception("Registered Token class does not implement required interface ICancellationToken");
  // Gives back the reference that the successful query added; `manage` keeps the token alive. The
  // void pointer must first be cast to the interface that was asked for.
  static_cast<Core::IInterface*>(static_cast<ICancellationToken*>(raw))->Release();
  raw = nullptr;
  if (token->QueryInterface(ICancellationTokenManage::IID, &raw) != Core::S_OK)
    throw Core::Exception("Registered Token class does not implement required interface ICancellationTokenManage");
  static_cast<Core::IInterface*>(static_cast<ICancellationTokenManage*>(raw))->Release();
  return Core::MakeInterface<ICancellationTokenSource, TCancellationTokenSource>(manage);
}

void TCancellationTokenSourceFactory::RegisterTokenClass(TCancellationTokenClass value) { TokenClass().store(value); }

}  // namespace Kestro::HttpClient
