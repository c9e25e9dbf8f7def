"""The inputs of the benchmarks that run no-op work: a project of Delay
actions of 0 ms (the lightest action that is stepped) and a Makefile of
no-op rules.

    sys.path.insert(0, bench_dir); import noops
    noops.project(f"{tmp}/NoOps.rvp5", default=10000)
    noops.makefile(f"{tmp}/Makefile", 10000, shell=True)
"""

DELAY = "      action.delay\r\n      begin\r\n        delay = 0\r\n      end\r\n"


def project(path, default, unused=0):
    """A project whose Default list runs `default` Delay actions and whose
    list "Unused", which nothing runs, holds `unused` more."""
    lists = ("  target\r\n  begin\r\n    name = Default\r\n    targetid = {0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0}\r\n"
             "    rootaction\r\n    begin\r\n" + DELAY * default + "    end\r\n  end\r\n")
    if unused:
        lists += ("  target\r\n  begin\r\n    name = Unused\r\n    targetid = {1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9}\r\n"
                  "    rootaction\r\n    begin\r\n" + DELAY * unused + "    end\r\n  end\r\n")
    text = ("project\r\nbegin\r\n  name = NoOps\r\n  projectid = {5B0E4C1A-2D3F-4A5B-8C6D-7E8F9A0B1C2D}\r\n"
            + lists + "end\r\n")
    with open(path, "w", newline="") as f:
        f.write(text)


def scripts(path, count, script):
    """A project whose Default list runs `count` Set Variable actions, each
    with `script` as its Python Before script (none when empty)."""
    lines = ["project", "begin", "  name = Py", "  target", "  begin", "    name = Default", "    rootaction", "    begin"]
    for _ in range(count):
        lines += ["      action.variable.set", "      begin", "        newvalue = x", "        variablename = V"]
        if script:
            lines += ["        action.script", "        begin", "          name = BeforeAction",
                      f'          script = "{script}"', "          scriptlanguage = Python", "        end"]
        lines += ["      end"]
    lines += ["    end", "  end", "  variable", "  begin", "    name = V", "    variablescope = vtProject",
              "    variabletype = btString", "  end", "end"]
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def makefile(path, count, shell):
    """`count` phony rules that `all` depends on, each with a no-op shell
    recipe (@:) when `shell`, else with an empty one."""
    rules = " ".join(f"r{i}" for i in range(count))
    with open(path, "w") as f:
        f.write(f".PHONY: all {rules}\nall: {rules}\n")
        f.writelines((f"r{i}:\n\t@:\n" if shell else f"r{i}: ;\n") for i in range(count))


def set_variables(path, count):
    """A project whose Default list runs `count` Set Variable actions, each
    setting V to a text made of references to three other variables."""
    lines = ["project", "begin", "  name = Sets", "  target", "  begin", "    name = Default", "    rootaction", "    begin"]
    for i in range(count):
        lines += ["      action.variable.set", "      begin", f'        newvalue = "%A%-%B%-{i}-%C%"',
                  "        variablename = V", "      end"]
    lines += ["    end", "  end"]
    for name, value in (("V", ""), ("A", "alpha"), ("B", "beta"), ("C", "gamma")):
        lines += ["  variable", "  begin", f"    name = {name}", "    variablescope = vtProject",
                  "    variabletype = btString"] + ([f"    defaultvalue = {value}"] if value else []) + ["  end"]
    lines += ["end"]
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def text_lines(path, mb):
    """About `mb` megabytes of numbered 70-byte text lines; answers their count."""
    line = "%09d the quick brown fox jumps over the lazy dog, 0123456789 ABCDEF\n"
    count = mb * 1000 * 1000 // len(line % 0)
    with open(path, "w") as f:
        for start in range(0, count, 10000):
            f.write("".join(line % i for i in range(start, min(count, start + 10000))))
    return count


def cat_project(path, file):
    """A project whose Default list runs one program action: cat `file`."""
    project = ("project\r\nbegin\r\n  name = Output\r\n  projectid = {3C6A1E2B-7D4F-4B8A-9E5C-1F2A3B4C5D6E}\r\n"
               "  target\r\n  begin\r\n    name = Default\r\n    targetid = {8E7D6C5B-4A39-4281-9F0E-D1C2B3A49586}\r\n"
               "    rootaction\r\n    begin\r\n"
               "      action.kestrorun.program\r\n      begin\r\n"
               f"        parameters = {file}\r\n        program = /bin/cat\r\n      end\r\n"
               "    end\r\n  end\r\nend\r\n")
    with open(path, "w", newline="") as f:
        f.write(project)


def _variables(names):
    lines = []
    for name in names:
        lines += ["  variable", "  begin", f"    name = {name}", "    variablescope = vtProject",
                  "    variabletype = btString", "  end"]
    return lines


def many_variables(path, declared, sets, script=False):
    """A project declaring `declared` text variables V0, V1, ... and one
    macro variable M (its default reads V0), whose Default list sets `sets`
    of them in turn, V0 first: by as many Set Variable actions, or, with
    `script`, by one Set Variable action whose Python Before script sets
    them."""
    lines = ["project", "begin", "  name = Sets", "  target", "  begin", "    name = Default", "    rootaction", "    begin"]
    if script:
        loop = f"for i in range({sets}): RVVariables.SetVariable('V' + str(i % {declared}), 'set' + str(i))"
        lines += ["      action.variable.set", "      begin", "        newvalue = x", "        variablename = V0",
                  "        action.script", "        begin", "          name = BeforeAction",
                  f'          script = "{loop}"', "          scriptlanguage = Python", "        end", "      end"]
    else:
        for i in range(sets):
            lines += ["      action.variable.set", "      begin", f"        newvalue = \"set{i}\"",
                      f"        variablename = V{i % declared}", "      end"]
    lines += ["    end", "  end"] + _variables(f"V{i}" for i in range(declared))
    lines += ["  variable", "  begin", "    name = M", "    defaultvalue = \"%V0%-m\"", "    ismacro = true",
              "    variablescope = vtProject", "    variabletype = btString", "  end", "end"]
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")


def appending_loop(path, count, width):
    """A project whose Default list appends a text of `width` characters to
    the variable L `count` times, in a For loop."""
    text = ("name-0123456789 " * (width // 16 + 1))[:width]
    lines = ["project", "begin", "  name = Appends", "  target", "  begin", "    name = Default", "    rootaction",
             "    begin", "      action.forloop", "      begin", "        failifnoiterations = false",
             "        fromvalue = 1", "        qxvariable = I", f"        tovalue = {count}",
             "        action.variable.append", "        begin", f'          newvalue = "{text}"',
             "          variablename = L", "        end", "      end", "    end", "  end"]
    lines += _variables(["L"])
    lines += ["  variable", "  begin", "    defaultvalue = 0", "    name = I", "    variablescope = vtProject",
              "    variabletype = btInteger", "  end", "end"]
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
