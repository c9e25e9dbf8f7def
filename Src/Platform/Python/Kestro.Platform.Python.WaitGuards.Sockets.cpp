// The guards of the waits of a script's sockets: receives, sends, accept
// and connect (see Kestro.Platform.Python.WaitGuards.cpp).
#include "Platform/Python/Kestro.Platform.Python.WaitGuards.h"

#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string_view>

namespace Kestro::Platform::PythonHost {

namespace {

// What a socket method's call looks like: where its flags are, and what it
// answers (for the rest of a send, or of a receive with MSG_WAITALL).
enum class TAnswer { Bytes, Count, FirstBytes, FirstCount, Other };
struct TSocketMethod {
  Py_ssize_t FlagsAt;   // the flags' position
  const char* Keyword;  // their keyword, or null
  bool Send;
  TAnswer Answer;
  Py_ssize_t SizeAt;  // the position of the size asked for (-1: the buffer's)
  // How many of the first arguments are iterables (of buffers, of
  // ancillary data) that the method reads once, and how many arguments it
  // takes at most (with those iterables).
  Py_ssize_t Iterables = 0;
  Py_ssize_t MostArgs = 0;
};
constexpr TSocketMethod cRecv{1, nullptr, false, TAnswer::Bytes, 0};
constexpr TSocketMethod cRecvInto{2, "flags", false, TAnswer::Count, 1};
constexpr TSocketMethod cRecvFrom{1, nullptr, false, TAnswer::FirstBytes, 0};
constexpr TSocketMethod cRecvFromInto{2, "flags", false, TAnswer::FirstCount, 1};
constexpr TSocketMethod cRecvMsg{2, nullptr, false, TAnswer::FirstBytes, 0};
constexpr TSocketMethod cRecvMsgInto{2, nullptr, false, TAnswer::Other, -1, 1, 3};
constexpr TSocketMethod cSend{1, nullptr, true, TAnswer::Count, -1};
constexpr TSocketMethod cSendTo{1, nullptr, true, TAnswer::Count, -1};
constexpr TSocketMethod cSendMsg{2, nullptr, true, TAnswer::Count, -1, 2, 4};

TSocketObject* SocketOf(const TCall& call) {
  return gSocketType && StoppableThread() ? reinterpret_cast<TSocketObject*>(call.Self) : nullptr;
}

// A wait for a socket's readiness of `us` microseconds (negative: none) in
// whole milliseconds, rounded up, as the interpreter waits for it (a poll
// counted in them): a time-out under a millisecond waits one.
int64_t SocketWaitUs(int64_t us) { return us < 0 ? -1 : CeilDiv(us, 1000) * 1000; }

// The socket's time-out (kept in nanoseconds) in microseconds.
int64_t SocketTimeoutUs(const TSocketObject* socket) { return CeilDiv(socket->Timeout, 1000); }

// A call on a socket with a time-out: a wait for readiness that the stop
// ends and the socket's time-out bounds, then the call.
PyObject* TimedSocketCall(const TCall& call, const TSocketObject* socket, short events) {
  if (socket->Fd < 0) return call.CallOriginal();
  const int ready = WaitUntilReady(socket->Fd, events, SocketWaitUs(SocketTimeoutUs(socket)));
  if (ready < 0) return nullptr;
  if (ready == 0) {
    PyErr_SetString(PyExc_TimeoutError, "timed out");
    return nullptr;
  }
  return call.CallOriginal();
}

// The waits of one blocking call on a socket for readiness (`events`):
// together no longer than the time-out the system gives the socket's
// blocking calls (SO_RCVTIMEO, SO_SNDTIMEO), counted from the first wait
// as the system counts it, after which the call fails with EAGAIN, as the
// original's does.
class TSocketWaits {
 public:
  TSocketWaits(int fd, short events) : FFd(fd), FEvents(events) {}
  // 1 to try the call again, -1 with the error or the stop raised.
  // `moved`: a send that has moved a part already, which an error the
  // socket had pending does not end (see WaitForRoom).
  int Wait(bool moved = false) {
    if (!FDeadline) FDeadline.emplace(SystemTimeoutUs());
    const int64_t leftUs = FDeadline->LeftUs();
    TRoom room;
    const int ready = FEvents == POLLOUT ? WaitForRoom(FFd, leftUs, room) : WaitUntilReady(FFd, FEvents, leftUs);
    FQuiet = FQuiet || room.Unix;
    if (ready == 0 || (room.Pending != 0 && !moved)) {
      errno = ready == 0 ? EAGAIN : room.Pending;
      PyErr_SetFromErrno(PyExc_OSError);
      return -1;
    }
    return ready;
  }
  // Whether the send, tried again, is to raise no SIGPIPE as it fails:
  // one of a unix-domain socket that waited (see TRoom).
  bool Quiet() const { return FQuiet; }

