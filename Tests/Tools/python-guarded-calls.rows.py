# The rows of python-guarded-calls.sh: each a call a script may make on a
# pipe, a socket, a poll, a lock, a child or a file's lock, answered by the
# host's guarded call and by python3 alike. The first rows are cases the
# guards once answered otherwise; the later ones go through each guarded
# call's contract (its results, each argument that changes them, its
# errors), as the calls' documentation and CPython's own tests of them
# state it. A row is (name, setup, expression): the setup makes its
# own pipes and sockets (fresh for each row), the expression is the call.
# Every answer is written as soon as it is known, so that a row that hangs
# shows as the first one missing.
import errno, io, multiprocessing, os, select, socket, struct, sys, threading, time

def pipe():
    return os.pipe()

def full_pipe():
    r, w = os.pipe()
    os.set_blocking(w, False)
    try:
        while True:
            os.write(w, b'x' * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(w, True)
    return r, w

def pair():
    return socket.socketpair()

def full_pair(kind=socket.SOCK_STREAM):
    a, b = socket.socketpair(socket.AF_UNIX, kind)
    a.setblocking(False)
    try:
        while True:
            a.send(b'x' * 65536)
    except BlockingIOError:
        pass
    a.setblocking(True)
    return a, b

def tcp_pair(small=False):
    """A connected TCP pair; `small`: with buffers (the first's to send,
    the second's to receive) far smaller than the system would make them,
    which a send of megabytes fills."""
    s = listening()
    a = socket.socket()
    if small:
        a.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 16)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    a.connect(s.getsockname())
    b, _ = s.accept()
    s.close()
    return a, b

def listening(family=socket.AF_INET):
    s = socket.socket(family)
    s.bind(('127.0.0.1', 0) if family == socket.AF_INET else '\0kestro-rows-%d-%d' % (os.getpid(), time.monotonic_ns()))
    s.listen()
    return s

# The timers rows start: a row may answer before its timer fires, and a
# timer left waiting would outlive the script (and keep its objects).
timers = []

def later(delay, function, *args):
    t = threading.Timer(delay, function, args)
    t.start()
    timers.append(t)
    return t

def waited(seconds, call):
    """What call() answers or raises, and whether it took about `seconds`
    at least."""
    start = time.monotonic()
    try:
        value = call()
    except Exception as error:
        value = answer(error)
    return value, time.monotonic() - start >= seconds * 0.75

def select_races(rounds=3000):
    # Another thread takes the byte that select saw ready: select without a
    # time-out must still return only once something is ready.
    r, w = os.pipe()
    os.set_blocking(r, False)
    done = threading.Event()
    def rival():
        while not done.is_set():
            select.select([r], [], [], 0.05)
            try:
                os.read(r, 1)
            except BlockingIOError:
                pass
    def writer():
        while not done.is_set():
            os.write(w, b'x')
            time.sleep(0.0002)
    threads = [threading.Thread(target=rival), threading.Thread(target=writer)]
    for t in threads:
        t.start()
    empty = 0
    try:
        for _ in range(rounds):
            if not select.select([r], [], [])[0]:
                empty += 1
            try:
                os.read(r, 1)
            except BlockingIOError:
                pass
    finally:
        done.set()
        for t in threads:
            t.join()
    return empty

class CountedFileno:
    def __init__(self, fd):
        self.fd, self.asked = fd, 0
    def fileno(self):
        self.asked += 1
        return self.fd

class SendRefused(socket.socket):
    def send(self, *args):
        raise AssertionError('sendall went through send')

class SendBySendall(socket.socket):
    def send(self, data, *args):
        self.sendall(data, *args)
        return len(data)

def subclassed(kind):
    a, b = socket.socketpair()
    return kind(fileno=a.detach()), b

def blocked(tid):
    """Whether the thread `tid` (a native id of this process) sleeps in the
    system (a write or send waiting for room, a poll), not in a wait for
    the interpreter's lock (a futex), which it may make anywhere before
    its call. Where the system does not name the wait, any sleep counts."""
    try:
        with open('/proc/self/task/%d/stat' % tid) as f:
            if f.read().rsplit(')', 1)[1].split()[0] != 'S':
                return False
    except (OSError, IndexError):
        return False
    try:
        with open('/proc/self/task/%d/wchan' % tid) as f:
            return not f.read().startswith('futex')
    except OSError:
        return True

def when_full(writer, function):
    """function() in another thread once the calling thread waits for room
    to write to `writer` (a socket, a pipe's write end): it finds no room
    there, and the thread sleeps. The write the thread makes has moved all
    it could at once then, and waits for the rest."""
    tid = threading.get_native_id()
    def run():
        while select.select([], [writer], [], 0)[1] or not blocked(tid):
            time.sleep(0.001)
        function()
    return later(0, run)

def reader(sock, total, into, sender):
    """A reader of `total` bytes of `sock` once the calling thread waits
    for room to send on `sender`; their count goes to `into`."""
    def read():
        n = 0
        while n < total:
            n += len(sock.recv(1 << 20))
        into.append(n)
    return when_full(sender, read)

def drained(sock, sender, receive=None):
    """A reader of everything the peer `sender` sends until it shuts its
    sending down (`receive`: what reads a part, sock.recv by default),
    which starts once the calling thread waits for room to send there;
    drained(...).join() answers what came (its length, and whether it is
    the pattern of that length, byte for byte)."""
    chunks = []
    receive = receive or (lambda: sock.recv(1 << 20))
    def read():
        while chunk := receive():
            chunks.append(chunk)
    t = when_full(sender, read)
    class Reader:
        def join(self):
            t.join()
            data = b''.join(chunks)
            return len(data), data == pattern(len(data))
    return Reader()

def pattern(size):
    """Bytes that repeat every 251 (a prime): a part lost, sent twice or
    out of place changes them or their length."""
    return (bytes(range(251)) * (size // 251 + 1))[:size]

def sent_whole(sock, data):
    sock.sendall(data)
    sock.shutdown(socket.SHUT_WR)

def never_empty(wait, rounds=500):
    """How many of `rounds` waits with a time-out answered nothing although
    a descriptor was ready all along."""
    return sum(1 for _ in range(rounds) if not wait())

def pipe_reader(fd, total, into, writer):
    def read():
        n = 0
        while n < total:
            n += len(os.read(fd, 1 << 20))
        into.append(n)
    return when_full(writer, read)

def mp_held_lock():
    lock = multiprocessing.get_context('fork').Lock()
    lock.acquire()
    return lock

def mp_condition():
    condition = multiprocessing.get_context('fork').Condition()
    condition.acquire()
    return condition


# --- the helpers of the rows of each call's whole contract -----------------
# Their answers keep everything a call returned but what legitimately
# differs between two runs: descriptor numbers (a descriptor passed is
# shown as whether it is the same file), ports, process ids and times.

def same_file(fd, other):
    a, b = os.fstat(fd), os.fstat(other)
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)

def ancillary(items, *expected):
    """recvmsg's ancillary data, each passed descriptor shown as the one of
    `expected` it is the same file as (and then closed), credentials with
    the pid as whether it is this process's."""
    shown = []
    for level, kind, data in items:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fds = list(struct.unpack('%di' % (len(data) // 4), data[:len(data) - len(data) % 4]))
            data = [[i for i, e in enumerate(expected) if same_file(fd, e)] for fd in fds]
            for fd in fds:
                os.close(fd)
        elif level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
            pid, uid, gid = struct.unpack('3i', data)
            data = (pid == os.getpid(), uid == os.getuid(), gid == os.getgid())
        shown.append((level, kind, data))
    return shown

def rights(*fds):
    return [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack('%di' % len(fds), *fds))]

def credentials(pid=None):
    return [(socket.SOL_SOCKET, socket.SCM_CREDENTIALS,
             struct.pack('3i', os.getpid() if pid is None else pid, os.getuid(), os.getgid()))]

def message(answer, *expected):
    """recvmsg's (data, ancillary, flags, address) with its ancillary data
    shown by ancillary()."""
    data, anc, flags, address = answer
    return data, ancillary(anc, *expected), flags, address

def passcred(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    return sock

def dgram_pair():
    return socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)

def udp_pair():
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    a.bind(('127.0.0.1', 0))
    b.bind(('127.0.0.1', 0))
    return a, b

def unix_name():
    return '\0kestro-rows-%d-%d' % (os.getpid(), time.monotonic_ns())

def named_dgram():
    a = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    b = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    a.bind(unix_name())
    b.bind(unix_name())
    return a, b

def from_peer(answer, peer, at=-1):
    """A receive's answer with its address (item `at`) shown as whether it
    is `peer`'s own name."""
    answer = list(answer)
    answer[at] = answer[at] == peer.getsockname()
    return tuple(answer)

def refused():
    """A TCP address that refuses connections (bound, never listening) and
    the socket that holds it."""
    holder = socket.socket()
    holder.bind(('127.0.0.1', 0))
    return holder, holder.getsockname()

def fd_names(answer, **names):
    """poll's and epoll's [(fd, events)] with each fd by its name."""
    by_fd = {fd: name for name, fd in names.items()}
    return [(by_fd.get(fd, 'other'), events) for fd, events in answer]

def select_names(answer, **names):
    """select's three lists with each object by its name."""
    by_id = {id(o): name for name, o in names.items()}
    return tuple([by_id.get(id(o), 'other') for o in found] for found in answer)

def selector_kinds():
    import selectors
    return [selectors.SelectSelector, selectors.PollSelector, selectors.EpollSelector]

def selector_of(kind, *registrations):
    """A selector of `kind` with each (file, events, data) registered."""
    selector = kind()
    for registration in registrations:
        selector.register(*registration)
    return selector

def selected(selector, timeout):
    return sorted((key.data, events) for key, events in selector.select(timeout))

def oob_pair():
    """A TCP pair whose second socket has urgent data waiting (select's
    third list, poll's POLLPRI)."""
    a, b = tcp_pair()
    a.send(b'!', socket.MSG_OOB)
    poll = select.poll()
    poll.register(b, select.POLLPRI)
    poll.poll(10000)  # until it has come
    return a, b

def temp_file(data=b''):
    import tempfile
    f = tempfile.TemporaryFile()
    f.write(data)
    f.flush()
    return f

def buffers(*bufs):
    return [bytes(b) for b in bufs]

def child(*argv, **options):
    import subprocess
    return subprocess.Popen(list(argv), **options)

def waited_child(*argv):
    """A child that ended (its end seen, not reaped)."""
    p = child(*argv)
    os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
    return p

def held_child():
    """A child that runs until its input is closed."""
    import subprocess
    return child('cat', stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)

def waitpid_of(p, options=0):
    pid, status = os.waitpid(p.pid, options)
    p.returncode = 0  # reaped here: the Popen object waits no more
    return (pid == p.pid if pid else 0), status

def waitid_of(p, options=os.WEXITED):
    result = os.waitid(os.P_PID, p.pid, options)
    if result is None:
        return None
    p.returncode = 0
    return (result.si_pid == p.pid, result.si_signo, result.si_status, result.si_code, result.si_uid == os.getuid())

def rusage_of(answer, p):
    """wait3's and wait4's (pid, status, rusage), the rusage by what is
    the same in each run: its kind and size, its fields all numbers of
    none below 0, and whether it shows memory used (a child's end does,
    no end reported does not)."""
    pid, status, usage = answer
    p.returncode = 0
    return ((pid == p.pid if pid else 0), status, type(usage).__name__, len(usage),
            all(isinstance(x, (int, float)) and x >= 0 for x in usage), usage.ru_maxrss > 0)

def stopped(p):
    import signal
    os.kill(p.pid, signal.SIGSTOP)
    os.waitid(os.P_PID, p.pid, os.WSTOPPED | os.WNOWAIT)
    return p

def released_later(lock, delay=0.05):
    return later(delay, lock.release)

def soon(function, *args):
    """function(*args) in a moment, in another thread; None at once (a
    row's step before a call that waits for it)."""
    later(0.05, function, *args)

def drain(sock):
    """Receives all that is there, without waiting."""
    try:
        while sock.recv(1 << 20, socket.MSG_DONTWAIT):
            pass
    except BlockingIOError:
        pass

def count_of(rlock):
    """The count a threading.RLock's repr shows."""
    return int(repr(rlock).split(' count=')[1].split()[0])

def in_thread(function):
    """function() made in another thread, and waited for."""
    answer = []
    t = threading.Thread(target=lambda: answer.append(function()))
    t.start()
    t.join()
    return answer[0]

def held_elsewhere(lock):
    """`lock` acquired by another thread, which keeps it until released()
    is called."""
    taken, release = threading.Event(), threading.Event()
    def hold():
        lock.acquire()
        taken.set()
        release.wait()
        lock.release()
    t = threading.Thread(target=hold)
    t.start()
    taken.wait()
    def released():
        release.set()
        t.join()
    return released

def flocked(path, operation):
    import fcntl
    fd = os.open(path, os.O_RDWR | os.O_CREAT)
    fcntl.flock(fd, operation)
    return fd

def temp_path():
    import tempfile
    fd, path = tempfile.mkstemp()
    os.close(fd)
    return path

def lock_record(kind):
    import fcntl
    return struct.pack('hhqqi', kind, 0, 0, 0, 0)

def ofd_held(path, kind):
    """A descriptor of `path` that holds an open file's lock of `kind` on
    all of it (a record lock of this process waits for it too)."""
    import fcntl
    fd = os.open(path, os.O_RDWR)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_record(kind))
    return fd

def ofd_released(fd):
    import fcntl
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_record(fcntl.F_UNLCK))

def lock_seen(path):
    """The lock that another open of `path` finds in the way of a write
    lock on all of it (this process's record locks too): its type, whence,
    start and length."""
    import fcntl
    fd = os.open(path, os.O_RDWR)
    try:
        found = fcntl.fcntl(fd, fcntl.F_OFD_GETLK, lock_record(fcntl.F_WRLCK))
    finally:
        os.close(fd)
    return struct.unpack('hhqqi', found)[:4]

def closed_when_full(fd):
    """Closes the read end `fd` of a pipe once the pipe is full (a writer
    waits for room there), from another thread."""
    import fcntl, termios
    def close():
        size = fcntl.fcntl(fd, fcntl.F_GETPIPE_SZ)
        while struct.unpack('i', fcntl.ioctl(fd, termios.FIONREAD, b'\0' * 4))[0] < size:
            time.sleep(0.001)
        os.close(fd)
    return later(0, close)

def peer_closed_when_full(sender, peer):
    """Closes `peer` once the calling thread waits for room to send on
    `sender` (all it could send is queued at `peer` then), from another
    thread. The thread's .queued: what `peer` held as it closed, which
    is all that was sent."""
    import fcntl, termios
    queued = []
    def close():
        queued.append(struct.unpack('i', fcntl.ioctl(peer, termios.FIONREAD, b'\0' * 4))[0])
        peer.close()
    t = when_full(sender, close)
    t.queued = queued
    return t

def half_cached_file(size=1 << 18):
    """A descriptor of a file on disk of `size` bytes (pattern(size)) at
    its start, the first half of it in memory and the rest not (a read
    that does not wait for the disk comes short there)."""
    import tempfile
    fd, path = tempfile.mkstemp()
    os.unlink(path)
    os.write(fd, pattern(size))
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_RANDOM)  # no read ahead
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.pread(fd, size // 2, 0)
    os.lseek(fd, 0, os.SEEK_SET)
    return fd

def named_stream_pair():
    """A connected pair of unix stream sockets whose second is bound to a
    name (which the first's receives answer as the sender)."""
    s = listening(socket.AF_UNIX)
    b = socket.socket(socket.AF_UNIX)
    b.bind(unix_name())
    b.connect(s.getsockname())
    a, _ = s.accept()
    s.close()
    return a, b

def concurrent_poll():
    """What another thread's poll of a poll object answers while this
    thread polls it (the other thread tries until it is refused, then
    makes this thread's poll return), and this thread's answer."""
    r, w = os.pipe()
    p = select.poll()
    p.register(r, select.POLLIN)
    refused = []
    def other():
        end = time.monotonic() + 30  # (a bound for a host that never refuses)
        while time.monotonic() < end:
            try:
                p.poll(0)
            except RuntimeError as error:
                refused.append(answer(error))
                break
            time.sleep(0.001)
        os.write(w, b'x')
    t = later(0, other)
    while True:
        try:
            got = fd_names(p.poll(), r=r)
            break
        except RuntimeError:
            pass  # the other thread's poll came first
    t.join()
    return got, refused

def pipe_drained(fd, writer):
    """drained(...) of the pipe's read end `fd`, its write end `writer`."""
    return drained(None, writer, lambda: os.read(fd, 1 << 20))

def tcp_full_pair():
    """A TCP pair whose first socket has no room left to send, and the
    count it sent."""
    a, b = tcp_pair()
    block, sent = b'x' * 65536, 0
    a.setblocking(False)
    try:
        while True:
            sent += a.send(block)
    except BlockingIOError:
        pass
    a.setblocking(True)
    return a, b, sent

def received(sock, total):
    """A reader of exactly `total` bytes of `sock` (nothing past them),
    from another thread."""
    def read():
        n = 0
        while n < total:
            n += len(sock.recv(min(1 << 20, total - n)))
    return later(0, read)

def urgent(sock):
    """The urgent byte `sock` receives, once it has come (or its error)."""
    poll = select.poll()
    poll.register(sock, select.POLLPRI)
    poll.poll(10000)
    return run_error(lambda: sock.recv(1, socket.MSG_OOB))

def sigpipe_after(call):
    """What call() answers or raises with SIGPIPE blocked on this thread,
    whether it raised SIGPIPE, and whether SIGPIPE is still pending once
    unblocked again (an ignored signal is dropped then)."""
    import signal
    before = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})
    try:
        value = run_error(call)
        raised = signal.SIGPIPE in signal.sigpending()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, before)
    return value, raised, signal.SIGPIPE in signal.sigpending()

