"""The three ways the Bench/python-*-vs-python3.sh scripts run the same
Python code: as a kestro-run script, in the plain program that embeds the
interpreter's shared library (Bench/python-embedded.sh), and by python3
-I -B. Each run's code writes its own measure to a file, read back here.

    sys.path.insert(0, bench_dir); import python_sides
    sides = python_sides.sides(run, python, embedded, code, project_path)
    value = python_sides.timed(sides["python3"], out)
"""

import subprocess


def write_project(path, code):
    """A project whose one action runs `code` as its Before script."""
    lines = ["project", "begin", "  name = Py", "  target", "  begin", "    name = Default", "    rootaction",
             "    begin", "      action.variable.set", "      begin", "        newvalue = x",
             "        variablename = V", "        action.script", "        begin", "          name = BeforeAction",
             f'          script = "{code}"', "          scriptlanguage = Python", "        end", "      end",
             "    end", "  end", "  variable", "  begin", "    name = V", "    variablescope = vtProject",
             "    variabletype = btString", "  end", "end"]
    with open(path, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return path


def sides(run, python, embedded, code, project_path):
    """The command of each side that runs `code` (no embedded side when
    `embedded` is empty)."""
    result = {"kestro-run": [run, "--log", "none", write_project(project_path, code)],
              "python3": [python, "-I", "-B", "-c", code]}
    if embedded:
        result["embedded"] = [*embedded, code]
    return result


def timed(argv, out, prefix=()):
    """Runs `argv` (after `prefix`, a tool that runs it) and returns the
    number its code wrote to `out`."""
    subprocess.run([*prefix, *argv], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=1800)
    with open(out) as f:
        return float(f.read())


def take_turns(sides, out, repeats):
    """Each side's measures: every side run once to warm the caches, then
    `repeats` turns, in an order that flips from one turn to the next."""
    for side in sides:
        timed(sides[side], out)
    measures = {side: [] for side in sides}
    for turn in range(repeats):
        order = list(sides) if turn % 2 == 0 else list(reversed(sides))
        for side in order:
            measures[side].append(timed(sides[side], out))
    return measures