 private:
  int64_t SystemTimeoutUs() const {
    struct timeval limit {};
    socklen_t size = sizeof limit;
    if (::getsockopt(FFd, SOL_SOCKET, FEvents == POLLOUT ? SO_SNDTIMEO : SO_RCVTIMEO, &limit, &size) == 0 &&
        (limit.tv_sec > 0 || limit.tv_usec > 0))
      return static_cast<int64_t>(limit.tv_sec) * 1000000 + limit.tv_usec;
    return -1;
  }

  int FFd;
  short FEvents;
  bool FQuiet = false;
  std::optional<TDeadline> FDeadline;
};

// The call's arguments with MSG_DONTWAIT added to its flags, as a tuple and
// a dict (null: none), and the caller's flags; false when the original is
// to answer the call as it is (flags that are no plain int, arguments the
// method does not take).
bool ArgsNotWaiting(const TCall& call, const TSocketMethod& method, bool sendTo, long& flags, TPyRef& tuple,
                    TPyRef& dict) {
  const bool keywords = call.KwNames || (call.Dict && PyDict_GET_SIZE(call.Dict) > 0);
  if (keywords && !method.Keyword) return false;
  PyObject* given = nullptr;
  if (sendTo) {
    if (call.Count != 2 && call.Count != 3) return false;
    given = call.Count == 3 ? call.Vector[1] : nullptr;
  } else {
    given = call.Arg(method.FlagsAt, method.Keyword);
  }
  flags = 0;
  if (given && !IntOf(given, flags)) return false;
  if (flags & MSG_DONTWAIT) return true;
  TPyRef added(PyLong_FromLong(flags | MSG_DONTWAIT));
  // A dict of the keywords only where there are keywords: most calls have
  // none.
  TPyRef positional, named;
  if (!added || (keywords && !call.ToTupleAndDict(positional, named))) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t count = call.Count;
  const Py_ssize_t at = method.FlagsAt;
  if (sendTo && count == 2) {
    tuple.Reset(PyTuple_Pack(3, call.Vector[0], added.Get(), call.Vector[1]));
  } else if (count > at) {
    tuple.Reset(PyTuple_New(count));
    for (Py_ssize_t i = 0; tuple && i < count; ++i)
      PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(i == at ? added.Get() : call.Vector[i]));
  } else if (method.Keyword && (keywords || count < at)) {
    if (!positional) {
      positional.Reset(PyTuple_New(count));
      for (Py_ssize_t i = 0; positional && i < count; ++i)
        PyTuple_SET_ITEM(positional.Get(), i, Py_NewRef(call.Vector[i]));
    }
    if (!named) named.Reset(PyDict_New());
    if (!positional || !named || PyDict_SetItemString(named.Get(), method.Keyword, added.Get()) < 0) {
      PyErr_Clear();
      return false;
    }
    tuple = std::move(positional);
  } else {
    // Positional only: those before the flags that were left out take
    // their defaults (0 for a size, nothing for a send's ancillary data).
    // The first (the size, the buffers, the data) has none: a call without
    // it is the original's to refuse.
    if (count == 0) return false;
    tuple.Reset(PyTuple_New(at + 1));
    if (!tuple) {
      PyErr_Clear();
      return false;
    }
    for (Py_ssize_t i = 0; i < at; ++i)
      PyTuple_SET_ITEM(tuple.Get(), i,
                       i < count ? Py_NewRef(call.Vector[i]) : (method.Send ? PyTuple_New(0) : PyLong_FromLong(0)));
    PyTuple_SET_ITEM(tuple.Get(), at, added.Release());
  }
  if (!tuple) {
    PyErr_Clear();
    return false;
  }
  if (named && PyDict_GET_SIZE(named.Get()) > 0) dict = std::move(named);
  return true;
}

// The iterables among the arguments `tuple` (made by ArgsNotWaiting) as
// lists, read here once in the original's order, so that each try of the
// call (and the rest of a send) sees all their items: a generator is read
// to its end by the first. One that is no iterable stays, for the original
// to refuse in its own order, and so do all of a call with more arguments
// than the method takes (which reads none of them). False with the error
// its items raised.
bool IterablesRead(const TSocketMethod& method, PyObject* tuple) {
  if (PyTuple_GET_SIZE(tuple) > method.MostArgs) return true;
  for (Py_ssize_t i = 0; i < method.Iterables && i < PyTuple_GET_SIZE(tuple); ++i) {
    PyObject* given = PyTuple_GET_ITEM(tuple, i);
    if (PyList_CheckExact(given) || PyTuple_CheckExact(given)) continue;
    TPyRef iterator(PyObject_GetIter(given));
    if (!iterator) {
      PyErr_Clear();
      continue;
    }
    PyObject* items = PySequence_List(iterator.Get());
    if (!items) return false;
    PyTuple_SET_ITEM(tuple, i, items);
    Py_DECREF(given);
  }
  return true;
}

// The rest of a blocking send on a stream socket that sent a part: sent
// as the system's blocking send does, until all is sent or the socket
// fails (the part sent is the answer); the count sent, or -1 with the stop
// raised. A send that has sent a part raises no SIGPIPE when the socket
// then fails: nor does the rest (MSG_NOSIGNAL), whatever the caller's flags.
Py_ssize_t SendRest(int fd, struct iovec* iov, int count, int flags) {
  Py_ssize_t sent = 0;
  while (count > 0) {
    struct msghdr message {};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    n = ::sendmsg(fd, &message, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
    error = errno;
    Py_END_ALLOW_THREADS
    if (n > 0) {
      sent += n;
      Advance(iov, count, static_cast<size_t>(n));
    } else if (n == 0 || (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)) {
      break;
    } else if (error == EINTR) {
      if (PyErr_CheckSignals() < 0) return -1;
    } else {
      // An error the socket had pending ends the send with what it sent.
      TRoom room;
      if (WaitForRoom(fd, -1, room) < 0) return -1;
      if (room.Pending != 0) break;
      if (PyErr_CheckSignals() < 0) return -1;
    }
  }
  return sent;
}

// The rest of a blocking receive with MSG_WAITALL on a stream socket that
// received a part: received until all has come, the peer ends or the
// socket fails; the count received, or -1 with the stop raised.
Py_ssize_t ReceiveRest(int fd, char* at, Py_ssize_t length, int flags) {
  Py_ssize_t got = 0;
  while (got < length) {
    ssize_t n = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    n = ::recv(fd, at + got, static_cast<size_t>(length - got), flags | MSG_DONTWAIT);
    error = errno;
    Py_END_ALLOW_THREADS
    if (n > 0) {
      got += n;
    } else if (n == 0 || (error != EINTR && error != EAGAIN && error != EWOULDBLOCK)) {
      break;
    } else if ((error != EINTR && WaitUntilReady(fd, POLLIN, -1) < 0) || PyErr_CheckSignals() < 0) {
      return -1;
    }
  }
  return got;
}

// Whether a recvmsg's answer (data, ancillary data, flags, address) on
// `fd` brought descriptors: the system's receive that waits for all ends
// with the part that brings them, whatever is still to come. Descriptors
// that found no room show only as a cut (MSG_CTRUNC), which is theirs
// where the socket is given no credentials or security label that could
// have been cut instead.
bool BroughtDescriptors(PyObject* answer, int fd) {
  if (!PyTuple_Check(answer) || PyTuple_GET_SIZE(answer) != 4) return false;
  PyObject* items = PyTuple_GET_ITEM(answer, 1);
  long flags = 0;
  if (!PyList_Check(items) || !IntOf(PyTuple_GET_ITEM(answer, 2), flags)) return false;
  if (flags & MSG_CTRUNC) {
    int passed = 1;
    socklen_t size = sizeof passed;
    if (::getsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passed, &size) == 0 && !passed &&
        ::getsockopt(fd, SOL_SOCKET, SO_PASSSEC, &passed, &size) == 0 && !passed)
      return true;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
    PyObject* item = PyList_GET_ITEM(items, i);
    long level = 0, kind = 0;
    if (PyTuple_Check(item) && PyTuple_GET_SIZE(item) == 3 && IntOf(PyTuple_GET_ITEM(item, 0), level) &&
        IntOf(PyTuple_GET_ITEM(item, 1), kind) && level == SOL_SOCKET && kind == SCM_RIGHTS)
      return true;
  }
  return false;
}

// The answer of a blocking send, or receive with MSG_WAITALL, made without
// waiting on a stream socket (with the arguments `args`): what a blocking
// call moves (all of it) once the rest is moved too.
PyObject* Completed(const TCall& call, PyObject* args, const TSocketMethod& method, const TSocketObject* socket,
                    long flags, TPyRef result) {
  if (socket->Type != SOCK_STREAM || (!method.Send && !(flags & MSG_WAITALL)) || method.Answer == TAnswer::Other)
    return result.Release();
  const bool first = method.Answer == TAnswer::FirstBytes || method.Answer == TAnswer::FirstCount;
  if (first && (!PyTuple_Check(result.Get()) || PyTuple_GET_SIZE(result.Get()) < 1)) return result.Release();
  PyObject* answer = first ? PyTuple_GET_ITEM(result.Get(), 0) : result.Get();
  if (method.Send) {
    Py_ssize_t sent = 0;
    if (!SizeOf(answer, sent)) return result.Release();
    // The data: a buffer, or (sendmsg) a sequence of them.
    TBuffer one;
    TBuffers many;
    std::vector<struct iovec> single;
    std::vector<struct iovec>* iov = &single;
    PyObject* data = PyTuple_GET_ITEM(args, 0);  // its iterable read (see IterablesRead)
    if (method.FlagsAt == 2) {
      TPyRef items(PySequence_Fast(data, ""));
      if (!items || !many.Take(items.Get(), false)) {
        PyErr_Clear();
        return result.Release();
      }
      iov = &many.Iov;
    } else {
      if (!one.Take(data, false)) return result.Release();
      single.push_back(one.Iov());
    }
    size_t total = 0;
    for (const struct iovec& part : *iov) total += part.iov_len;
    if (static_cast<size_t>(sent) >= total || NonBlocking(socket->Fd)) return result.Release();
    struct iovec* rest = iov->data();
    int count = static_cast<int>(iov->size());
    Advance(rest, count, static_cast<size_t>(sent));
    const Py_ssize_t more = SendRest(socket->Fd, rest, count, static_cast<int>(flags));
    return more < 0 ? nullptr : PyLong_FromSsize_t(sent + more);
  }
  // A receive: the size asked for, and where the rest goes.
  const bool bytes = method.Answer == TAnswer::Bytes || method.Answer == TAnswer::FirstBytes;
  Py_ssize_t asked = 0, got = 0;
  if (bytes) {
    if (!PyBytes_Check(answer) || !SizeOf(call.Arg(method.SizeAt), asked)) return result.Release();
    got = PyBytes_GET_SIZE(answer);
  } else if (!SizeOf(answer, got)) {
    return result.Release();
  }
  TBuffer into;
  if (!bytes) {
    if (!into.Take(call.Arg(0, "buffer"), true)) return result.Release();
    PyObject* size = call.Arg(method.SizeAt, "nbytes");
    if (size && !SizeOf(size, asked)) return result.Release();
    if (asked == 0) asked = into.Length();
  }
  if (got == 0 || got >= asked || NonBlocking(socket->Fd) || BroughtDescriptors(result.Get(), socket->Fd))
    return result.Release();
  const int rest = static_cast<int>(flags) & ~MSG_WAITALL;
  TPyRef now;
  if (bytes) {
    PyObject* whole = PyBytes_FromStringAndSize(nullptr, asked);
    if (!whole) return nullptr;
    std::memcpy(PyBytes_AS_STRING(whole), PyBytes_AS_STRING(answer), static_cast<size_t>(got));
    const Py_ssize_t more = ReceiveRest(socket->Fd, PyBytes_AS_STRING(whole) + got, asked - got, rest);
    if (more < 0) {
      Py_DECREF(whole);
      return nullptr;
    }
    if (_PyBytes_Resize(&whole, got + more) < 0) return nullptr;
    now.Reset(whole);
  } else {
    const Py_ssize_t more = ReceiveRest(socket->Fd, static_cast<char*>(into.Iov().iov_base) + got, asked - got, rest);
    if (more < 0) return nullptr;
    now.Reset(PyLong_FromSsize_t(got + more));
  }
  if (!now || !first) return now.Release();
  // The other items of the answer (the address, ancillary data) stay.
  TPyRef tuple(PyTuple_New(PyTuple_GET_SIZE(result.Get())));
  if (!tuple) return nullptr;
  PyTuple_SET_ITEM(tuple.Get(), 0, now.Release());
  for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(result.Get()); ++i)
    PyTuple_SET_ITEM(tuple.Get(), i, Py_NewRef(PyTuple_GET_ITEM(result.Get(), i)));
  return tuple.Release();
}