def shut_pair(make=None):
    """A connected pair (of `make`, a unix stream pair by default) whose
    first socket has shut its sending down: a send there fails with EPIPE,
    and raises SIGPIPE unless told not to."""
    a, b = (make or pair)()
    a.shutdown(socket.SHUT_WR)
    return a, b

def shut_while_waiting(send, full=None, cut=None):
    """sigpipe_after(send(a)) for a socket `a` without room to send (the
    first of full(), a TCP pair by default) whose sending cut(a, b) cuts
    off (by default: `a` shuts it down) once the calling thread waits for
    room there, and the error `a` has pending after the send: the send
    sends nothing and fails (or answers the part it had sent)."""
    a, b = (full or tcp_full_pair)()[:2]
    t = when_full(a, lambda: (cut or cuts[0])(a, b))
    answer = sigpipe_after(lambda: send(a)) + (a.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR),)
    t.join()
    b.close()
    return answer

# The ways a connected socket's sending is cut off: it shuts its sending
# down; its peer shuts its receiving down; its peer closes with what was
# sent still unread.
cuts = (lambda a, b: a.shutdown(socket.SHUT_WR), lambda a, b: b.shutdown(socket.SHUT_RD), lambda a, b: b.close())

# Each form of a blocking send of a script: send, sendmsg, sendall, and a
# write of the socket's descriptor.
blocking_sends = (lambda a: a.send(b"y" * 10), lambda a: a.sendmsg([b"y" * 10]), lambda a: a.sendall(b"y" * 10),
                  lambda a: os.write(a.fileno(), b"y" * 10))

# The flags of sendmsg beside MSG_DONTWAIT whose effect a script can see
# (the kernel's MSG_PROBE and MSG_ZEROCOPY have no name in the socket module).
MSG_PROBE, MSG_ZEROCOPY = 0x10, 0x4000000

def zerocopy_pair():
    a, b = udp_pair()
    a.connect(b.getsockname())
    a.setsockopt(socket.SOL_SOCKET, 60, 1)  # SO_ZEROCOPY
    return a, b

def zerocopy_done(sock):
    """The completion of `sock`'s zerocopy sends, once its error queue has
    it: (origin, first id, last id), or the error of the read."""
    poll = select.poll()
    poll.register(sock, select.POLLERR)
    poll.poll(10000)
    try:
        _, items, _, _ = sock.recvmsg(0, 256, socket.MSG_ERRQUEUE | socket.MSG_DONTWAIT)
    except OSError as error:
        return answer(error)
    _, origin, _, _, _, first, last = struct.unpack('IBBBBII', items[0][2][:16])
    return origin, first, last

# Every event bit poll and epoll take, by name.
POLL_BITS = ['POLLIN', 'POLLPRI', 'POLLOUT', 'POLLERR', 'POLLHUP', 'POLLNVAL', 'POLLRDNORM', 'POLLRDBAND',
             'POLLWRNORM', 'POLLWRBAND', 'POLLMSG', 'POLLRDHUP']
EPOLL_BITS = ['EPOLLIN', 'EPOLLPRI', 'EPOLLOUT', 'EPOLLERR', 'EPOLLHUP', 'EPOLLRDNORM', 'EPOLLRDBAND',
              'EPOLLWRNORM', 'EPOLLWRBAND', 'EPOLLMSG', 'EPOLLRDHUP']

def every_state():
    """Descriptors by name, one in each state poll tells apart: data to
    read, room to write, a pipe without reader, one without writer, a
    socket whose peer shut its sending down, urgent data; and the objects
    that keep them so."""
    r, w = os.pipe()
    os.write(w, b'x')
    gone, no_reader = os.pipe()
    os.close(gone)
    hung_up, gone = os.pipe()
    os.close(gone)
    s, peer = socket.socketpair()
    peer.shutdown(socket.SHUT_WR)
    a, b = oob_pair()
    return dict(data=r, room=w, no_reader=no_reader, hung_up=hung_up, peer_shut=s.fileno(), urgent=b.fileno()), [s, peer, a, b]

def polled(kind, masks):
    """What poll(0) of a new `kind` object (select.poll or select.epoll)
    answers for each mask of `masks`, with every descriptor of
    every_state() registered with it (and, for poll, one closed after)."""
    names, keep = every_state()
    objects = []
    for mask in masks:
        o = kind()
        for fd in names.values():
            o.register(fd, mask)
        objects.append(o)
    if kind is select.poll:
        closed, other = os.pipe()
        os.close(other)
        for o, mask in zip(objects, masks):
            o.register(closed, mask)
        os.close(closed)
        names['closed'] = closed
    answers = [sorted(fd_names(o.poll(0), **names)) for o in objects]
    for o in objects:
        if kind is select.epoll:
            o.close()
    return answers

def each_bit(kind, bits):
    return list(zip(bits, polled(kind, [getattr(select, bit) for bit in bits])))

def deadlock_holder(path):
    """A descriptor of `path` whose record lock holds its second byte, and
    another process that holds its first byte and waits for the second
    (a record lock this process then asks for on the first byte would
    close a deadlock). Closing the descriptor lets the other end."""
    import fcntl, subprocess
    fd = os.open(path, os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX, 1, 1)
    code = ('import fcntl, os, sys; fd = os.open(sys.argv[1], os.O_RDWR); fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0); '
            'print(flush=True); fcntl.lockf(fd, fcntl.LOCK_EX, 1, 1)')
    p = subprocess.Popen(['/usr/bin/python3', '-I', '-c', code, path], stdout=subprocess.PIPE)
    p.stdout.readline()  # it holds the first byte
    # Until /proc/locks shows its request for the second waiting ("->").
    while not any(line.split()[1] == '->' and str(p.pid) in line.split() for line in open('/proc/locks')):
        time.sleep(0.001)
    return fd, p

def tls_pair():
    """A TLS connection over a socket pair (with a certificate made for
    it): its client's side, blocking, and its server's, whose handshake
    another thread made."""
    import ssl, subprocess, tempfile
    folder = tempfile.mkdtemp()
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                    '-keyout', folder + '/key.pem', '-out', folder + '/cert.pem', '-days', '2', '-subj', '/CN=localhost'],
                   capture_output=True, check=True)
    server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.load_cert_chain(folder + '/cert.pem', folder + '/key.pem')
    client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client.check_hostname, client.verify_mode = False, ssl.CERT_NONE
    a, b = socket.socketpair()
    served = []
    t = threading.Thread(target=lambda: served.append(server.wrap_socket(b, server_side=True)))
    t.start()
    c = client.wrap_socket(a)
    t.join()
    return c, served[0]

def lock_range(kind, start, length):
    return struct.pack('hhqqi', kind, 0, start, length, 0)


