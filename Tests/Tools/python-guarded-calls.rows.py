# The rows of python-guarded-calls.sh: each a call a script may make on a
# pipe, a socket, a poll or a lock, answered by the host's guarded call and
# by python3 alike. A row is (name, setup, expression): the setup makes its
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

def full_pair():
    a, b = socket.socketpair()
    a.setblocking(False)
    try:
        while True:
            a.send(b'x' * 65536)
    except BlockingIOError:
        pass
    a.setblocking(True)
    return a, b

def tcp_pair():
    s = listening()
    a = socket.create_connection(s.getsockname())
    b, _ = s.accept()
    s.close()
    return a, b

def listening(family=socket.AF_INET):
    s = socket.socket(family)
    s.bind(('127.0.0.1', 0) if family == socket.AF_INET else '\0kestro-rows-%d-%d' % (os.getpid(), time.monotonic_ns()))
    s.listen()
    return s

def later(delay, function, *args):
    t = threading.Timer(delay, function, args)
    t.start()
    return t

def waited(seconds, call):
    start = time.monotonic()
    answer = call()
    return answer, time.monotonic() - start >= seconds * 0.75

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

def reader(sock, total, into):
    def read():
        n = 0
        while n < total:
            n += len(sock.recv(1 << 20))
        into.append(n)
    return later(0, read)

def drained(sock):
    """A reader of everything the peer sends until it shuts its sending
    down; drained(...).join() answers what came (its length, and whether it
    is the pattern of that length, byte for byte)."""
    chunks = []
    def read():
        while chunk := sock.recv(1 << 20):
            chunks.append(chunk)
    t = later(0, read)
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

def pipe_reader(fd, total, into):
    def read():
        n = 0
        while n < total:
            n += len(os.read(fd, 1 << 20))
        into.append(n)
    return later(0, read)

def mp_held_lock():
    lock = multiprocessing.get_context('fork').Lock()
    lock.acquire()
    return lock

def mp_condition():
    condition = multiprocessing.get_context('fork').Condition()
    condition.acquire()
    return condition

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
     'a, b = pair(); got = []; t = reader(b, 3000000 + 8, got)',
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
    ('a blocking send sends all', 'a, b = pair(); got = []; t = reader(b, 3000000, got)',
     '(a.send(b"x" * 3000000), t.join(), got)'),
    ('a blocking sendall of more than the buffers hold delivers every byte', 'a, b = pair(); t = drained(b)',
     '(sent_whole(a, pattern(3000000)), t.join())'),
    ('a blocking sendall over TCP delivers every byte', 'a, b = tcp_pair(); t = drained(b)',
     '(sent_whole(a, pattern(3000000)), t.join())'),
    ('a sendall with a time-out delivers every byte', 'a, b = pair(); a.settimeout(60); t = drained(b)',
     '(sent_whole(a, pattern(3000000)), t.join())'),
    ('a blocking os.write writes all', 'r, w = pipe(); got = []; t = pipe_reader(r, 3000000, got)',
     '(os.write(w, b"x" * 3000000), t.join(), got)'),
    ('recv with MSG_WAITALL waits for all', 'a, b = pair(); b.send(b"x" * 10); t = later(0.05, b.send, b"y" * 90)',
     'a.recv(100, socket.MSG_WAITALL)'),
    ('recv_into with MSG_WAITALL waits for all',
     'a, b = pair(); buf = bytearray(100); b.send(b"x" * 10); t = later(0.05, b.send, b"y" * 90)',
     '(a.recv_into(buf, 0, socket.MSG_WAITALL), bytes(buf))'),
    ('recv with MSG_WAITALL ends with its peer', 'a, b = pair(); b.send(b"x" * 10); t = later(0.05, b.close)',
     'a.recv(100, socket.MSG_WAITALL)'),
]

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
                value = error
            out.write('%s: %s\n' % (name, answer(value)))
            out.flush()