// A receive or send on a socket. On a blocking one, the original is made
// with MSG_DONTWAIT; where it would wait (and the descriptor blocks), a
// stoppable wait for readiness comes before the next try.
PyObject* SocketCall(const TCall& call, const TSocketMethod& method, bool sendTo = false) {
  TSocketObject* socket = SocketOf(call);
  if (!socket || socket->Timeout == 0) return call.CallOriginal();
  const short events = method.Send ? POLLOUT : POLLIN;
  if (socket->Timeout > 0) return TimedSocketCall(call, socket, events);
  long flags = 0;
  TPyRef tuple, dict;
  // A receive that waits for all and peeks (no readiness shows the rest
  // come) or fills buffers is the original's, which the stop does not end.
  if (!ArgsNotWaiting(call, method, sendTo, flags, tuple, dict) || (flags & MSG_DONTWAIT) ||
      (!method.Send && (flags & MSG_WAITALL) && ((flags & MSG_PEEK) || method.Answer == TAnswer::Other)))
    return call.CallOriginal();
  if (!IterablesRead(method, tuple.Get())) return nullptr;
  TSocketWaits waits(socket->Fd, events);
  for (;;) {
    TPyRef result(call.CallOriginalWith(tuple.Get(), dict.Get()));
    if (result) return Completed(call, tuple.Get(), method, socket, flags, std::move(result));
    if (!PyErr_ExceptionMatches(PyExc_BlockingIOError) || socket->Fd < 0 || NonBlocking(socket->Fd)) return nullptr;
    PyErr_Clear();
    if (waits.Wait() < 0) return nullptr;
    if (method.Send && waits.Quiet() && !(flags & MSG_NOSIGNAL)) {
      // Tried again without SIGPIPE (see TSocketWaits::Quiet), the flags
      // where ArgsNotWaiting put them.
      flags |= MSG_NOSIGNAL;
      TPyRef quiet(PyLong_FromLong(flags | MSG_DONTWAIT));
      TPyRef again(PyTuple_New(PyTuple_GET_SIZE(tuple.Get())));
      if (!quiet || !again) return nullptr;
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(tuple.Get()); ++i)
        PyTuple_SET_ITEM(again.Get(), i, Py_NewRef(i == method.FlagsAt ? quiet.Get() : PyTuple_GET_ITEM(tuple.Get(), i)));
      tuple = std::move(again);
    }
  }
}

}  // namespace