rows = [
    # Calls that answer at once where a wait for readiness would never end.
    ('FileIO read of a write end', 'r, w = pipe()', 'io.FileIO(w, "w", closefd=False).read(1)'),
    ('FileIO write to a read end', 'r, w = pipe()', 'io.FileIO(r, "r", closefd=False).write(b"x")'),
    ('buffered read of a write end', 'r, w = pipe()', 'open(w, "rb", closefd=False).read(1)'),
    ('os.read of a write end', 'r, w = pipe()', 'os.read(w, 1)'),
    ('os.write to a read end', 'r, w = pipe()', 'os.write(r, b"x")'),
    ('recv on a listening TCP socket', 's = listening()', 's.recv(1)'),
    ('recv on a listening unix socket', 's = listening(socket.AF_UNIX)', 's.recv(1)'),
    ('sendall on a listening TCP socket', 's = listening()', 's.sendall(b"x")'),
    ('os.read of 0 from an empty pipe', 'r, w = pipe()', 'os.read(r, 0)'),
    ('os.write of nothing to a full pipe', 'r, w = full_pipe()', 'os.write(w, b"")'),
    ('recv of 0 from an empty socket', 'a, b = pair()', 'a.recv(0)'),
    ('send of nothing to a full socket', 'a, b = full_pair()', 'a.send(b"")'),
    ('recv with MSG_PEEK | MSG_DONTWAIT, nothing sent', 'a, b = pair()',
     'a.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)'),
    ('send with MSG_DONTWAIT to a full socket', 'a, b = full_pair()', 'a.send(b"x", socket.MSG_DONTWAIT)'),
    ('recv(-1)', 'a, b = pair()', 'a.recv(-1)'),
    ('recv("x")', 'a, b = pair()', 'a.recv("x")'),
    ('recv with flags "x"', 'a, b = pair()', 'a.recv(1, "x")'),
    ('recv_into a bytes object', 'a, b = pair()', 'a.recv_into(b"xx")'),
    ('os.read(r, -1)', 'r, w = pipe()', 'os.read(r, -1)'),
    ('os.readv of a write end', 'r, w = pipe()', 'os.readv(w, [bytearray(1)])'),
    ('os.writev to a read end', 'r, w = pipe()', 'os.writev(r, [b"x"])'),
    ('FileIO readinto of a write end', 'r, w = pipe()', 'io.FileIO(w, "w", closefd=False).readinto(bytearray(1))'),
    ('recvmsg on a listening TCP socket', 's = listening()', 's.recvmsg(1)'),
    ('recvfrom_into on a listening TCP socket', 's = listening()', 's.recvfrom_into(bytearray(1))'),
    ('sendto a connected socket', 'a, b = pair()', 'a.sendto(b"x", "\\0kestro-rows-nowhere")'),
    ('sendmsg with MSG_DONTWAIT to a full socket', 'a, b = full_pair()', 'a.sendmsg([b"x"], [], socket.MSG_DONTWAIT)'),
    ('recvmsg with a bad flag type', 'a, b = pair()', 'a.recvmsg(1, 0, "x")'),
    # Calls without their required arguments, with too many, or with keywords
    # a method does not take: the original says what is wrong.
    ('recv without arguments', 'a, b = pair()', 'a.recv()'),
    ('recvfrom without arguments', 'a, b = pair()', 'a.recvfrom()'),
    ('recvmsg without arguments', 'a, b = pair()', 'a.recvmsg()'),
    ('recvmsg_into without arguments', 'a, b = pair()', 'a.recvmsg_into()'),
    ('recv_into without arguments', 'a, b = pair()', 'a.recv_into()'),
    ('recvfrom_into without arguments', 'a, b = pair()', 'a.recvfrom_into()'),
    ('send without arguments', 'a, b = pair()', 'a.send()'),
    ('sendmsg without arguments', 'a, b = pair()', 'a.sendmsg()'),
    ('sendto without an address', 'a, b = pair()', 'a.sendto(b"x")'),
    ('sendto without arguments', 'a, b = pair()', 'a.sendto()'),
    ('recv with too many arguments', 'a, b = pair()', 'a.recv(1, 0, 0)'),
    ('recvmsg with too many arguments', 'a, b = pair()', 'a.recvmsg(1, 0, 0, 0)'),
    ('sendmsg with too many arguments', 'a, b = pair()', 'a.sendmsg([b"x"], [], 0, None, 0)'),
    ('sendto with too many arguments', 'a, b = pair()', 'a.sendto(b"x", 0, "\\0kestro-rows-nowhere", 0)'),
    ('recv with a keyword size', 'a, b = pair()', 'a.recv(bufsize=1)'),
    ('recvmsg with keyword flags', 'a, b = pair()', 'a.recvmsg(1, flags=0)'),
    ('sendto with keyword flags', 'a, b = pair()', 'a.sendto(b"x", "\\0kestro-rows-nowhere", flags=0)'),
    ('recv_into with a keyword buffer only', 'a, b = pair(); b.send(b"hi")', 'a.recv_into(buffer=bytearray(2))'),
    ('recv_into with an unknown keyword', 'a, b = pair()', 'a.recv_into(bytearray(1), size=1)'),
    ('recvfrom_into with flags by name and place', 'a, b = pair()', 'a.recvfrom_into(bytearray(1), 1, 0, flags=0)'),
    ('recvmsg_into with its buffers only', 'a, b = pair(); b.send(b"hi")', 'a.recvmsg_into([bytearray(2)])'),
    # Buffers given by a generator, which a call reads once, when the call
    # finds nothing yet (or no room) and has to wait.
    ('recvmsg_into buffers from a generator, data coming later',
     'a, b = pair(); bufs = [bytearray(2), bytearray(3)]; t = later(0.05, b.send, b"hello")',
     '(a.recvmsg_into(x for x in bufs), bufs)'),
    ('sendmsg buffers from a generator, more than fits',
     'a, b = pair(); got = []; t = reader(b, 3000000 + 8, got, a)',
     '(a.sendmsg(x for x in [b"x" * 3000000, b"y" * 8]), t.join(), got)'),
    ('sendmsg of a generator that fails', 'a, b = pair()',
     'a.sendmsg(b"x"[10] for _ in [1])'),
    ('recvmsg_into of no iterable with too many arguments', 'a, b = pair()', 'a.recvmsg_into(1, 0, 0, 0)'),
    ('os.write of a str to a full pipe', 'r, w = full_pipe()', 'os.write(w, "text")'),
    ('epoll poll with maxevents=0', '', 'select.epoll().poll(maxevents=0)'),
    ('epoll poll with a str time-out', '', 'select.epoll().poll("x")'),
    ('epoll poll of a closed epoll', 'e = select.epoll(); e.close()', 'e.poll()'),
    ('poll with a str time-out', 'p = select.poll()', 'p.poll("x")'),
    ('select with a negative time-out', 'r, w = pipe()', 'select.select([r], [], [], -1)'),
    ('select of a non-sequence', '', 'select.select(1, [], [])'),
    ('select of a closed descriptor', 'r, w = pipe(); os.close(w)', 'select.select([w], [], [])'),
    # A non-blocking descriptor under a blocking socket object.
    ('recv on a non-blocking descriptor', 'a, b = pair(); os.set_blocking(a.fileno(), False)', 'a.recv(1)'),
    ('recv_into on a non-blocking descriptor', 'a, b = pair(); os.set_blocking(a.fileno(), False)',
     'a.recv_into(bytearray(1))'),
    ('recvfrom on a non-blocking descriptor', 'a, b = pair(); os.set_blocking(a.fileno(), False)', 'a.recvfrom(1)'),
    ('accept on a non-blocking descriptor', 's = listening(); os.set_blocking(s.fileno(), False)', 's.accept()'),
    ('sends until it would block', 'a, b = pair(); os.set_blocking(a.fileno(), False)',
     '[a.send(b"x" * 65536) for _ in range(1000)]'),
    ('sendall on a non-blocking descriptor', 'a, b = pair(); os.set_blocking(a.fileno(), False)',
     'a.sendall(b"x" * 10000000)'),
    ('socket of a non-blocking descriptor', 'a, b = pair(); a.setblocking(False)',
     'socket.socket(fileno=os.dup(a.fileno())).recv(1)'),
    ('os.read of a non-blocking pipe', 'r, w = pipe(); os.set_blocking(r, False)', 'os.read(r, 1)'),
    ('FileIO read of a non-blocking pipe', 'r, w = pipe(); os.set_blocking(r, False)',
     'io.FileIO(r, "r", closefd=False).read(1)'),
    ('os.write of more than fits to a non-blocking pipe', 'r, w = pipe(); os.set_blocking(w, False)',
     'os.write(w, b"x" * 100000)'),
    # The system's own time-outs of a blocking socket's calls.
    ('recv on a socket with SO_RCVTIMEO',
     'a, b = pair(); a.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 0, 200000))',
     'waited(0.2, lambda: a.recv(1))'),
    # Negative time-outs of multiprocessing's locks: none left.
    ('held multiprocessing Lock, acquire(True, -1)', 'lock = mp_held_lock()', 'lock.acquire(True, -1)'),
    ('multiprocessing Semaphore(0), acquire(True, -0.5)', '',
     'multiprocessing.get_context("fork").Semaphore(0).acquire(True, -0.5)'),
    ('multiprocessing Condition().wait(-1)', 'condition = mp_condition()', 'condition.wait(-1)'),
    ('multiprocessing Event().wait(-0.1)', '', 'multiprocessing.get_context("fork").Event().wait(-0.1)'),
    # select, poll and epoll answer what the system's own call answers: with
    # a descriptor ready, never nothing before their time-out.
    ('select with a time-out and a ready descriptor never returns empty', 'r, w = pipe(); os.write(w, b"x")',
     'never_empty(lambda: select.select([r], [], [], 30)[0])'),
    ('poll with a time-out and a ready descriptor never returns empty',
     'r, w = pipe(); os.write(w, b"x"); p = select.poll(); p.register(r)', 'never_empty(lambda: p.poll(30000))'),
    ('epoll with a time-out and a ready descriptor never returns empty',
     'r, w = pipe(); os.write(w, b"x"); e = select.epoll(); e.register(r)', 'never_empty(lambda: e.poll(30))'),
    ('select without a time-out never returns empty', '', 'select_races()'),
    ('select waits its time-out on a hung-up descriptor in its third list', 'r, w = pipe(); os.close(w)',
     'waited(0.3, lambda: select.select([], [], [r], 0.3))'),
    ('select asks each object for fileno() once', 'r, w = pipe(); f = CountedFileno(r)',
     '(select.select([f], [f], [], 0)[1] == [], f.asked)'),
    ('poll answers the ready descriptors', 'r, w = pipe(); os.write(w, b"x"); p = select.poll(); p.register(r)',
     '[(fd == r, ev) for fd, ev in p.poll()]'),
    ('epoll answers the ready descriptors', 'r, w = pipe(); os.write(w, b"x"); e = select.epoll(); e.register(r)',
     '[(fd == r, ev) for fd, ev in e.poll(maxevents=1)]'),
    # sendall is the socket's own, whatever a subclass's send does.
    ('sendall never calls a subclass\'s send', 's, b = subclassed(SendRefused)', '(s.sendall(b"hi"), b.recv(2))'),
    ('a subclass\'s send that calls sendall', 's, b = subclassed(SendBySendall)', '(s.send(b"hi"), b.recv(2))'),
    # A blocking call moves all it would move.
    ('a blocking send sends all', 'a, b = pair(); got = []; t = reader(b, 3000000, got, a)',
     '(a.send(b"x" * 3000000), t.join(), got)'),
    ('a blocking sendall of more than the buffers hold delivers every byte', 'a, b = pair(); t = drained(b, a)',
     '(sent_whole(a, pattern(3000000)), t.join())'),
    ('a blocking sendall over TCP delivers every byte', 'a, b = tcp_pair(small=True); t = drained(b, a)',
     '(sent_whole(a, pattern(3000000)), t.join())'),
    ('a sendall with a time-out delivers every byte', 'a, b = pair(); a.settimeout(60); t = drained(b, a)',
     '(sent_whole(a, pattern(3000000)), t.join())'),
    ('a blocking os.write writes all', 'r, w = pipe(); got = []; t = pipe_reader(r, 3000000, got, w)',
     '(os.write(w, b"x" * 3000000), t.join(), got)'),
    ('recv with MSG_WAITALL waits for all', 'a, b = pair(); b.send(b"x" * 10); t = later(0.05, b.send, b"y" * 90)',
     'a.recv(100, socket.MSG_WAITALL)'),
    ('recv_into with MSG_WAITALL waits for all',
     'a, b = pair(); buf = bytearray(100); b.send(b"x" * 10); t = later(0.05, b.send, b"y" * 90)',
     '(a.recv_into(buf, 0, socket.MSG_WAITALL), bytes(buf))'),
    ('recv with MSG_WAITALL ends with its peer', 'a, b = pair(); b.send(b"x" * 10); t = later(0.05, b.close)',
     'a.recv(100, socket.MSG_WAITALL)'),
]

