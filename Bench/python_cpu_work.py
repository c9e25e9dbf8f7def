"""The workloads of Bench/python-cpu-vs-python3.sh and Bench/python-builds.sh:
measure(name, rounds, path) writes the CPU time of `rounds` rounds of the
work, taken by the thread that does it, to `path`."""
import json, random, re, time

# Name, what it is, rounds timed (about half a second each in python3).
WORKLOADS = [("re_findall", "re.findall over 1.6 MB of words", 12),
             ("json_loads", "json.loads of a 2.8 MB document", 4),
             ("json_dumps", "json.dumps of that document", 2),
             ("sorted_ints", "sorted of 1,000,000 random ints", 1),
             ("python_loop", "a pure-Python loop of 1,000,000 rounds", 6)]

# The data, the same in every form and every run.
def words():
    rng = random.Random(1)
    vocabulary = [''.join(rng.choice('abcdefghijklmnop') for _ in range(rng.randint(2, 10))) for _ in range(5000)]
    return ' '.join(rng.choice(vocabulary) + ('@mail.com' if rng.random() < 0.05 else '') for _ in range(220000))

def document():
    rng = random.Random(2)
    return [{'id': i, 'name': 'item %d' % i, 'price': rng.random() * 100, 'tags': ['a', 'b', str(i % 7)],
             'stock': {'here': rng.randint(0, 50), 'there': None, 'open': i % 2 == 0}} for i in range(20000)]

def re_findall(rounds):
    text, pattern = words(), re.compile(r'\b(\w+)@(\w+)\.com\b')
    start = time.thread_time()
    for _ in range(rounds):
        pattern.findall(text)
    return time.thread_time() - start

def json_loads(rounds):
    text = json.dumps(document())
    start = time.thread_time()
    for _ in range(rounds):
        json.loads(text)
    return time.thread_time() - start

def json_dumps(rounds):
    value = document()
    start = time.thread_time()
    for _ in range(rounds):
        json.dumps(value)
    return time.thread_time() - start

def sorted_ints(rounds):
    rng = random.Random(3)
    numbers = [rng.randrange(1 << 40) for _ in range(1000000)]
    start = time.thread_time()
    for _ in range(rounds):
        sorted(numbers)
    return time.thread_time() - start

def python_loop(rounds):
    start = time.thread_time()
    total = 0
    for _ in range(rounds):
        for i in range(1000000):
            total += i * i % 7
    return time.thread_time() - start

def measure(name, rounds, path):
    elapsed = globals()[name](rounds)
    with open(path, 'w') as out:
        out.write(repr(elapsed))
