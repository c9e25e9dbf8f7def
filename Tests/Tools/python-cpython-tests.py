# CPython's own regression tests as the referee of what a script sees: the
# same tests run in a script of the test host and under `python3 -I -B`,
# compared test by test (python-cpython-tests.sh runs both sides).
#
#   run OUT NAMES [+INCLUDE ...] [-EXCLUDE ...]
#       runs the tests of the test modules or packages NAMES, separated by
#       commas (`test_io`, `test_asyncio.test_locks,test_asyncio.test_queues`),
#       with unittest: only those whose id matches
#       one INCLUDE pattern (when any is given), none that matches an EXCLUDE
#       pattern (fnmatch patterns on the test's id without `test.`); writes
#       each test's outcome to OUT (a JSON object: id -> [outcome, seconds,
#       detail]); OUT.progress names each test as it starts, so that a hang
#       is named. The detail of a failure, an error or an expected failure
#       is the last line of its exception (its kind and message), of a skip
#       its reason, of a pass nothing; what differs from run to run in it
#       (an object's address, a process id in a file's name) is made
#       alike (see _plain).
#   compare KNOWN DOCS OUT_PYTHON3 OUT_HOST NAME
#       prints each test whose outcome or detail differs and is not in
#       KNOWN, each KNOWN entry of NAME whose sentence is not in DOCS (the
#       README and the pages of docs/, one after the other), and
#       each KNOWN entry of NAME that no test's difference matches any
#       more; exit code 1 when it printed any. A KNOWN line is
#       "NAME ID | PYTHON3 | HOST | a sentence of DOCS": ID a test's id
#       without "test.", PYTHON3 and HOST its outcome on each side (pass,
#       fail, error, skip, xfail, xpass, missing), each followed by its
#       detail where it has one, all as they must be. A test that differs
#       where KNOWN does not say so is printed as such a line, for KNOWN
#       once the docs say why.
#   differing KNOWN NAME OUT_PYTHON3 OUT_HOST
#       prints the ids of the tests that differ where KNOWN does not say so.
#   settled KNOWN NAME PYTHON3_FIRST HOST_FIRST PYTHON3_AGAIN HOST_AGAIN
#       prints each test that differed on its first run (where KNOWN does
#       not say so) and is alike on its rerun, with what differed at first.
#   merge FIRST AGAIN OUT
#       FIRST's outcomes, those of AGAIN (tests run again) in their place.
#   rerun-check NOTES
#       fails (exit code 1, saying why) unless NOTES, the list of tests that
#       differed once and not on their rerun, names the referee's own test
#       that does so (RERUN_CHECK, run as NAMES of `run`).
#
# A script of the test host runs `run` through runpy.run_path(...)["main"].
import fnmatch
import json
import os
import re
import sys
import time
import traceback
import unittest


# What differs from one run of a test to the next in its failure's message,
# made alike: an object's address, the process id in the name of a test's
# file (os_helper.TESTFN).
_VARYING = [(re.compile(r"\b0x[0-9a-fA-F]{6,}\b"), "0x?"), (re.compile(r"@test_\d+_tmp"), "@test_?_tmp")]


def _plain(text):
    """The detail of an outcome as compared: one line, its varying parts
    made alike (see _VARYING), at most 300 characters."""
    text = " ".join(text.split())
    for pattern, alike in _VARYING:
        text = pattern.sub(alike, text)
    return text[:300]


class _Recorder(unittest.TestResult):
    """Each test's outcome: pass, fail, error, skip, xfail, xpass, with its
    detail; a test with a failed subtest fails (the first such subtest's
    detail)."""

    _rank = {"pass": 0, "skip": 0, "xfail": 0, "xpass": 1, "fail": 2, "error": 3}

    def __init__(self, progress):
        super().__init__()
        self.outcomes = {}
        self._progress = progress
        self._started = {}

    @staticmethod
    def _id(test):
        return test.id().removeprefix("test.")

    def _note(self, test, outcome, err=None, reason=""):
        name = self._id(test)
        line = reason
        if err is not None:
            text = "".join(traceback.format_exception_only(err[0], err[1])).strip().splitlines()
            line = text[-1] if text else ""
        line = _plain(line)
        seconds = round(time.monotonic() - self._started.get(name, time.monotonic()), 3)
        old = self.outcomes.get(name)
        if old is None or self._rank[outcome] > self._rank[old[0]]:
            self.outcomes[name] = [outcome, seconds, line]

    def startTest(self, test):
        super().startTest(test)
        name = self._id(test)
        self._started[name] = time.monotonic()
        self._progress.write(name + "\n")
        self._progress.flush()

    def addSuccess(self, test):
        self._note(test, "pass")

    def addFailure(self, test, err):
        self._note(test, "fail", err)

    def addError(self, test, err):
        self._note(test, "error", err)

    def addSkip(self, test, reason):
        self._note(test, "skip", reason=str(reason))

    def addExpectedFailure(self, test, err):
        self._note(test, "xfail", err)

    def addUnexpectedSuccess(self, test):
        self._note(test, "xpass")

    def addSubTest(self, test, subtest, err):
        if err is not None:
            self._note(test, "error" if not issubclass(err[0], test.failureException) else "fail", err)


