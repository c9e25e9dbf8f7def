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