# Each guarded call's whole contract: what it answers (the bytes and how
# many, addresses, flags, ancillary data, events, the objects found ready,
# a lock's state) for each argument that changes it, and its errors.
rows += [
    # os.read, os.readv, os.write, os.writev, os.pread ... (descriptors)
    ('os.read of less than is there', 'r, w = pipe(); os.write(w, b"hello world")', '(os.read(r, 5), os.read(r, 100))'),
    ('os.read of more than is there', 'r, w = pipe(); os.write(w, b"abc")', 'os.read(r, 1 << 20)'),
    ('os.read at the end of a pipe', 'r, w = pipe(); os.write(w, b"ab"); os.close(w)', '(os.read(r, 5), os.read(r, 5))'),
    ('os.read waits for data', 'r, w = pipe(); t = later(0.05, os.write, w, b"late")', 'os.read(r, 10)'),
    ('os.read of a closed descriptor', 'r, w = pipe(); os.close(r)', 'os.read(r, 1)'),
    ('os.read with a str size', 'r, w = pipe()', 'os.read(r, "1")'),
    ('os.read with a keyword', 'r, w = pipe()', 'os.read(r, length=1)'),
    ('os.readv into several buffers', 'r, w = pipe(); os.write(w, b"abcdefg"); bufs = [bytearray(2), bytearray(3), bytearray(4)]',
     '(os.readv(r, bufs), buffers(*bufs))'),
    ('os.readv waits for data', 'r, w = pipe(); bufs = [bytearray(1), bytearray(9)]; t = later(0.05, os.write, w, b"late")',
     '(os.readv(r, bufs), buffers(*bufs))'),
    ('os.readv at the end', 'r, w = pipe(); os.close(w)', 'os.readv(r, [bytearray(3)])'),
    ('os.readv of no buffers', 'r, w = pipe()', 'os.readv(r, [])'),
    ('os.readv into a bytes object', 'r, w = pipe(); os.write(w, b"x")', 'os.readv(r, [b"  "])'),
    ('os.write returns the count', 'r, w = pipe()', '(os.write(w, b"hello"), os.read(r, 100))'),
    ('os.write of a memoryview slice', 'r, w = pipe()', '(os.write(w, memoryview(b"abcdef")[2:4]), os.read(r, 100))'),
    ('os.write to a closed read end', 'r, w = pipe(); os.close(r)', 'os.write(w, b"x")'),
    ('os.write of a closed descriptor', 'r, w = pipe(); os.close(w)', 'os.write(w, b"x")'),
    ('os.write waits for room', 'r, w = full_pipe(); t = later(0.05, os.read, r, 1 << 20)', 'os.write(w, b"y" * 10)'),
    ('os.writev of several buffers', 'r, w = pipe()', '(os.writev(w, [b"ab", bytearray(b"cd"), memoryview(b"ef")]), os.read(r, 100))'),
    ('os.writev of no buffers', 'r, w = pipe()', 'os.writev(w, [])'),
    ('os.writev of a str', 'r, w = pipe()', 'os.writev(w, ["ab"])'),
    ('os.pread at an offset', 'f = temp_file(b"0123456789")', '(os.pread(f.fileno(), 3, 4), os.pread(f.fileno(), 20, 8), os.pread(f.fileno(), 5, 50))'),
    ('os.pread of a pipe', 'r, w = pipe(); os.write(w, b"x")', 'os.pread(r, 1, 0)'),
    ('os.preadv at an offset', 'f = temp_file(b"0123456789"); bufs = [bytearray(2), bytearray(3)]',
     '(os.preadv(f.fileno(), bufs, 5), buffers(*bufs))'),
    ('os.pwrite and pwritev at offsets', 'f = temp_file(b"0123456789")',
     '(os.pwrite(f.fileno(), b"ab", 2), os.pwritev(f.fileno(), [b"c", b"de"], 7), os.pread(f.fileno(), 20, 0))'),
    ('os.sendfile of a part of a file', 'f = temp_file(b"0123456789"); a, b = pair()',
     '(os.sendfile(a.fileno(), f.fileno(), 3, 4), b.recv(100))'),
    ('os.sendfile from the position', 'f = temp_file(b"0123456789"); os.lseek(f.fileno(), 6, 0); a, b = pair()',
     '(os.sendfile(a.fileno(), f.fileno(), None, 100), b.recv(100), os.lseek(f.fileno(), 0, 1))'),
    ('os.copy_file_range', 'f = temp_file(b"0123456789"); g = temp_file()',
     '(os.copy_file_range(f.fileno(), g.fileno(), 5, 2), os.pread(g.fileno(), 10, 0))'),
    ('os.splice from a pipe', 'r, w = pipe(); os.write(w, b"spliced"); r2, w2 = pipe()',
     '(os.splice(r, w2, 4), os.read(r2, 10))'),
    # FileIO (and the buffered objects over it)
    ('FileIO read of a size', 'r, w = pipe(); os.write(w, b"hello")', 'io.FileIO(r, "r", closefd=False).read(3)'),
    ('FileIO read of all, data coming later', 'r, w = pipe(); os.write(w, b"one "); t = later(0.05, lambda: (os.write(w, b"two"), os.close(w)))',
     'io.FileIO(r, "r", closefd=False).read()'),
    ('FileIO read(-1) and read(None)', 'r, w = pipe(); os.write(w, b"ab"); os.close(w); f = io.FileIO(r, "r", closefd=False)',
     '(f.read(-1), f.read(None))'),
    ('FileIO readall of a non-blocking pipe', 'r, w = pipe(); os.write(w, b"ab"); os.set_blocking(r, False); f = io.FileIO(r, "r", closefd=False)',
     '(f.readall(), f.readall())'),
    ('FileIO readinto', 'r, w = pipe(); os.write(w, b"abc"); buf = bytearray(5)',
     '(io.FileIO(r, "r", closefd=False).readinto(buf), bytes(buf))'),
    ('FileIO readinto of a non-blocking pipe', 'r, w = pipe(); os.set_blocking(r, False)',
     'io.FileIO(r, "r", closefd=False).readinto(bytearray(2))'),
    ('FileIO write returns the count', 'r, w = pipe()', '(io.FileIO(w, "w", closefd=False).write(b"abc"), os.read(r, 10))'),
    ('FileIO write to a full non-blocking pipe', 'r, w = full_pipe(); os.set_blocking(w, False)',
     'io.FileIO(w, "w", closefd=False).write(b"x")'),
    ('FileIO read of a closed file', 'r, w = pipe(); f = io.FileIO(r, "r"); f.close()', 'f.read(1)'),
    ('FileIO read of a file', 'f = temp_file(b"0123456789"); f.seek(2)', '(io.FileIO(f.fileno(), "r", closefd=False).read(3), io.FileIO(f.fileno(), "r", closefd=False).read())'),
    ('buffered read of a pipe', 'r, w = pipe(); os.write(w, b"line one\\nline two\\n"); os.close(w)',
     'open(r, "rb", closefd=False).readlines()'),
    # Sockets: receives
    ('recv of less than is there', 'a, b = pair(); b.send(b"hello world")', '(a.recv(5), a.recv(100))'),
    ('recv with MSG_PEEK leaves the data', 'a, b = pair(); b.send(b"hello")', '(a.recv(3, socket.MSG_PEEK), a.recv(10))'),
    ('recv at the end', 'a, b = pair(); b.send(b"x"); b.close()', '(a.recv(10), a.recv(10))'),
    ('recv waits for data', 'a, b = pair(); t = later(0.05, b.send, b"late")', 'a.recv(10)'),
    ('recv of a datagram shorter than asked', 'a, b = dgram_pair(); b.send(b"one"); b.send(b"two")', '(a.recv(10), a.recv(2))'),
    ('recv on a closed socket', 'a, b = pair(); a.close()', 'a.recv(1)'),
    ('recv with a time-out, nothing comes', 'a, b = pair(); a.settimeout(0.2)', 'waited(0.2, lambda: a.recv(1))'),
    ('recv with a time-out, data comes', 'a, b = pair(); a.settimeout(60); t = later(0.05, b.send, b"late")', 'a.recv(10)'),
    ('recv with a zero time-out', 'a, b = pair(); a.settimeout(0)', 'a.recv(1)'),
    ('recv with a time-out of None', 'a, b = pair(); a.settimeout(None); b.send(b"x")', '(a.recv(1), a.gettimeout())'),
    ('recv with MSG_DONTWAIT, data there', 'a, b = pair(); b.send(b"xy")', 'a.recv(10, socket.MSG_DONTWAIT)'),
    ('recv with MSG_WAITALL on a datagram socket', 'a, b = dgram_pair(); b.send(b"abc")', 'a.recv(10, socket.MSG_WAITALL)'),
    ('recv with a bad flag', 'a, b = pair(); b.send(b"x")', 'a.recv(1, 1 << 30)'),
    ('recv_into of less than the buffer', 'a, b = pair(); b.send(b"abc"); buf = bytearray(b"......")', '(a.recv_into(buf), bytes(buf))'),
    ('recv_into with nbytes', 'a, b = pair(); b.send(b"abcdef"); buf = bytearray(b"......")', '(a.recv_into(buf, 2), bytes(buf), a.recv(10))'),
    ('recv_into with nbytes 0 takes the buffer\'s size', 'a, b = pair(); b.send(b"abcdef"); buf = bytearray(4)', '(a.recv_into(buf, 0), bytes(buf))'),
    ('recv_into with nbytes beyond the buffer', 'a, b = pair(); b.send(b"x")', 'a.recv_into(bytearray(2), 5)'),
    ('recv_into with negative nbytes', 'a, b = pair(); b.send(b"x")', 'a.recv_into(bytearray(2), -1)'),
    ('recv_into with MSG_PEEK', 'a, b = pair(); b.send(b"abc"); buf = bytearray(3)',
     '(a.recv_into(buf, 2, socket.MSG_PEEK), bytes(buf), a.recv(10))'),
    ('recv_into a memoryview slice', 'a, b = pair(); b.send(b"abc"); buf = bytearray(b"......")',
     '(a.recv_into(memoryview(buf)[2:4]), bytes(buf))'),
    ('recv_into waits for data', 'a, b = pair(); buf = bytearray(8); t = later(0.05, b.send, b"late")', '(a.recv_into(buf), bytes(buf))'),
    ('recv_into by keywords', 'a, b = pair(); b.send(b"abcdef"); buf = bytearray(6)',
     '(a.recv_into(buffer=buf, nbytes=3, flags=socket.MSG_PEEK), bytes(buf), a.recv(10))'),
    ('recvfrom of a stream socket', 'a, b = pair(); b.send(b"abc")', 'a.recvfrom(2)'),
    ('recvfrom over UDP answers the sender', 'a, b = udp_pair(); b.sendto(b"hello", a.getsockname())',
     'from_peer(a.recvfrom(3), b)'),
    ('recvfrom over UDP waits', 'a, b = udp_pair(); t = later(0.05, b.sendto, b"late", a.getsockname())',
     'from_peer(a.recvfrom(10), b)'),
    ('recvfrom of a named unix datagram socket', 'a, b = named_dgram(); b.sendto(b"hi", a.getsockname())',
     'from_peer(a.recvfrom(10, socket.MSG_PEEK), b) + from_peer(a.recvfrom(10), b)'),
    ('recvfrom with a time-out, nothing comes', 'a, b = udp_pair(); a.settimeout(0.2)', 'waited(0.2, lambda: a.recvfrom(1))'),
    ('recvfrom_into with nbytes over UDP', 'a, b = udp_pair(); b.sendto(b"abcdef", a.getsockname()); buf = bytearray(b"....")',
     '(from_peer(a.recvfrom_into(buf, 3), b), bytes(buf))'),
    ('recvfrom_into of a stream socket', 'a, b = pair(); b.send(b"abc"); buf = bytearray(5)',
     '(a.recvfrom_into(buf, 0, socket.MSG_PEEK), bytes(buf), a.recv(5))'),
    ('recvfrom_into with nbytes beyond the buffer', 'a, b = pair()', 'a.recvfrom_into(bytearray(1), 2)'),
    ('recvmsg of data alone', 'a, b = pair(); b.send(b"hello")', 'a.recvmsg(3)'),
    ('recvmsg of a descriptor passed', 'a, b = pair(); r, w = pipe(); b.sendmsg([b"fd"], rights(w))',
     'message(a.recvmsg(10, socket.CMSG_SPACE(4)), r, w)'),
    ('recvmsg of two descriptors passed', 'a, b = pair(); r, w = pipe(); b.sendmsg([b"fds"], rights(w, r))',
     'message(a.recvmsg(10, socket.CMSG_SPACE(8)), r, w)'),
    ('recvmsg with too little room for the descriptors (MSG_CTRUNC)', 'a, b = pair(); r, w = pipe(); b.sendmsg([b"fd"], rights(w, r))',
     'message(a.recvmsg(10, socket.CMSG_LEN(4)), r, w)'),
    ('recvmsg with no room for ancillary data', 'a, b = pair(); r, w = pipe(); b.sendmsg([b"fd"], rights(w))',
     'message(a.recvmsg(10), r, w)'),
    ('recvmsg of a datagram cut short (MSG_TRUNC)', 'a, b = dgram_pair(); b.send(b"0123456789")', 'a.recvmsg(4)'),
    ('recvmsg with MSG_TRUNC answers the whole length', 'a, b = dgram_pair(); b.send(b"0123456789")', 'a.recvmsg(4, 0, socket.MSG_TRUNC)'),
    ('recvmsg of credentials', 'a, b = pair(); passcred(a); b.sendmsg([b"who"], credentials())',
     'message(a.recvmsg(10, socket.CMSG_SPACE(12)))'),
    ('recvmsg of the credentials the system adds', 'a, b = dgram_pair(); passcred(a); b.send(b"who")',
     'message(a.recvmsg(10, socket.CMSG_SPACE(12)))'),
    ('recvmsg of credentials and a descriptor', 'a, b = dgram_pair(); passcred(a); r, w = pipe(); b.sendmsg([b"both"], rights(r) + credentials())',
     'message(a.recvmsg(10, 256), r, w)'),
    ('recvmsg with MSG_PEEK', 'a, b = pair(); b.send(b"peek")', '(a.recvmsg(10, 0, socket.MSG_PEEK), a.recvmsg(10))'),
    ('recvmsg waits for data', 'a, b = pair(); r, w = pipe(); t = later(0.05, b.sendmsg, [b"late"], rights(r))',
     'message(a.recvmsg(10, 64), r, w)'),
    ('recvmsg over UDP answers the sender', 'a, b = udp_pair(); b.sendto(b"hi", a.getsockname())', 'from_peer(a.recvmsg(10), b)'),
    ('recvmsg with a negative size', 'a, b = pair()', 'a.recvmsg(-1)'),
    ('recvmsg with a negative ancillary size', 'a, b = pair()', 'a.recvmsg(1, -1)'),
    ('recvmsg with a time-out, nothing comes', 'a, b = pair(); a.settimeout(0.2)', 'waited(0.2, lambda: a.recvmsg(1))'),
    ('recvmsg_into several buffers with a descriptor', 'a, b = pair(); r, w = pipe(); b.sendmsg([b"abcdefg"], rights(w)); bufs = [bytearray(2), bytearray(3)]',
     '(message(a.recvmsg_into(bufs, 64), r, w), buffers(*bufs), a.recv(10))'),
    ('recvmsg_into of a datagram cut short', 'a, b = dgram_pair(); b.send(b"0123456789"); bufs = [bytearray(2), bytearray(3)]',
     '(a.recvmsg_into(bufs), buffers(*bufs))'),
    ('recvmsg_into with MSG_PEEK', 'a, b = pair(); b.send(b"abc"); buf = bytearray(3)',
     '(a.recvmsg_into([buf], 0, socket.MSG_PEEK), bytes(buf), a.recv(10))'),
    # Sockets: sends
    ('send returns the count', 'a, b = pair()', '(a.send(b"hello"), b.recv(10))'),
    ('send of a part of a buffer', 'a, b = pair()', '(a.send(memoryview(b"abcdef")[1:3]), b.recv(10))'),
    ('send with MSG_DONTWAIT, room there', 'a, b = pair()', '(a.send(b"xy", socket.MSG_DONTWAIT), b.recv(10))'),
    ('send of a datagram', 'a, b = dgram_pair()', '(a.send(b"one"), a.send(b"two"), b.recv(10), b.recv(10))'),
    ('send to a closed peer', 'a, b = pair(); b.close()', 'a.send(b"x")'),
    ('send waits for room', 'a, b = full_pair(); t = later(0.05, drain, b)', 'a.send(b"y" * 10)'),
    ('send with a time-out, no room', 'a, b = full_pair(); a.settimeout(0.2)', 'waited(0.2, lambda: a.send(b"y"))'),
    ('send with a zero time-out, no room', 'a, b = full_pair(); a.settimeout(0)', 'a.send(b"y")'),
    ('send of too big a datagram', 'a, b = dgram_pair()', 'a.send(b"x" * (1 << 24))'),
    ('sendto over UDP', 'a, b = udp_pair()', '(a.sendto(b"to", b.getsockname()), from_peer(b.recvfrom(10), a))'),
    ('sendto with flags over UDP', 'a, b = udp_pair()', '(a.sendto(b"to", socket.MSG_DONTWAIT, b.getsockname()), from_peer(b.recvfrom(10), a))'),
    ('sendto a named unix socket', 'a, b = named_dgram()', '(a.sendto(b"to", b.getsockname()), from_peer(b.recvfrom(10), a))'),
    ('sendto nowhere', 'a = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)', 'a.sendto(b"x", "\\0kestro-rows-nowhere-%d" % os.getpid())'),
    ('sendto a bad address', 'a, b = udp_pair()', 'a.sendto(b"x", ("127.0.0.1", "x"))'),
    ('sendmsg of several buffers', 'a, b = pair()', '(a.sendmsg([b"ab", b"cd", b"e"]), b.recv(10))'),
    ('sendmsg of a descriptor', 'a, b = pair(); r, w = pipe()', '(a.sendmsg([b"fd"], rights(r)), message(b.recvmsg(10, 64), r, w))'),
    ('sendmsg to an address over UDP', 'a, b = udp_pair()',
     '(a.sendmsg([b"to", b"!"], [], 0, b.getsockname()), from_peer(b.recvfrom(10), a))'),
    ('sendmsg of credentials of another process', 'a, b = pair(); passcred(b)', 'a.sendmsg([b"x"], credentials(1))'),
    ('sendmsg of a bad descriptor', 'a, b = pair(); r, w = pipe(); os.close(r)', 'a.sendmsg([b"x"], rights(r))'),
    ('sendmsg of a bad ancillary item', 'a, b = pair()', 'a.sendmsg([b"x"], [(1, 2)])'),
    ('sendall with flags', 'a, b = pair()', '(a.sendall(b"all", socket.MSG_DONTWAIT), b.recv(10))'),
    ('send and sendall of urgent data', 'a, b = tcp_pair()',
     '(a.send(b"!", socket.MSG_OOB), b.recv(1, socket.MSG_OOB), a.sendall(b"?", socket.MSG_OOB), b.recv(1, socket.MSG_OOB))'),
    ('sendall to a closed peer', 'a, b = pair(); b.close()', 'a.sendall(b"x")'),
    # The flags of a send beside MSG_DONTWAIT, each where its effect shows,
    # in every form of send: with and without MSG_NOSIGNAL (a SIGPIPE
    # raised or not), also where the send waited first; MSG_MORE (the
    # datagrams joined); MSG_OOB (refused by a datagram socket; urgent data
    # of a stream); MSG_FASTOPEN (refused on a connection); MSG_PROBE (the
    # datagram not sent); MSG_ZEROCOPY (its completion).
    ('send, sendto, sendmsg and sendall with and without MSG_NOSIGNAL',
     'a, b = shut_pair(); c, d = shut_pair(tcp_pair)',
     '[(sigpipe_after(lambda: a.send(b"x", flags)), sigpipe_after(lambda: c.sendto(b"x", flags, d.getsockname())), '
     'sigpipe_after(lambda: a.sendmsg([b"x"], [], flags)), sigpipe_after(lambda: a.sendall(b"x", flags))) '
     'for flags in (0, socket.MSG_NOSIGNAL)]'),
    ('a send that waited for room and found the sending shut down, with and without MSG_NOSIGNAL',
     '',
     '[shut_while_waiting(send) for flags in (0, socket.MSG_NOSIGNAL) for send in '
     '(lambda a: a.send(b"x", flags), lambda a: a.sendmsg([b"x"], [], flags), lambda a: a.sendall(b"x", flags))]'),
    ('a blocking send whose peer goes away after a part, with and without MSG_NOSIGNAL',
     '',
     '[(lambda a, b: (lambda t: sigpipe_after(lambda: a.send(b"x" * 3000000, flags) > 0) + (t.join(),))'
     '(peer_closed_when_full(a, b)))(*pair()) for flags in (0, socket.MSG_NOSIGNAL)]'),
    ('send, sendto, sendmsg and sendall with MSG_MORE join their datagrams',
     'a, b = udp_pair(); a.connect(b.getsockname())',
     '(a.send(b"a", socket.MSG_MORE), a.sendto(b"b", socket.MSG_MORE, b.getsockname()), a.sendmsg([b"c"], [], socket.MSG_MORE), '
     'a.sendall(b"d", socket.MSG_MORE), a.send(b"e"), b.recv(10), run_error(lambda: b.recv(10, socket.MSG_DONTWAIT)))'),
    ('send, sendto, sendmsg and sendall with MSG_OOB on a datagram socket',
     'a, b = named_dgram(); a.connect(b.getsockname())',
     '(run_error(lambda: a.send(b"x", socket.MSG_OOB)), run_error(lambda: a.sendto(b"x", socket.MSG_OOB, b.getsockname())), '
     'run_error(lambda: a.sendmsg([b"x"], [], socket.MSG_OOB)), run_error(lambda: a.sendall(b"x", socket.MSG_OOB)), '
     'run_error(lambda: b.recv(10, socket.MSG_DONTWAIT)))'),
    ('sendto and sendmsg of urgent data', 'a, b = tcp_pair()',
     '(a.sendto(b"!", socket.MSG_OOB, b.getsockname()), urgent(b), a.sendmsg([b"?"], [], socket.MSG_OOB), urgent(b))'),
    ('send, sendto, sendmsg and sendall with MSG_FASTOPEN on a connection', 'a, b = tcp_pair()',
     '(run_error(lambda: a.send(b"x", socket.MSG_FASTOPEN)), run_error(lambda: a.sendto(b"x", socket.MSG_FASTOPEN, b.getsockname())), '
     'run_error(lambda: a.sendmsg([b"x"], [], socket.MSG_FASTOPEN)), run_error(lambda: a.sendall(b"x", socket.MSG_FASTOPEN)), '
     'run_error(lambda: b.recv(10, socket.MSG_DONTWAIT)))'),
    ('send, sendto, sendmsg and sendall with MSG_PROBE send nothing',
     'a, b = udp_pair(); a.connect(b.getsockname())',
     '(a.send(b"a", MSG_PROBE), a.sendto(b"b", MSG_PROBE, b.getsockname()), a.sendmsg([b"c"], [], MSG_PROBE), '
     'a.sendall(b"d", MSG_PROBE), a.send(b"e"), b.recv(10), run_error(lambda: b.recv(10, socket.MSG_DONTWAIT)))'),
    ('send, sendto, sendmsg and sendall with MSG_ZEROCOPY complete', '',
     '[(lambda a, b: (send(a, b), zerocopy_done(a), b.recv(10)))(*zerocopy_pair()) for send in '
     '(lambda a, b: a.send(b"x", MSG_ZEROCOPY), lambda a, b: a.sendto(b"x", MSG_ZEROCOPY, b.getsockname()), '
     'lambda a, b: a.sendmsg([b"x"], [], MSG_ZEROCOPY), lambda a, b: a.sendall(b"x", MSG_ZEROCOPY))]'),
    ('sendall with a time-out, no room', 'a, b = full_pair(); a.settimeout(0.2)', 'waited(0.2, lambda: a.sendall(b"y"))'),
    ('sendall of a str', 'a, b = pair()', 'a.sendall("x")'),
    # Sockets: accept and connect
    ('accept answers the peer\'s address', 's = listening(); c = socket.create_connection(s.getsockname())',
     '(lambda conn, address: (address == c.getsockname(), conn.getpeername() == c.getsockname(), conn.family, conn.type, conn.gettimeout()))(*s.accept())'),
    ('accept waits for a connection', 's = listening(); box = []; t = later(0.05, lambda: box.append(socket.create_connection(s.getsockname())))',
     '(lambda conn, address: (t.join(), address == box[0].getsockname(), conn.getpeername() == box[0].getsockname(), '
     'conn.getsockname() == s.getsockname(), conn.family, conn.type, conn.gettimeout()))(*s.accept())'),
    ('accept of a unix socket', 's = listening(socket.AF_UNIX); c = socket.socket(socket.AF_UNIX); c.connect(s.getsockname())',
     '(lambda conn, address: (address, conn.getsockname() == s.getsockname()))(*s.accept())'),
    ('accept with a time-out, nobody comes', 's = listening(); s.settimeout(0.2)', 'waited(0.2, lambda: s.accept())'),
    ('accept with a time-out gives a blocking socket', 's = listening(); s.settimeout(30); c = socket.create_connection(s.getsockname())',
     's.accept()[0].gettimeout()'),
    ('accept on a socket not listening', 's = socket.socket()', 's.accept()'),
    ('accept on a closed socket', 's = listening(); s.close()', 's.accept()'),
    ('connect and connect_ex succeed', 's = listening(); a = socket.socket(); b = socket.socket()',
     '(a.connect(s.getsockname()), b.connect_ex(s.getsockname()), a.getpeername() == s.getsockname())'),
    ('connect refused', 'holder, address = refused(); a = socket.socket()', 'a.connect(address)'),
    ('connect_ex refused', 'holder, address = refused(); a = socket.socket()', 'a.connect_ex(address)'),
    ('connect with a time-out refused', 'holder, address = refused(); a = socket.socket(); a.settimeout(30)', 'a.connect(address)'),
    ('connect to no unix socket', 'a = socket.socket(socket.AF_UNIX)', 'a.connect("/nonexistent/kestro-rows")'),
    ('connect_ex to no unix socket', 'a = socket.socket(socket.AF_UNIX)', 'a.connect_ex("/nonexistent/kestro-rows")'),
    ('connect twice', 's = listening(); a = socket.socket(); a.connect(s.getsockname())', '(a.connect_ex(s.getsockname()), a.connect(s.getsockname()))'),
    ('connect_ex of a connected socket', 's = listening(); a = socket.socket(); a.connect(s.getsockname())', '(a.connect_ex(s.getsockname()), a.connect_ex(s.getsockname()))'),
    ('connect of a bad address', 'a = socket.socket()', 'a.connect(("127.0.0.1",))'),
    ('connect_ex of a bad address', 'a = socket.socket()', 'a.connect_ex("x")'),
    ('connect on a non-blocking socket', 's = listening(); a = socket.socket(); a.setblocking(False)', 'a.connect_ex(s.getsockname()) in (0, errno.EINPROGRESS)'),
    ('connect of a datagram socket', 'a, b = udp_pair(); c = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)',
     '(c.connect(b.getsockname()), c.send(b"x"), from_peer(b.recvfrom(1), c))'),
    # select.select
    ('select: each of the three lists', 'r, w = pipe(); os.write(w, b"x"); r2, w2 = pipe(); a, b = oob_pair()',
     'select_names(select.select([r, r2, b], [w, r], [b, a], 0), r=r, w=w, r2=r2, a=a, b=b)'),
    ('select of file objects', 'a, b = pair(); b.send(b"x"); f = CountedFileno(a.fileno())',
     'select_names(select.select([f], [f, b], [], None), f=f, b=b)'),
    ('select of a descriptor listed twice', 'r, w = pipe(); os.write(w, b"x")', 'select_names(select.select([r, r], [], [], 0), r=r)'),
    ('select of tuples', 'r, w = pipe(); os.write(w, b"x")', 'select_names(select.select((r,), (w,), (), 0.5), r=r, w=w)'),
    ('select with a zero time-out, nothing ready', 'r, w = pipe()', 'select.select([r], [], [r], 0)'),
    ('select with a time-out, nothing ready', 'r, w = pipe()', 'waited(0.2, lambda: select.select([r], [], [], 0.2))'),
    ('select waits for a descriptor', 'r, w = pipe(); t = later(0.05, os.write, w, b"x")', 'select_names(select.select([r], [], [], 60), r=r)'),
    ('select without a time-out waits for a descriptor', 'r, w = pipe(); t = later(0.05, os.write, w, b"x")', 'select_names(select.select([r], [], []), r=r)'),
    ('select of a hung-up pipe', 'r, w = pipe(); os.close(w)', 'select_names(select.select([r], [], [r], 0), r=r)'),
    ('select of a negative descriptor', '', 'select.select([-1], [], [], 0)'),
    ('select of a bad descriptor in the second list', 'r, w = pipe(); os.close(w)', 'select.select([], [w], [], 0)'),
    ('select of a descriptor beyond its range', '', 'select.select([100000], [], [], 0)'),
    ('select of an object without fileno', '', 'select.select([object()], [], [], 0)'),
    ('select with a str time-out', 'r, w = pipe()', 'select.select([r], [], [], "1")'),
    ('select with a NaN time-out', 'r, w = pipe()', 'select.select([r], [], [], float("nan"))'),
    ('select with a keyword', 'r, w = pipe()', 'select.select([r], [], [], timeout=0)'),
    ('select with two lists', 'r, w = pipe()', 'select.select([r], [])'),
    # select.poll
    ('poll: the events of each descriptor', 'r, w = pipe(); os.write(w, b"x"); a, b = pair(); p = select.poll(); p.register(r); p.register(w, select.POLLOUT); p.register(a)',
     'fd_names(p.poll(0), r=r, w=w, a=a.fileno())'),
    ('poll: events asked for only', 'a, b = pair(); b.send(b"x"); p = select.poll(); p.register(a, select.POLLOUT)',
     'fd_names(p.poll(0), a=a.fileno())'),
    ('poll: a hung-up pipe', 'r, w = pipe(); os.close(w); p = select.poll(); p.register(r, select.POLLIN)', 'fd_names(p.poll(0), r=r)'),
    ('poll: a closed descriptor (POLLNVAL)', 'r, w = pipe(); p = select.poll(); p.register(r); os.close(r)', 'fd_names(p.poll(0), r=r)'),
    ('poll: urgent data (POLLPRI)', 'a, b = oob_pair(); p = select.poll(); p.register(b, select.POLLPRI)', 'fd_names(p.poll(0), b=b.fileno())'),
    ('poll: a modified registration', 'r, w = pipe(); os.write(w, b"x"); p = select.poll(); p.register(w, select.POLLIN); p.modify(w, select.POLLOUT); p.register(r); p.unregister(r)',
     'fd_names(p.poll(None), w=w)'),
    ('poll: each event bit registered alone is answered', '', 'each_bit(select.poll, POLL_BITS)'),
    ('poll: every event bit registered at once is answered', '', 'polled(select.poll, [0xffff])'),
    ('poll with a zero time-out, nothing ready', 'r, w = pipe(); p = select.poll(); p.register(r)', 'p.poll(0)'),
    ('poll with a time-out, nothing ready', 'r, w = pipe(); p = select.poll(); p.register(r)', 'waited(0.2, lambda: p.poll(200))'),
    ('poll with a fractional time-out, nothing ready', 'r, w = pipe(); p = select.poll(); p.register(r)', 'waited(0.05, lambda: p.poll(49.2))'),
    ('poll with a negative time-out waits', 'r, w = pipe(); p = select.poll(); p.register(r); t = later(0.05, os.write, w, b"x")',
     'fd_names(p.poll(-5), r=r)'),
    ('poll of nothing registered', 'p = select.poll()', 'p.poll(0)'),
    ('poll with a time-out beyond its range', 'p = select.poll()', 'p.poll(1 << 40)'),
    ('poll with a keyword', 'p = select.poll()', 'p.poll(timeout=0)'),
    # select.epoll
    ('epoll: the events of each descriptor', 'r, w = pipe(); os.write(w, b"x"); e = select.epoll(); e.register(r); e.register(w, select.EPOLLOUT)',
     'sorted(fd_names(e.poll(0), r=r, w=w))'),
    ('epoll: events asked for only', 'a, b = pair(); b.send(b"x"); e = select.epoll(); e.register(a, select.EPOLLOUT | select.EPOLLIN)',
     'fd_names(e.poll(0), a=a.fileno())'),
    ('epoll: a hung-up pipe', 'r, w = pipe(); os.close(w); e = select.epoll(); e.register(r, select.EPOLLIN)', 'fd_names(e.poll(0), r=r)'),
    ('epoll: maxevents', 'r, w = pipe(); os.write(w, b"x"); a, b = pair(); e = select.epoll(); e.register(r); e.register(a, select.EPOLLOUT)',
     '(fd_names(e.poll(0, 1), r=r, a=a.fileno()), sorted(fd_names(e.poll(maxevents=2), r=r, a=a.fileno())), '
     'sorted(fd_names(e.poll(0, -1), r=r, a=a.fileno())))'),
    ('epoll: maxevents 0 and -2', 'e = select.epoll()', '(run_error(lambda: e.poll(0, 0)), run_error(lambda: e.poll(maxevents=-2)))'),
    ('epoll: edge triggered', 'r, w = pipe(); os.write(w, b"x"); e = select.epoll(); e.register(r, select.EPOLLIN | select.EPOLLET)',
     '(fd_names(e.poll(0), r=r), e.poll(0))'),
    ('epoll: one shot', 'r, w = pipe(); os.write(w, b"x"); e = select.epoll(); e.register(r, select.EPOLLIN | select.EPOLLONESHOT)',
     '(fd_names(e.poll(0), r=r), e.poll(0))'),
    ('epoll: each event bit registered alone is answered', '', 'each_bit(select.epoll, EPOLL_BITS)'),
    ('epoll with a zero time-out, nothing ready', 'r, w = pipe(); e = select.epoll(); e.register(r)', 'e.poll(0)'),
    ('epoll with a time-out, nothing ready', 'r, w = pipe(); e = select.epoll(); e.register(r)', 'waited(0.2, lambda: e.poll(0.2))'),
    ('epoll with a negative time-out waits', 'r, w = pipe(); e = select.epoll(); e.register(r); t = later(0.05, os.write, w, b"x")',
     'fd_names(e.poll(-3), r=r)'),
    ('epoll with a time-out of None waits', 'r, w = pipe(); e = select.epoll(); e.register(r); t = later(0.05, os.write, w, b"x")',
     'fd_names(e.poll(timeout=None), r=r)'),
    ('epoll with an unknown keyword', 'e = select.epoll()', 'e.poll(wait=1)'),
    # selectors
    ('selectors: each kind answers the keys ready',
     'import selectors; r, w = pipe(); os.write(w, b"x"); a, b = pair(); R, W = selectors.EVENT_READ, selectors.EVENT_WRITE',
     '[selected(selector_of(kind, (r, R, "r"), (w, W, "w"), (a, R | W, "a")), 0) for kind in selector_kinds()]'),
    ('selectors: nothing ready within the time-out',
     'import selectors; r, w = pipe(); s = selectors.DefaultSelector(); s.register(r, selectors.EVENT_READ, "r")',
     'waited(0.2, lambda: selected(s, 0.2))'),
    ('selectors: a negative time-out is none to wait',
     'import selectors; r, w = pipe()',
     '[selected(selector_of(kind, (r, selectors.EVENT_READ, "r")), -1) for kind in selector_kinds()]'),
    # Locks, queues and threading's waits
    ('Lock.acquire forms on a held lock', 'lock = threading.Lock(); lock.acquire()',
     '(lock.acquire(False), lock.acquire(True, 0), lock.acquire(blocking=False), waited(0.1, lambda: lock.acquire(timeout=0.1)), lock.locked())'),
    ('Lock.acquire refusals', 'lock = threading.Lock(); lock.acquire()',
     '(run_error(lambda: lock.acquire(False, 1)), run_error(lambda: lock.acquire(True, -2)), run_error(lambda: lock.acquire(True, 1e100)), run_error(lambda: lock.acquire(timeout="x")))'),
    ('Lock.acquire of a lock released later', 'lock = threading.Lock(); lock.acquire(); t = released_later(lock)',
     '(lock.acquire(), lock.locked(), lock.acquire(False))'),
    ('Lock.acquire with a time-out, released later', 'lock = threading.Lock(); lock.acquire(); t = released_later(lock)',
     '(lock.acquire(timeout=60), lock.locked())'),
    ('Lock as a context, released later', 'lock = threading.Lock(); lock.acquire(); t = released_later(lock)',
     '(lock.__enter__(), lock.locked())'),
    ('acquire_lock of a lock released later', 'import _thread; lock = _thread.allocate_lock(); lock.acquire(); t = released_later(lock)',
     '(lock.acquire_lock(), lock.locked())'),
    ('RLock held by another thread', 'lock = threading.RLock(); released = held_elsewhere(lock)',
     '(lock.acquire(False), waited(0.1, lambda: lock.acquire(timeout=0.1)), released(), lock.acquire(), lock._is_owned(), lock.acquire(), repr(lock).split(" owner=")[0], count_of(lock))'),
    ('RLock held by another thread, released later', 'lock = threading.RLock(); released = held_elsewhere(lock); t = later(0.05, released)',
     '(lock.acquire(), lock._is_owned(), in_thread(lambda: lock.acquire(False)), lock.release(), in_thread(lambda: lock.acquire(False)))'),
    ('RLock as a context, held elsewhere', 'lock = threading.RLock(); released = held_elsewhere(lock); t = later(0.05, released)',
     '(lock.__enter__(), lock._is_owned(), count_of(lock))'),
    ('RLock.acquire refusals', 'lock = threading.RLock(); released = held_elsewhere(lock)',
     '(run_error(lambda: lock.acquire(False, 1)), run_error(lambda: lock.acquire(True, -2)), released())'),
    ('Event.wait', 'ev = threading.Event(); t = later(0.05, ev.set)',
     '(waited(0.1, lambda: threading.Event().wait(0.1)), ev.wait(), ev.wait(0), threading.Event().wait(0), threading.Event().wait(-1))'),
    ('Condition.wait and wait_for', 'c = threading.Condition(); c.acquire(); box = []; t = later(0.05, lambda: (c.acquire(), box.append(1), c.notify(), c.release()))',
     '(c.wait_for(lambda: box, 60), waited(0.1, lambda: c.wait(0.1)), c.wait_for(lambda: False, 0))'),
    ('Semaphore.acquire forms', 's = threading.Semaphore(0)',
     '(s.acquire(False), waited(0.1, lambda: s.acquire(timeout=0.1)), soon(s.release), s.acquire(), s.acquire(True, 0))'),
    ('Barrier.wait', 'bar = threading.Barrier(2); t = later(0.05, bar.wait)',
     '(bar.wait() in (0, 1), run_error(lambda: threading.Barrier(2).wait(0.1)))'),
    ('Thread.join with a time-out', 'ev = threading.Event(); th = threading.Thread(target=ev.wait); th.start()',
     '(th.join(0.1), th.is_alive(), ev.set(), th.join(), th.is_alive())'),
    ('queue.Queue.get forms', 'import queue; q = queue.Queue()',
     '(run_error(lambda: q.get(False)), soon(q.put, "late"), q.get(), run_error(lambda: q.get(timeout=0.1)), run_error(lambda: q.get(timeout=-1)))'),
    ('SimpleQueue.get forms', 'import queue; q = queue.SimpleQueue(); q.put(1); t = later(0.05, q.put, "late")',
     '(q.get(), q.get(), run_error(lambda: q.get(False)), waited(0.1, lambda: run_error(lambda: q.get(timeout=0.1))), run_error(lambda: q.get(timeout=-1)), run_error(lambda: q.get(True, "x")))'),
    ('SimpleQueue.get with a time-out, put later', 'import queue; q = queue.SimpleQueue(); t = later(0.05, q.put, "late")',
     '(q.get(timeout=60), q.empty())'),
    ('SimpleQueue.get of several put later', 'import queue; q = queue.SimpleQueue(); t = later(0.05, lambda: [q.put(i) for i in range(3)])',
     '[q.get(block=True) for _ in range(3)]'),
    ('multiprocessing Lock forms', 'lock = mp_held_lock()',
     '(lock.acquire(False), waited(0.1, lambda: lock.acquire(timeout=0.1)), soon(lock.release), lock.acquire(), lock._semlock._count(), lock._semlock._is_mine(), lock.acquire(timeout=0))'),
    ('multiprocessing Semaphore forms', 's = multiprocessing.get_context("fork").Semaphore(0)',
     '(s.acquire(block=False), waited(0.1, lambda: s.acquire(timeout=0.1)), soon(s.release), s.acquire(), s.get_value(), s.release(), s.acquire(True, None), s.get_value())'),
    ('multiprocessing RLock counts its owner\'s acquires', 'lock = multiprocessing.get_context("fork").RLock(); released = held_elsewhere(lock); t = later(0.05, released)',
     '(lock.acquire(), lock.acquire(), lock._semlock._count(), lock._semlock._is_mine())'),
    ('multiprocessing BoundedSemaphore as a context', 's = multiprocessing.get_context("fork").BoundedSemaphore(1); s.acquire(); t = later(0.05, s.release)',
     '(s.__enter__(), s.get_value(), s._semlock._count())'),
    ('multiprocessing Lock.acquire with a str time-out', 'lock = mp_held_lock()', 'lock.acquire(True, "x")'),
    # time.sleep
    ('time.sleep of nothing', '', '(time.sleep(0), time.sleep(0.0), time.sleep(False))'),
    ('time.sleep waits its time', '', '(waited(0.2, lambda: time.sleep(0.2)), run_error(lambda: time.sleep(__import__("fractions").Fraction(1, 5))))'),
    ('time.sleep of an int', '', 'waited(1, lambda: time.sleep(1))'),
    ('time.sleep refusals', '',
     '[run_error(lambda: time.sleep(x)) for x in (-1, -0.5, float("nan"), float("inf"), 1e300, 10 ** 20, "1", None, 1j)]'),
    ('time.sleep without an argument', '', 'time.sleep()'),
    ('time.sleep with a keyword', '', 'time.sleep(secs=0)'),
    # Waits for children
    ('waitpid of a child that ended', 'p = waited_child("sh", "-c", "exit 3")', 'waitpid_of(p)'),
    ('waitpid of a child killed', 'import signal; p = held_child(); p.send_signal(signal.SIGTERM)', 'waitpid_of(p)'),
    ('waitpid with WNOHANG, the child runs', 'p = held_child()', '(waitpid_of(p, os.WNOHANG), p.stdin.close(), waitpid_of(p))'),
    ('waitpid with WNOHANG, the child ended', 'p = waited_child("true")', 'waitpid_of(p, os.WNOHANG)'),
    ('waitpid waits for the end', 'p = held_child(); t = later(0.05, p.stdin.close)', 'waitpid_of(p)'),
    ('waitpid with WUNTRACED of a stopped child', 'import signal; p = stopped(held_child())',
     '(waitpid_of(p, os.WUNTRACED), os.kill(p.pid, signal.SIGKILL), waitpid_of(p))'),
    ('waitpid with WCONTINUED', 'import signal; p = stopped(held_child()); os.waitpid(p.pid, os.WUNTRACED); p.send_signal(signal.SIGCONT)',
     '(waitpid_of(p, os.WCONTINUED), p.stdin.close(), waitpid_of(p))'),
    ('waitpid of -1 and of 0', 'p = waited_child("sh", "-c", "exit 4"); q = waited_child("sh", "-c", "exit 5")',
     'sorted([os.waitpid(-1, 0)[1], os.waitpid(0, 0)[1]])'),
    ('waitpid of no child', '', 'os.waitpid(-1, 0)'),
    ('waitpid of no child, WNOHANG', '', 'os.waitpid(-1, os.WNOHANG)'),
    ('waitpid of a process that is no child', '', 'os.waitpid(1, 0)'),
    ('os.wait', 'p = waited_child("sh", "-c", "exit 7")', '(lambda pid, status: (pid == p.pid, status))(*os.wait())'),
    ('os.wait of no child', '', 'os.wait()'),
    ('wait3', 'p = waited_child("sh", "-c", "exit 2")', 'rusage_of(os.wait3(0), p)'),
    ('wait3 with WNOHANG, the child runs', 'p = held_child()', '(rusage_of(os.wait3(os.WNOHANG), p), p.stdin.close(), rusage_of(os.wait3(0), p))'),
    ('wait4', 'p = waited_child("sh", "-c", "exit 6")', 'rusage_of(os.wait4(p.pid, 0), p)'),
    ('wait4 with WNOHANG, the child runs', 'p = held_child()', '(rusage_of(os.wait4(p.pid, os.WNOHANG), p), p.stdin.close(), rusage_of(os.wait4(p.pid, 0), p))'),
    ('waitid of a child that ended', 'p = waited_child("sh", "-c", "exit 9")', 'waitid_of(p)'),
    ('waitid with WNOWAIT leaves the child', 'p = waited_child("sh", "-c", "exit 8")',
     '(waitid_of(p, os.WEXITED | os.WNOWAIT), waitid_of(p))'),
    ('waitid with WNOHANG, the child runs', 'p = held_child()', '(waitid_of(p, os.WEXITED | os.WNOHANG), p.stdin.close(), waitid_of(p))'),
    ('waitid of a stopped child', 'import signal; p = stopped(held_child())', '(waitid_of(p, os.WSTOPPED), os.kill(p.pid, signal.SIGKILL), waitid_of(p))'),
    ('waitid of P_ALL', 'p = waited_child("sh", "-c", "exit 1")', '(lambda r: (r.si_pid == p.pid, r.si_status, r.si_code))(os.waitid(os.P_ALL, 0, os.WEXITED))'),
    ('waitid of no child', '', 'os.waitid(os.P_ALL, 0, os.WEXITED)'),
    ('waitid of a pidfd', 'p = waited_child("sh", "-c", "exit 12"); fd = os.pidfd_open(p.pid)',
     '(lambda r: (r.si_pid == p.pid, r.si_status))(os.waitid(os.P_PIDFD, fd, os.WEXITED))'),
    ('waitid with no options', 'p = held_child()', '(run_error(lambda: os.waitid(os.P_PID, p.pid, 0)), p.stdin.close(), waitpid_of(p))'),
    ('os.system answers the wait status', '', '(os.system("exit 3"), os.system("kill -9 $$"), os.system("true"))'),
    # Locks of files
    ('flock of a free file and one held', 'import fcntl; path = temp_path(); fd = flocked(path, fcntl.LOCK_SH); other = os.open(path, os.O_RDWR)',
     '(fcntl.flock(other, fcntl.LOCK_SH), run_error(lambda: fcntl.flock(os.open(path, os.O_RDWR), fcntl.LOCK_EX | fcntl.LOCK_NB)))'),
    ('flock waits for the holder', 'import fcntl; path = temp_path(); fd = flocked(path, fcntl.LOCK_EX); other = os.open(path, os.O_RDWR); t = later(0.05, fcntl.flock, fd, fcntl.LOCK_UN)',
     '(fcntl.flock(other, fcntl.LOCK_EX), run_error(lambda: fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)))'),
    ('flock of a bad descriptor', 'import fcntl; r, w = pipe(); os.close(r)', 'fcntl.flock(r, fcntl.LOCK_EX)'),
    ('flock of a bad operation', 'import fcntl; f = temp_file()', 'fcntl.flock(f, 0)'),
    ('lockf of a file', 'import fcntl; f = temp_file(b"0123456789")',
     '(fcntl.lockf(f, fcntl.LOCK_EX, 4, 2), fcntl.lockf(f, fcntl.LOCK_SH), fcntl.lockf(f, fcntl.LOCK_UN))'),
    ('lockf of a file open for reading only', 'import fcntl; path = temp_path(); fd = os.open(path, os.O_RDONLY)', 'fcntl.lockf(fd, fcntl.LOCK_EX)'),
    ('fcntl F_SETLKW answers the record', 'import fcntl; f = temp_file(b"0123456789")',
     'fcntl.fcntl(f, fcntl.F_SETLKW, lock_record(fcntl.F_WRLCK)) == lock_record(fcntl.F_WRLCK)'),
    ('fcntl F_OFD_SETLKW answers the record', 'import fcntl; f = temp_file(b"0123456789")',
     'fcntl.fcntl(f, fcntl.F_OFD_SETLKW, lock_record(fcntl.F_RDLCK)) == lock_record(fcntl.F_RDLCK)'),
    ('fcntl F_OFD_SETLKW waits for the holder',
     'import fcntl; path = temp_path(); fd = os.open(path, os.O_RDWR); fcntl.fcntl(fd, fcntl.F_OFD_SETLK, lock_record(fcntl.F_WRLCK)); '
     'other = os.open(path, os.O_RDWR)',
     '(run_error(lambda: fcntl.fcntl(other, fcntl.F_OFD_SETLK, lock_record(fcntl.F_RDLCK))), '
     'soon(fcntl.fcntl, fd, fcntl.F_OFD_SETLK, lock_record(fcntl.F_UNLCK)), '
     'fcntl.fcntl(other, fcntl.F_OFD_SETLKW, lock_record(fcntl.F_RDLCK)) == lock_record(fcntl.F_RDLCK))'),
    ('fcntl F_SETLKW of a bad record', 'import fcntl; f = temp_file()', 'fcntl.fcntl(f, fcntl.F_SETLKW, b"xx")'),
    ('os.lockf F_LOCK of a file', 'f = temp_file(b"0123")', '(os.lockf(f.fileno(), os.F_LOCK, 2), os.lockf(f.fileno(), os.F_ULOCK, 2))'),
    ('os.lockf F_LOCK of a file open for reading only', 'path = temp_path(); fd = os.open(path, os.O_RDONLY)', 'os.lockf(fd, os.F_LOCK, 0)'),
]

