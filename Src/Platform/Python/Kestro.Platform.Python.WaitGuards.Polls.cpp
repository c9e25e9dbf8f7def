// The guards of select.select, select.poll's poll and select.epoll's poll
// (see Kestro.Platform.Python.WaitGuards.cpp).
#include "Platform/Python/Kestro.Platform.Python.WaitGuards.h"

#include <sys/epoll.h>
#include <sys/select.h>

namespace Kestro::Platform::PythonHost {

// select.select(rlist, wlist, xlist, timeout=None): each list read once and
// each object asked for its descriptor once, in the original's order and
// with its errors; the wait is the system's select itself (what it counts
// ready, nothing else), and the answer lists the objects found ready.
PyObject* HandleSelect(const TCall& call) {
  if (!StoppableThread() || call.Count < 3 || call.Count > 4 || call.KwNames ||
      (call.Dict && PyDict_GET_SIZE(call.Dict) > 0))
    return call.CallOriginal();
  int64_t timeoutUs = -1;
  PyObject* timeout = call.Arg(3);
  if (timeout && timeout != Py_None && (!MicrosecondsOf(timeout, timeoutUs) || timeoutUs < 0))
    return call.CallOriginal();  // let it say what is wrong
  TPyRef lists[3];
  std::vector<int> fds[3];
  // The objects asked, held: a fileno() may change its list.
  std::vector<TPyRef> objects[3];
  fd_set sets[3];
  int top = -1;
  for (int list = 0; list < 3; ++list) {
    lists[list].Reset(PySequence_Fast(call.Vector[list], "arguments 1-3 must be sequences"));
    if (!lists[list]) return nullptr;
  }
  for (int list = 0; list < 3; ++list) {
    FD_ZERO(&sets[list]);
    PyObject* items = lists[list].Get();
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items); ++i) {
      if (i >= FD_SETSIZE) {
        PyErr_SetString(PyExc_ValueError, "too many file descriptors in select()");
        return nullptr;
      }
      objects[list].emplace_back(Py_NewRef(PySequence_Fast_GET_ITEM(items, i)));
      const int fd = PyObject_AsFileDescriptor(objects[list].back().Get());
      if (fd < 0) return nullptr;
      if (fd >= FD_SETSIZE) {
        PyErr_SetString(PyExc_ValueError, "filedescriptor out of range in select()");
        return nullptr;
      }
      fds[list].push_back(fd);
      FD_SET(fd, &sets[list]);
      top = std::max(top, fd);
    }
  }
  fd_set ready[3];
  const int count = StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    for (int list = 0; list < 3; ++list) ready[list] = sets[list];
    const struct timespec span = SpanOf(left);
    return ::pselect(top + 1, &ready[0], &ready[1], &ready[2], left < 0 ? nullptr : &span, mask);
  });
  if (count < 0) return nullptr;
  TPyRef answer(PyTuple_New(3));
  for (int list = 0; answer && list < 3; ++list) {
    TPyRef found(PyList_New(0));
    if (!found) return nullptr;
    for (size_t i = 0; count > 0 && i < fds[list].size(); ++i)
      if (FD_ISSET(fds[list][i], &ready[list]) && PyList_Append(found.Get(), objects[list][i].Get()) < 0)
        return nullptr;
    PyTuple_SET_ITEM(answer.Get(), list, found.Release());
  }
  return answer.Release();
}