PyObject* HandleSocketRecv(const TCall& call) { return SocketCall(call, cRecv); }
PyObject* HandleSocketRecvInto(const TCall& call) { return SocketCall(call, cRecvInto); }
PyObject* HandleSocketRecvFrom(const TCall& call) { return SocketCall(call, cRecvFrom); }
PyObject* HandleSocketRecvFromInto(const TCall& call) { return SocketCall(call, cRecvFromInto); }
PyObject* HandleSocketRecvMsg(const TCall& call) { return SocketCall(call, cRecvMsg); }
PyObject* HandleSocketRecvMsgInto(const TCall& call) { return SocketCall(call, cRecvMsgInto); }
PyObject* HandleSocketSend(const TCall& call) { return SocketCall(call, cSend); }
PyObject* HandleSocketSendTo(const TCall& call) { return SocketCall(call, cSendTo, true); }
PyObject* HandleSocketSendMsg(const TCall& call) { return SocketCall(call, cSendMsg); }

// socket._accept(): no flag makes an accept return at once, so readiness
// is asked first, without waiting; only a blocking descriptor that has
// nothing to accept waits for it.
PyObject* HandleSocketAccept(const TCall& call) {
  TSocketObject* socket = SocketOf(call);
  if (!socket || socket->Timeout == 0 || socket->Fd < 0) return call.CallOriginal();
  if (socket->Timeout > 0) return TimedSocketCall(call, socket, POLLIN);
  struct pollfd one {socket->Fd, POLLIN, 0};
  if (::poll(&one, 1, 0) == 0 && !NonBlocking(socket->Fd) && TSocketWaits(socket->Fd, POLLIN).Wait() < 0)
    return nullptr;
  return call.CallOriginal();
}