# What each guard's own handling of an argument or a result decides, where
# only a call that waits goes through it: the lock a waited lock call
# takes (its kind, start, length, whence; an open file's lock or the
# process's), the part a blocking write or send moved before its peer went
# away, the system's time-out of a send, the flags a sendall is given, the
# other members of a receive that waited for all, a poll object's refusal
# of a second poll, the rounding of each time-out shorter than a
# millisecond, and a time-out of more than a second.
rows += [
    ('lockf waits for a holder, then holds the lock it was asked for',
     'import fcntl; path = temp_path(); os.truncate(path, 20); holder = ofd_held(path, fcntl.F_WRLCK); f = os.open(path, os.O_RDWR); os.lseek(f, 3, 0)',
     '(run_error(lambda: fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB, 4, 2, os.SEEK_CUR)), soon(ofd_released, holder), '
     'fcntl.lockf(f, fcntl.LOCK_SH, 4, 2, os.SEEK_CUR), lock_seen(path))'),
    ('lockf of a write lock waits, then holds it',
     'import fcntl; path = temp_path(); holder = ofd_held(path, fcntl.F_RDLCK); f = os.open(path, os.O_RDWR)',
     '(soon(ofd_released, holder), fcntl.lockf(f, fcntl.LOCK_EX, 7, 1), lock_seen(path))'),
    ('os.lockf F_LOCK waits for a holder, then holds its length',
     'import fcntl; path = temp_path(); holder = ofd_held(path, fcntl.F_WRLCK); f = os.open(path, os.O_RDWR); os.lseek(f, 2, 0)',
     '(run_error(lambda: os.lockf(f, os.F_TLOCK, 3)), soon(ofd_released, holder), os.lockf(f, os.F_LOCK, 3), lock_seen(path))'),
    ('flock LOCK_SH waits for the holder, then shares',
     'import fcntl; path = temp_path(); fd = flocked(path, fcntl.LOCK_EX); other = os.open(path, os.O_RDWR)',
     '(soon(fcntl.flock, fd, fcntl.LOCK_UN), fcntl.flock(other, fcntl.LOCK_SH), '
     'run_error(lambda: fcntl.flock(os.open(path, os.O_RDWR), fcntl.LOCK_SH | fcntl.LOCK_NB)))'),
    ('fcntl F_OFD_SETLKW waited takes an open file\'s lock, not the process\'s',
     'import fcntl; path = temp_path(); fd = ofd_held(path, fcntl.F_WRLCK); other = os.open(path, os.O_RDWR)',
     '(soon(ofd_released, fd), fcntl.fcntl(other, fcntl.F_OFD_SETLKW, lock_record(fcntl.F_RDLCK)) == lock_record(fcntl.F_RDLCK), '
     'os.close(fd), lock_seen(path))'),
    ('os.read of a file partly in memory reads all asked', 'f = half_cached_file()', 'os.read(f, 1 << 18) == pattern(1 << 18)'),
    ('a blocking os.write whose reader goes away answers the part written',
     'r, w = pipe(); t = closed_when_full(r)', '(os.write(w, b"x" * 100000), t.join())'),
    ('a blocking send whose peer goes away answers the part sent',
     'a, b = pair(); t = peer_closed_when_full(a, b)', '(lambda sent, _: (sent > 0, sent == t.queued[0]))(a.send(b"x" * 3000000), t.join())'),
    ('send on a full socket with SO_SNDTIMEO',
     'a, b = full_pair(); a.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 0, 200000))',
     'waited(0.2, lambda: a.send(b"y"))'),
    ('sendall with MSG_DONTWAIT to a full socket', 'a, b = full_pair()', 'a.sendall(b"x", socket.MSG_DONTWAIT)'),
    ('receives with MSG_WAITALL answer the sender',
     'a, b = named_stream_pair(); buf = bytearray(8); b.send(b"x" * 10); t = later(0.05, b.send, b"y" * 20)',
     '(from_peer(a.recvfrom(16, socket.MSG_WAITALL), b), from_peer(a.recvfrom_into(buf, 0, socket.MSG_WAITALL), b), bytes(buf), '
     'from_peer(a.recvmsg(6, 0, socket.MSG_WAITALL), b))'),
    ('poll of a poll object another thread polls', '', 'concurrent_poll()'),
    ('poll, epoll, sleep, queues, locks and sockets round a time-out shorter than a millisecond up',
     'import queue; r, w = pipe(); p = select.poll(); p.register(r); e = select.epoll(); e.register(r); '
     'q = queue.SimpleQueue(); s = multiprocessing.get_context("fork").Semaphore(0); '
     'a, b = pair(); a.settimeout(4e-7); c, d = full_pair(); c.settimeout(4e-7); l = listening(); l.settimeout(4e-7)',
     '(waited(0.02, lambda: [p.poll(0.4) for _ in range(20)]), waited(0.02, lambda: [p.poll(0.0004) for _ in range(20)]), '
     'waited(0.02, lambda: [e.poll(0.0004) for _ in range(20)]), waited(0.02, lambda: [e.poll(4e-7) for _ in range(20)]), '
     'waited(0.008, lambda: [time.sleep(0.0004) for _ in range(20)]), '
     'waited(0.008, lambda: [run_error(lambda: q.get(timeout=0.0004)) for _ in range(20)]), '
     'waited(0.008, lambda: [s.acquire(timeout=0.0004) for _ in range(20)]), '
     'waited(0.02, lambda: [run_error(lambda: a.recv(1)) for _ in range(20)]), '
     'waited(0.02, lambda: [run_error(lambda: c.sendall(b"x")) for _ in range(20)]), '
     'waited(0.02, lambda: [run_error(lambda: l.accept()) for _ in range(20)]))'),
    ('multiprocessing Lock.acquire with a time-out of more than a second', 'lock = mp_held_lock()',
     'waited(1.95, lambda: lock.acquire(timeout=1.95))'),
]