def _tests(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from _tests(test)
        else:
            yield test


def _interruptible(test):
    """The test, a KeyboardInterrupt that ends it (a test that interrupts
    its own main thread where no handler turns that into another error)
    noted as its error, after its clean-up, so that the tests after it
    run; the host's stop, a subclass, still ends the run."""
    run = test.run

    def guarded(result=None):
        try:
            return run(result)
        except KeyboardInterrupt as e:
            if type(e) is not KeyboardInterrupt:
                raise
            result.addError(test, sys.exc_info())
            for clean in ("tearDown", "doCleanups"):
                try:
                    getattr(test, clean, lambda: None)()
                except Exception:
                    pass

    test.run = guarded
    return test


def _select(suite, includes, excludes):
    """The suite without the tests the patterns leave out (kept in their
    classes' suites, so that each class's set-up runs once)."""
    kept = unittest.TestSuite()
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            inner = _select(test, includes, excludes)
            if inner.countTestCases():
                kept.addTest(inner)
            continue
        name = test.id().removeprefix("test.")
        if includes and not any(fnmatch.fnmatchcase(name, p) for p in includes):
            continue
        if any(fnmatch.fnmatchcase(name, p) for p in excludes):
            continue
        kept.addTest(_interruptible(test))
    return kept


# The referee's own check of its rerun of the tests that differed
# (python-cpython-tests.sh): a test that differs on its first run only,
# which the list of tests that differed once and not on their rerun must
# name. Its run is told by the file its outcomes go to: TAG.SIDE.json at
# first, TAG.again.SIDE.json on the rerun; it fails on the host's first
# run only.
RERUN_CHECK = "referee_rerun"


class _RerunCheck(unittest.TestCase):
    first_on_host = False

    def test_differs_on_its_first_run_only(self):
        if self.first_on_host:
            self.fail("the host side's first run")


_RerunCheck.__module__ = RERUN_CHECK
_RerunCheck.__qualname__ = _RerunCheck.__name__ = "RerunCheck"


def _load(module, out):
    if module != RERUN_CHECK:
        return unittest.defaultTestLoader.loadTestsFromName("test." + module)
    _RerunCheck.first_on_host = out.endswith(".host.json") and ".again." not in os.path.basename(out)
    return unittest.defaultTestLoader.loadTestsFromTestCase(_RerunCheck)


def run(out, name, patterns):
    from test import support
    # As regrtest runs them by default: no optional resources (the network,
    # long computations), not verbose.
    support.use_resources = []
    support.verbose = 0
    includes = [p[1:] for p in patterns if p.startswith("+")]
    excludes = [p[1:] for p in patterns if p.startswith("-")]
    suite = unittest.TestSuite()
    with open(out + ".progress", "w") as progress:
        result = _Recorder(progress)
        for module in name.split(","):
            # A module that skips itself as it loads (a resource or a device
            # it lacks) is one outcome, its skip and reason, as regrtest
            # shows it.
            try:
                suite.addTest(_load(module, out))
            except unittest.SkipTest as e:
                result.outcomes[module] = ["skip", 0, _plain(str(e))]
        _select(suite, includes, excludes).run(result)
    with open(out + ".tmp", "w") as f:
        json.dump(result.outcomes, f, indent=0, sort_keys=True)
    os.replace(out + ".tmp", out)
    return 0


def _side(text):
    """One side of a KNOWN line: (outcome, detail)."""
    outcome, _, detail = text.strip().partition(" ")
    return outcome, detail.strip()


def _known(path, name):
    """KNOWN's entries of NAME: {id: (python3, host, sentence, line)}, each
    side (outcome, detail)."""
    entries = {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(" | ")
            head = fields[0].split()
            if len(fields) != 4 or len(head) != 2 or not fields[3].strip():
                raise SystemExit("%s:%d: expected 'NAME ID | PYTHON3 | HOST | sentence'" % (path, number))
            if head[0] != name:
                continue
            if head[1] in entries:
                raise SystemExit("%s:%d: %s is named twice" % (path, number, head[1]))
            entries[head[1]] = (_side(fields[1]), _side(fields[2]), " ".join(fields[3].split()), number)
    return entries


def _outcomes(python3_out, host_out):
    """Each test's (outcome, detail) on both sides, by id."""
    with open(python3_out) as f:
        python3 = json.load(f)
    with open(host_out) as f:
        host = json.load(f)
    for test in sorted(set(python3) | set(host)):
        a = python3.get(test, ["missing", 0, ""])
        b = host.get(test, ["missing", 0, ""])
        yield test, (a[0], a[2]), (b[0], b[2])


def _shown(side):
    return " ".join(part for part in side if part)


def _unknown(known, python3_out, host_out):
    """The tests that differ where KNOWN does not say so: (id, python3,
    host); and the KNOWN lines that a test's difference matched, or whose
    test both sides skipped alike (a test that needs root, run by another
    user: its difference cannot show)."""
    unknown, seen = [], set()
    for test, a, b in _outcomes(python3_out, host_out):
        if a == b:
            entry = known.get(test)
            if entry and a[0] == "skip":
                seen.add(entry[3])
            continue
        entry = known.get(test)
        if entry and entry[:2] == (a, b):
            seen.add(entry[3])
        else:
            unknown.append((test, a, b))
    return unknown, seen


def compare(known_path, docs, python3_out, host_out, name):
    with open(docs, encoding="utf-8") as f:
        docs_text = " ".join(f.read().split())
    known = _known(known_path, name)
    unknown, seen = _unknown(known, python3_out, host_out)
    for test, a, b in unknown:
        print("%s %s | %s | %s | (not known: the docs' words that say why)" % (name, test, _shown(a), _shown(b)))
    bad = len(unknown)
    for test, (a, b, sentence, number) in sorted(known.items(), key=lambda item: item[1][3]):
        if sentence not in docs_text:
            bad += 1
            print("known difference %s %s (line %d) names no sentence of the docs: %s" % (name, test, number, sentence))
        elif number not in seen:
            bad += 1
            print("known difference %s %s (line %d) is no longer seen" % (name, test, number))
    return 1 if bad else 0


def differing(known_path, name, python3_out, host_out):
    """The ids of the tests that differ where KNOWN does not say so, one a
    line."""
    for test, _, _ in _unknown(_known(known_path, name), python3_out, host_out)[0]:
        print(test)
    return 0


def settled(known_path, name, python3_first, host_first, python3_again, host_again):
    """The tests that differed on their first run, where KNOWN does not say
    so, and not on their rerun, one a line, with what differed the first
    time."""
    known = _known(known_path, name)
    still = {test for test, _, _ in _unknown(known, python3_again, host_again)[0]}
    with open(python3_again) as f:
        rerun = set(json.load(f))
    with open(host_again) as f:
        rerun |= set(json.load(f))
    for test, a, b in _unknown(known, python3_first, host_first)[0]:
        if test in rerun and test not in still:
            print("%s %s differed once, alike on its rerun: python3 %s | host %s" % (name, test, _shown(a), _shown(b)))
    return 0


def merge(first, again, out):
    """FIRST's outcomes with those of AGAIN (the same tests run again) in
    their place."""
    with open(first) as f:
        outcomes = json.load(f)
    with open(again) as f:
        outcomes.update(json.load(f))
    with open(out, "w") as f:
        json.dump(outcomes, f, indent=0, sort_keys=True)
    return 0


def rerun_check(notes):
    """Whether the list of tests that differed once (the file NOTES) names
    the referee's own test that differs on its first run only."""
    test = "%s %s.%s" % (RERUN_CHECK, RERUN_CHECK, "RerunCheck.test_differs_on_its_first_run_only")
    try:
        with open(notes) as f:
            listed = f.read()
    except OSError as e:
        listed = ""
        print("referee: its list of tests that differed once cannot be read: %s" % e)
    if "%s differed once, alike on its rerun" % test in listed:
        return 0
    print("referee: its list of tests that differed once and not on their rerun does not name %s, which does" % test)
    return 1


def main(argv):
    if argv and argv[0] == "differing" and len(argv) == 5:
        return differing(*argv[1:])
    if argv and argv[0] == "settled" and len(argv) == 7:
        return settled(*argv[1:])
    if argv and argv[0] == "merge" and len(argv) == 4:
        return merge(*argv[1:])
    if argv and argv[0] == "rerun-check" and len(argv) == 2:
        return rerun_check(argv[1])
    if argv and argv[0] == "run" and len(argv) >= 3:
        return run(argv[1], argv[2], argv[3:])
    if argv and argv[0] == "compare" and len(argv) == 6:
        return compare(*argv[1:])
    print(__doc__ if __doc__ else "usage: run OUT NAME [+INCLUDE] [-EXCLUDE] | compare KNOWN DOCS A B NAME",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