// socket.sendall(data, flags=0): a loop of the system's send, never a
// method a subclass may replace, each send without waiting and a stoppable
// wait where it would.
PyObject* HandleSocketSendAll(const TCall& call) {
  TSocketObject* socket = SocketOf(call);
  long flags = 0;
  if (!socket || socket->Timeout == 0 || call.Count < 1 || call.Count > 2 || call.KwNames ||
      (call.Dict && PyDict_GET_SIZE(call.Dict) > 0) || (call.Count == 2 && !IntOf(call.Vector[1], flags)))
    return call.CallOriginal();
  TBuffer data;
  if (!data.Take(call.Vector[0], false)) return call.CallOriginal();
  const int fd = socket->Fd;
  const bool timed = socket->Timeout > 0;
  const TDeadline deadline(timed ? SocketTimeoutUs(socket) : -1);
  const auto* at = static_cast<const char*>(data.Iov().iov_base);
  Py_ssize_t left = data.Length();
  bool blocks = false;
  bool first = true;
  TSocketWaits waits(fd, POLLOUT);
  do {
    if (timed) {
      // The first wait is the whole time-out, as the interpreter's is.
      const int64_t leftUs = first ? SocketTimeoutUs(socket) : deadline.LeftUs();
      first = false;
      const int ready = leftUs > 0 ? WaitUntilReady(fd, POLLOUT, SocketWaitUs(leftUs)) : 0;
      if (ready < 0) return nullptr;
      if (ready == 0) {
        PyErr_SetString(PyExc_TimeoutError, "timed out");
        return nullptr;
      }
    }
    // A blocking send of a unix-domain socket that waited and sent nothing
    // fails without SIGPIPE (see TRoom): so does each try after a wait
    // until a part is sent.
    const int quiet = waits.Quiet() && left == data.Length() ? MSG_NOSIGNAL : 0;
    ssize_t n = 0;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    n = ::send(fd, at, static_cast<size_t>(left), static_cast<int>(flags) | MSG_DONTWAIT | quiet);
    error = errno;
    Py_END_ALLOW_THREADS
    if (n >= 0) {
      at += n;
      left -= n;
    } else if (error == EAGAIN || error == EWOULDBLOCK) {
      // With a time-out: readiness that did not hold, asked again.
      if (!timed) {
        if ((flags & MSG_DONTWAIT) || (!blocks && NonBlocking(fd))) {
          errno = error;
          return PyErr_SetFromErrno(PyExc_OSError);
        }
        blocks = true;
        if (waits.Wait(left < data.Length()) < 0) return nullptr;
      }
    } else if (error != EINTR) {
      errno = error;
      return PyErr_SetFromErrno(PyExc_OSError);
    }
    if (PyErr_CheckSignals() < 0) return nullptr;
  } while (left > 0);
  Py_RETURN_NONE;
}