// The poll object's poll(timeout=None), the time-out in milliseconds
// (negative: none): the system's poll on the registered descriptors, which
// the object notes as polling meanwhile, so that a second poll of it from
// another thread is refused.
PyObject* HandlePollPoll(const TCall& call) {
  if (!gPollLayout || !StoppableThread() || call.Count > 1 || call.KwNames) return call.CallOriginal();
  PyObject* timeout = call.Arg(0);
  int64_t timeoutUs = -1;
  if (timeout && timeout != Py_None &&
      (!MicrosecondsOf(timeout, timeoutUs, 1000.0) || CeilDiv(timeoutUs, 1000) > INT_MAX))
    return call.CallOriginal();
  auto* poll = reinterpret_cast<TPollObject*>(call.Self);
  PyObject* registered = poll->Registered;
  if (poll->Polling || !registered || !PyDict_Check(registered)) return call.CallOriginal();
  std::vector<struct pollfd> fds;
  fds.reserve(static_cast<size_t>(PyDict_GET_SIZE(registered)));
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(registered, &pos, &key, &value)) {
    long fd = 0, events = 0;
    if (!IntOf(key, fd) || !IntOf(value, events, 0, USHRT_MAX)) return call.CallOriginal();
    fds.push_back({static_cast<int>(fd), static_cast<short>(events), 0});
  }
  // Whole milliseconds: poll's time-out is counted in them.
  if (timeoutUs > 0) timeoutUs = CeilDiv(timeoutUs, 1000) * 1000;
  poll->Polling = 1;
  const int count = StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    const struct timespec span = SpanOf(left);
    return ::ppoll(fds.data(), fds.size(), left < 0 ? nullptr : &span, mask);
  });
  poll->Polling = 0;
  if (count < 0) return nullptr;
  TPyRef answer(PyList_New(count));
  Py_ssize_t at = 0;
  for (size_t i = 0; answer && i < fds.size() && at < count; ++i) {
    if (!fds[i].revents) continue;
    PyObject* item = Py_BuildValue("(ii)", fds[i].fd, fds[i].revents & 0xffff);
    if (!item) return nullptr;
    PyList_SET_ITEM(answer.Get(), at++, item);
  }
  return answer.Release();
}

// select.epoll.poll(timeout=None, maxevents=-1): the system's epoll_pwait on
// the object's descriptor.
PyObject* HandleEpollPoll(const TCall& call) {
  if (!gEpollLayout || !StoppableThread() || call.Count > 2 || call.Dict) return call.CallOriginal();
  for (Py_ssize_t i = 0; call.KwNames && i < PyTuple_GET_SIZE(call.KwNames); ++i) {
    PyObject* name = PyTuple_GET_ITEM(call.KwNames, i);
    if (PyUnicode_CompareWithASCIIString(name, "timeout") != 0 &&
        PyUnicode_CompareWithASCIIString(name, "maxevents") != 0)
      return call.CallOriginal();
  }
  PyObject* timeout = call.Arg(0, "timeout");
  PyObject* maxEvents = call.Arg(1, "maxevents");
  int64_t timeoutUs = -1;
  long most = -1;
  if ((timeout && timeout != Py_None && (!MicrosecondsOf(timeout, timeoutUs) || CeilDiv(timeoutUs, 1000) > INT_MAX)) ||
      (maxEvents && !IntOf(maxEvents, most)))
    return call.CallOriginal();
  if (most == -1) most = FD_SETSIZE - 1;
  const int fd = reinterpret_cast<TEpollObject*>(call.Self)->Fd;
  if (most < 1 || fd < 0) return call.CallOriginal();  // its errors
  struct epoll_event* events = PyMem_New(struct epoll_event, static_cast<size_t>(most));
  if (!events) return PyErr_NoMemory();
  const int count = StoppableSystemWait(timeoutUs, [&](const sigset_t* mask, int64_t left) {
    return ::epoll_pwait(fd, events, static_cast<int>(most), static_cast<int>(CeilDiv(left, 1000)), mask);
  });
  TPyRef answer(count >= 0 ? PyList_New(count) : nullptr);
  for (int i = 0; answer && i < count; ++i) {
    PyObject* item = Py_BuildValue("(iI)", events[i].data.fd, events[i].events);
    if (!item) answer.Reset();
    else PyList_SET_ITEM(answer.Get(), i, item);
  }
  PyMem_Free(events);
  return answer.Release();
}
}  // namespace Kestro::Platform::PythonHost