# What each guarded call answers after it waited (it finds nothing, no
# room, no peer, a lock held or a child not yet changed, waits, and a
# timer or another thread then gives it what it waits for): its whole
# answer by value, each field, flag, event and count, where a guard's
# own handling of it comes only after a wait.
rows += [
    # Sends: the count of all sent, the flags kept for the rest.
    ('sendto on a connected TCP socket sends all, each form',
     'a, b = tcp_pair(small=True); t = drained(b, a); data = pattern(251 * 12000)',
     '(a.sendto(data, b.getsockname()), a.sendto(data, 0, b.getsockname()), a.shutdown(socket.SHUT_WR), t.join())'),
    ('sendall of urgent data waits for room, then sends it urgent',
     'a, b, sent = tcp_full_pair(); t = received(b, sent)', '(a.sendall(b"?", socket.MSG_OOB), urgent(b))'),
    ('a blocking sendmsg of several buffers sends all', 'a, b = pair(); t = drained(b, a)',
     '(a.sendmsg([pattern(251 * 4000), pattern(251 * 8000)[251 * 4000:]]), a.shutdown(socket.SHUT_WR), t.join())'),
    # Receives with MSG_WAITALL: the system's receive ends at descriptors
    # passed; the first part's credentials and flags stay.
    ('recvmsg with MSG_WAITALL ends where descriptors came',
     'a, b = pair(); r, w = pipe(); b.sendmsg([b"x" * 10], rights(w)); t = later(0.05, b.send, b"y" * 20)',
     '(message(a.recvmsg(16, 64, socket.MSG_WAITALL), r, w), a.recvmsg(16, 0, socket.MSG_WAITALL))'),
    ('recvmsg with MSG_WAITALL and too little room or none ends where descriptors came',
     'a, b = pair(); c, d = pair(); r, w = pipe(); b.sendmsg([b"x" * 10], rights(w, r)); d.sendmsg([b"x" * 10], rights(w)); '
     't = later(0.05, b.send, b"y" * 20)',
     '(message(a.recvmsg(16, socket.CMSG_LEN(4), socket.MSG_WAITALL), r, w), c.recvmsg(16, 0, socket.MSG_WAITALL), '
     'a.recvmsg(16, 0, socket.MSG_WAITALL))'),
    ('recv of urgent data with MSG_WAITALL answers the urgent byte alone',
     'a, b = tcp_pair(); a.send(b"abc"); a.send(b"!", socket.MSG_OOB); p = select.poll(); p.register(b, select.POLLPRI); p.poll(10000)',
     '(b.recv(10, socket.MSG_OOB | socket.MSG_WAITALL), b.recv(10))'),
    ('recvmsg with MSG_WAITALL keeps the first part\'s credentials and flags',
     'a, b = pair(); c, d = pair(); passcred(a); passcred(c); b.send(b"x" * 10); d.send(b"x" * 10); '
     't = later(0.05, b.send, b"y" * 20); u = later(0.1, d.send, b"y" * 20)',
     '(message(a.recvmsg(16, socket.CMSG_SPACE(12), socket.MSG_WAITALL)), c.recvmsg(16, 0, socket.MSG_WAITALL))'),
    # Receives that waited: the data, the count, the flags, the sender.
    ('recvfrom_into over UDP waits, then answers the sender', 'a, b = udp_pair(); buf = bytearray(b"...."); t = later(0.05, b.sendto, b"abcdef", a.getsockname())',
     '(from_peer(a.recvfrom_into(buf, 3), b), bytes(buf))'),
    ('recvmsg waits for a datagram, then answers it cut short and its sender',
     'a, b = named_dgram(); t = later(0.05, b.sendto, b"0123456789", a.getsockname())', 'from_peer(a.recvmsg(4), b)'),
    ('a TLS read waits for data, its socket still blocking', 'c, s = tls_pair(); t = later(0.05, s.sendall, b"late")',
     '(c.recv(10), c.gettimeout(), c.version() == s.version())'),
    ('a TLS send of more than the socket holds sends all', 'c, s = tls_pair(); got = []; t = reader(s, 1 << 20, got, c)',
     '(c.send(pattern(1 << 20)), t.join(), got, c.gettimeout())'),
    # Descriptors and file objects.
    ('FileIO read of a size waits for data', 'r, w = pipe(); t = later(0.05, os.write, w, b"late")', 'io.FileIO(r, "r", closefd=False).read(10)'),
    ('FileIO readinto waits for data', 'r, w = pipe(); buf = bytearray(b"........"); t = later(0.05, os.write, w, b"late")',
     '(io.FileIO(r, "r", closefd=False).readinto(buf), bytes(buf))'),
    ('os.read and os.readv wait for the end', 'r, w = pipe(); r2, w2 = pipe(); t = later(0.05, os.close, w); u = later(0.1, os.close, w2)',
     '(os.read(r, 10), os.readv(r2, [bytearray(3)]))'),
    ('FileIO write of more than a pipe holds writes all', 'r, w = pipe(); t = pipe_drained(r, w)',
     '(io.FileIO(w, "w", closefd=False).write(pattern(3000000)), os.close(w), t.join())'),
    ('os.writev of more than a pipe holds writes all', 'r, w = pipe(); t = pipe_drained(r, w)',
     '(os.writev(w, [pattern(251 * 4000), pattern(251 * 8000)[251 * 4000:]]), os.close(w), t.join())'),
    ('os.write and FileIO write to a full pipe whose reader goes away as they wait',
     'r, w = full_pipe(); r2, w2 = full_pipe(); t = later(0.05, os.close, r); u = later(0.1, os.close, r2)',
     '(run_error(lambda: os.write(w, b"y")), run_error(lambda: io.FileIO(w2, "w", closefd=False).write(b"y")))'),
    ('FileIO readall of more than its first buffer, coming later',
     'r, w = pipe(); t = later(0.05, lambda: (os.write(w, pattern(300000)), os.close(w)))',
     'io.FileIO(r, "r", closefd=False).readall() == pattern(300000)'),
    # select, poll and epoll: what became ready, with its events.
    ('select waits, then answers only what became ready', 'r, w = pipe(); r2, w2 = pipe(); a, b = full_pair(); t = later(0.05, os.write, w, b"x")',
     'select_names(select.select([r2, r], [a], [r, r2], 60), r=r, r2=r2, a=a)'),
    ('poll waits, then answers the event of each descriptor, and polls again',
     'r, w = pipe(); r2, w2 = pipe(); p = select.poll(); p.register(r2); p.register(r, select.POLLIN); p.register(w2, select.POLLIN); '
     't = later(0.05, os.close, w)',
     '(fd_names(p.poll(), r=r, r2=r2, w2=w2), fd_names(p.poll(0), r=r, r2=r2, w2=w2))'),
    ('epoll waits, then answers the event of the descriptor', 'r, w = pipe(); r2, w2 = pipe(); e = select.epoll(); e.register(r2); e.register(r, select.EPOLLIN); '
     't = later(0.05, os.close, w)',
     '(fd_names(e.poll(), r=r, r2=r2), fd_names(e.poll(0), r=r, r2=r2))'),
    # Queues: a get that waited leaves the queue waiting for the next put.
    ('SimpleQueue.get waits again once the queue is empty again', 'import queue; q = queue.SimpleQueue(); t = later(0.05, q.put, 1)',
     '(q.get(), soon(q.put, 2), q.get(), q.empty())'),
    # Waits for children: each change waited for, and what it reports.
    ('waitpid with WUNTRACED waits for a stop', 'import signal; p = held_child(); t = later(0.05, os.kill, p.pid, signal.SIGSTOP)',
     '(waitpid_of(p, os.WUNTRACED), os.kill(p.pid, signal.SIGKILL), waitpid_of(p))'),
    ('waitpid with WCONTINUED waits for the child to go on',
     'import signal; p = stopped(held_child()); os.waitpid(p.pid, os.WUNTRACED); t = later(0.05, os.kill, p.pid, signal.SIGCONT)',
     '(waitpid_of(p, os.WCONTINUED), p.stdin.close(), waitpid_of(p))'),
    ('os.wait waits for the end', 'p = held_child(); t = later(0.05, p.stdin.close)',
     '(lambda pid, status: (pid == p.pid, status))(*os.wait())'),
    ('waitid waits for a stop, then for the end', 'import signal; p = held_child(); t = later(0.05, os.kill, p.pid, signal.SIGSTOP)',
     '(waitid_of(p, os.WSTOPPED), soon(os.kill, p.pid, signal.SIGKILL), waitid_of(p))'),
    ('waitid with WNOWAIT waits for the end and leaves the child', 'p = held_child(); t = later(0.05, p.stdin.close)',
     '(waitid_of(p, os.WEXITED | os.WNOWAIT), waitid_of(p))'),
    ('wait4 and wait3 wait for the end, then answer its use of resources', 'p = held_child(); q = held_child(); t = later(0.05, p.stdin.close)',
     '(rusage_of(os.wait4(p.pid, 0), p), soon(q.stdin.close), rusage_of(os.wait3(0), q))'),
    # Locks of files: a record lock waited for is the process's, on the
    # range asked for (any close of the file lets it go).
    ('fcntl F_SETLKW waits, then holds a lock of the process on the range asked',
     'import fcntl; path = temp_path(); os.truncate(path, 20); holder = ofd_held(path, fcntl.F_WRLCK); f = os.open(path, os.O_RDWR); '
     'record = lock_range(fcntl.F_WRLCK, 2, 3)',
     '(soon(ofd_released, holder), fcntl.fcntl(f, fcntl.F_SETLKW, record) == record, lock_seen(path), lock_seen(path))'),
    ('lockf that would close a deadlock with another process fails with EDEADLK',
     'import fcntl; path = temp_path(); os.truncate(path, 2); fd, p = deadlock_holder(path); f = os.open(path, os.O_RDWR)',
     '(run_error(lambda: fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)), os.close(fd), p.wait())'),
    # A full unix socket's readiness to send never shows its sending shut
    # down; a blocking send fails there at once, also a send that had sent
    # a part (which answers the part), and answers the error a closed peer
    # left pending before anything else. (The peer of a datagram socket
    # that shuts its receiving down leaves the sending as it was.)
    ('a blocking send on a full unix stream socket whose sending is cut off meanwhile',
     '', '[shut_while_waiting(send, full_pair, cut) for cut in cuts for send in blocking_sends]'),
    ('a blocking send on a full unix sequenced-packet socket whose sending is cut off meanwhile',
     'full = lambda: full_pair(socket.SOCK_SEQPACKET)',
     '[shut_while_waiting(send, full, cut) for cut in cuts for send in blocking_sends]'),
    ('a blocking send on a full unix datagram socket whose sending is cut off meanwhile',
     'full = lambda: full_pair(socket.SOCK_DGRAM)',
     '[shut_while_waiting(send, full, cut) for cut in (cuts[0], cuts[2]) for send in blocking_sends]'),
    ('a blocking send and sendall over a unix stream socket cut off after a part',
     '',
     '[shut_while_waiting(send, pair, cut) for cut in cuts for send in '
     '(lambda a: a.send(b"y" * 3000000) > 0, lambda a: a.sendall(b"y" * 3000000))]'),
]

def run_error(call):
    """The error `call` raises as answer() shows it, or its value."""
    try:
        return call()
    except Exception as error:
        return answer(error)

def answer(value):
    if isinstance(value, BaseException):
        return '%s %s %s' % (type(value).__name__, getattr(value, 'errno', None), value)
    return repr(value)

def run_rows(path, only=None):
    with open(path, 'w') as out:
        for number, (name, setup, expression) in enumerate(rows):
            if only is not None and number not in only:
                continue
            space = dict(globals())
            try:
                exec(setup, space)
                value = eval(expression, space)
            except Exception as error:
                # Its traceback would hold this frame, and with it the
                # script's objects, past the script's end.
                value = error.with_traceback(None)
            out.write('%s: %s\n' % (name, answer(value)))
            out.flush()
    for t in timers:
        t.cancel()
        t.join()