// socket.connect(address), connect_ex(address) on a blocking socket: the
// connection starts without blocking, and the wait for it is stoppable.
PyObject* HandleSocketConnect(const TCall& call) {
  TSocketObject* socket = SocketOf(call);
  if (!socket || socket->Timeout >= 0 || socket->Fd < 0) return call.CallOriginal();
  const int fd = socket->Fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return call.CallOriginal();
  TPyRef result(call.CallOriginal());
  ::fcntl(fd, F_SETFL, flags);
  const bool ex = std::string_view(call.Spec->Name) == "socket.connect_ex";
  long started = 0;
  if (ex) {
    if (result && !IntOf(result.Get(), started)) return result.Release();
  } else if (!result && PyErr_ExceptionMatches(PyExc_OSError)) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    TPyRef number(value ? PyObject_GetAttrString(value, "errno") : nullptr);
    if (!number || !IntOf(number.Get(), started)) started = 0;
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  if (started != EINPROGRESS) {
    // A connection that could not start at once (a local socket whose
    // queue is full) is left to the original, blocking.
    if (started != EAGAIN) return result.Release();
    PyErr_Clear();
    return call.CallOriginal();
  }
  PyErr_Clear();
  if (WaitUntilReady(fd, POLLOUT, -1) < 0) return nullptr;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
  // A connection made without blocking stays "in progress" for the socket
  // (a connect again answers 0, not EISCONN, and a send with MSG_FASTOPEN
  // goes through) until connect is called again, as a blocking connect's
  // own wait does: called again, to the peer, once it is made. Like that
  // wait, it answers the error of a connection the peer reset meanwhile.
  if (error == 0) {
    struct sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) == 0 &&
        ::connect(fd, reinterpret_cast<const struct sockaddr*>(&peer), length) != 0 && errno != EISCONN)
      error = errno;
  }
  if (ex) return PyLong_FromLong(error);
  if (error == 0) Py_RETURN_NONE;
  errno = error;
  return PyErr_SetFromErrno(PyExc_OSError);
}
}  // namespace Kestro::Platform::PythonHost
