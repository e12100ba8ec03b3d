#!/usr/bin/env python3
"""What must hold on a board of scripts/chaos after one run, whatever fault
the run met: prints one line "KIND: detail" per violation, nothing when all
holds.

chaos-check.py --manifest FILE --board DIR --run LABEL --status N --before NAME
               [--killed] [--fault-version NAME|table] [--clean --dpkg-report FILE]
               [--kept FILE --access-log FILE]
chaos-check.py --self-test   shows each check firing on a board made to break it

The manifest lists the versions in table order and each version's items in
installation order with the SHA-256 of the file the server holds:
    base NAME
    version NAME
    item VERSION script|deb FILE SHA256 [PACKAGE PKG_VERSION]
    sums VERSION SHA256       (a signed tree: the version's Sums)
The board's /usr/local/trace holds what ran: "== LABEL" where a run began,
"start NAME VERSION SHA256" and "end NAME VERSION" from the served scripts and
executables (the sum of the file as it ran), "deb-file PATH SHA256" and
"dpkg ARGS" from the dpkg wrapper before the real dpkg, "deb-postinst PACKAGE
ACTION" from the debs, "wallpaper 0 NAME" from the wallpaper script.

A signed round's clean run also gets --kept, what the faulty run left:
    file VERSION NAME BYTES SHA256   (each file in /usr/local/VERSION)
    record FILE LINE1 LINE2          (each record in the state's kept/)
and --access-log, the server's log of the clean run ("GET PATH STATUS
[RANGE]"): a kept whole file must not be asked for again, and a kept part
must be asked for from its end on, wherever its record names its release.
"""
import argparse
import json
import os
import re
import sys

BOARD_ENTRIES = {"kelvo-os-version", "scripts", "trace", "share"}
# What /usr/local/share may hold besides the debs' own: a signed board's keyring.
SHARE_ENTRIES = {"keyrings"}


class Manifest:
    def __init__(self, path):
        self.base = None
        self.versions = []  # table order
        self.items = {}  # version -> [(kind, file, sum, package, pkg_version)]
        self.sums = {}  # version -> its Sums, in a signed tree
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if parts[0] == "base":
                    self.base = parts[1]
                elif parts[0] == "version":
                    self.versions.append(parts[1])
                    self.items[parts[1]] = []
                elif parts[0] == "item":
                    version, kind, name, digest = parts[1:5]
                    extra = parts[5:7] if kind == "deb" else [None, None]
                    self.items[version].append((kind, name, digest, *extra))
                elif parts[0] == "sums":
                    self.sums[parts[1]] = parts[2]

    def order(self, name):
        """Position in the walk: the base first, then the table's versions."""
        return 0 if name == self.base else self.versions.index(name) + 1

    def known(self, name):
        return name == self.base or name in self.versions

    def steps(self, version):
        """The trace lines a whole installation of `version` writes, in order."""
        out = []
        for kind, name, _, package, _ in self.items[version]:
            if kind == "script":
                out += [("start", name, version), ("end", name, version)]
            else:
                out += [("dpkg --install", f"/usr/local/{version}/{name}"), ("deb-postinst", package, "configure")]
        return out

    def final_packages(self):
        packages = {}
        for version in self.versions:
            for kind, _, _, package, pkg_version in self.items[version]:
                if kind == "deb":
                    packages[package] = pkg_version
        return packages


def step_of(line):
    """A trace line as the step it shows, or None for lines that are no step."""
    m = re.fullmatch(r"start (\S+) (\S+) [0-9a-f]{64}", line)
    if m:
        return ("start", m[1], m[2])
    m = re.fullmatch(r"end (\S+) (\S+)", line)
    if m:
        return ("end", m[1], m[2])
    m = re.fullmatch(r"dpkg --install (\S+)", line)
    if m:
        return ("dpkg --install", m[1])
    m = re.fullmatch(r"deb-postinst (\S+) (\S+)", line)
    if m:
        return ("deb-postinst", m[1], m[2])
    return None


KNOWN_LINE = re.compile(
    r"== \S+|start \S+ \S+ [0-9a-f]{64}|end \S+ \S+|deb-file \S+ [0-9a-f]{64}|dpkg .+|"
    r"deb-postinst \S+ \S+|wallpaper 0 \S+"
)


def segments(trace):
    """The trace split at its "== LABEL" lines: [(label, [lines])]."""
    out = []
    for line in trace:
        if line.startswith("== "):
            out.append((line[3:], []))
        elif out:
            out[-1][1].append(line)
    return out


def missing_step(wanted, lines):
    """The first of `wanted` not found in order among `lines`, or None."""
    steps = [step_of(line) for line in lines]
    at = 0
    for step in wanted:
        while at < len(steps) and steps[at] != step:
            at += 1
        if at == len(steps):
            return step
        at += 1
    return None


def read_version_file(path, problems):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        problems.append("version-file: /usr/local/kelvo-os-version is missing")
        return None
    if not os.path.isfile(path) or os.path.islink(path):
        problems.append(f"version-file: /usr/local/kelvo-os-version is not a regular file (mode {st.st_mode:o})")
        return None
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def check_trace(m, args, lines, before, after, problems):
    sums = {(v, name): digest for v in m.versions for _, name, digest, _, _ in m.items[v]}
    touched = set()  # versions of which something ran in this run
    for line in lines:
        if not KNOWN_LINE.fullmatch(line):
            problems.append(f"trace: unexpected line {line!r}")
            continue
        # A script that ran, or a deb handed to dpkg, with the SHA-256 it had.
        start = re.fullmatch(r"start (?P<name>\S+) (?P<version>\S+) (?P<digest>[0-9a-f]{64})", line)
        deb = re.fullmatch(r"deb-file /usr/local/(?P<version>[^/\s]+)/(?P<name>\S+) (?P<digest>[0-9a-f]{64})", line)
        for match, check, what in ((start, "cut-ran", "{name} of {version} ran"),
                                   (deb, "cut-installed", "dpkg was handed {name} of {version}")):
            if not match:
                continue
            name, version, digest = match["name"], match["version"], match["digest"]
            touched.add(version)
            if sums.get((version, name)) != digest:
                problems.append(f"{check}: {what.format(name=name, version=version)} with SHA-256 {digest}, "
                                f"the server's has {sums.get((version, name))}")
        if not deb and line.startswith("deb-file "):
            problems.append(f"cut-installed: dpkg was handed a file outside a version directory: {line!r}")

    # A version recorded before the run is never installed again.
    if before is not None and m.known(before):
        for version in sorted(touched & set(m.versions[:m.order(before)])):
            problems.append(f"reinstalled: something of {version} ran although {before} was recorded before the run")

    # Every version recorded in this run shows all of its steps in this run,
    # before the wallpaper script saw it recorded.
    if before is not None and after is not None and m.known(before) and m.known(after):
        for version in m.versions[m.order(before):m.order(after)]:
            upto = lines.index(f"wallpaper 0 {version}") if f"wallpaper 0 {version}" in lines else len(lines)
            step = missing_step(m.steps(version), lines[:upto])
            if step is not None:
                problems.append(f"recorded-early: {version} is recorded, but this run's trace lacks "
                                f"{' '.join(step)} before that")
    return touched


def check_fault(m, args, after, touched, problems):
    """A fault the program met on its own (no kill) stops the run, and
    nothing of the version whose file failed is installed."""
    if args.status != 2:
        problems.append(f"fault-not-stopped: exit status {args.status} after a fault on {args.fault_version}")
    stderr = read_text(os.path.join(args.board, f"err-{args.run}"))
    if "panic: " not in stderr:
        problems.append(f"fault-not-stopped: no panic line on standard error after a fault on {args.fault_version}")
    if args.fault_version == "table":
        expected = args.before
    else:
        index = m.versions.index(args.fault_version)
        expected = m.versions[index - 1] if index > 0 else m.base
        if m.order(expected) < m.order(args.before):
            expected = args.before
        if args.fault_version in touched:
            problems.append(f"fault-not-stopped: something of {args.fault_version} ran although one of its "
                            f"files failed")
    if after != expected:
        problems.append(f"fault-not-stopped: {after!r} recorded after a fault on {args.fault_version}, "
                        f"expected {expected}")


def check_clean(m, args, after, problems):
    if args.status != 0:
        stderr = read_text(os.path.join(args.board, f"err-{args.run}"))
        panic = next((l for l in stderr.splitlines() if l.startswith("panic: ")), "no panic line")
        problems.append(f"clean-status: the clean run ended with exit status {args.status}: {panic}")
    newest = m.versions[-1]
    if after != newest:
        problems.append(f"clean-version: {after!r} recorded after the clean run, expected {newest}")

    audit, _, queried = read_text(args.dpkg_report).partition("@@\n")
    if audit.strip():
        problems.append("dpkg-audit: " + " | ".join(audit.strip().splitlines()))
    installed = {}
    for line in queried.splitlines():
        parts = line.split()
        if len(parts) == 3:
            installed[parts[0]] = (parts[1], parts[2])
    for package, version in m.final_packages().items():
        if installed.get(package) != (version, "ii"):
            problems.append(f"dpkg-packages: {package} is {installed.get(package)}, expected {version} installed")

    usr_local = os.path.join(args.board, "usr-local")
    for name in sorted(os.listdir(usr_local)):
        if m.known(name):
            problems.append(f"scratch-left: /usr/local/{name} is still there")
        elif name not in BOARD_ENTRIES:
            problems.append(f"stray: /usr/local/{name} is left")
    share = os.path.join(usr_local, "share")
    packages = set(m.final_packages())
    if os.path.isdir(share):
        for name in sorted(os.listdir(share)):
            if name not in packages and name not in SHARE_ENTRIES:
                problems.append(f"stray: /usr/local/share/{name} is left")

    # Every version is installed, so no record of a kept directory is left,
    # nor a temporary file of one.
    kept = os.path.join(args.board, "state", "kept")
    if os.path.isdir(kept):
        for name in sorted(os.listdir(kept)):
            problems.append(f"kept-left: /var/lib/kelvo-os-update/kept/{name} is still there")


def check_resumed(m, args, problems):
    """The clean run of a signed round goes on from what the faulty run kept."""
    records, files = {}, []
    for line in read_text(args.kept).splitlines():
        parts = line.split()
        if parts[:1] == ["record"] and len(parts) == 4:
            records[parts[1]] = (parts[2], parts[3])
        elif parts[:1] == ["file"] and len(parts) == 5:
            files.append((parts[1], parts[2], int(parts[3]), parts[4]))
    requests = {}  # path -> the clean run's requests of it: (status, range)
    for line in read_text(args.access_log).splitlines():
        parts = line.split()
        if len(parts) >= 3:
            requests.setdefault(parts[1], []).append(" ".join(parts[2:]))
    listed = {(v, name): digest for v in m.versions for _, name, digest, _, _ in m.items[v]}
    for version, name, size, digest in files:
        # A directory without its record (a kill before it was written) starts
        # afresh, and one of a version recorded before the run is removed.
        if records.get(version) != (version, m.sums.get(version)) or not m.known(version):
            continue
        if m.order(version) <= m.order(args.before) or (version, name) not in listed:
            continue
        asked = requests.get(f"/kelvo-os/{version}/{name}", [])
        if digest == listed[(version, name)]:
            if asked:
                problems.append(f"resume-refetched: {name} of {version} was kept whole, yet the clean run asked "
                                f"for it ({asked[0]})")
        elif size > 0 and (not asked or not asked[0].endswith(f" bytes={size}-")):
            problems.append(f"resume-restarted: {name} of {version} was kept with {size} bytes, yet the clean "
                            f"run's first request for it was {asked[0] if asked else 'none'!r}")


def check_log(args, problems):
    path = os.path.join(args.board, "work", "kelvo-os-update.log")
    if not os.path.exists(path):
        return
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        problems.append("log: the operation log does not end with a whole line")
    for number, raw in enumerate(data.splitlines(), 1):
        try:
            if not isinstance(json.loads(raw), dict):
                raise ValueError("not an object")
        except ValueError as e:
            problems.append(f"log: line {number} is not a JSON object ({e}): {raw[:120]!r}")


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def main():
    if sys.argv[1:] == ["--self-test"]:
        failures = self_test()
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    p = argparse.ArgumentParser()
    p.add_argument("--manifest", required=True)
    p.add_argument("--board", required=True)
    p.add_argument("--run", required=True)
    p.add_argument("--status", type=int, required=True)
    p.add_argument("--before", required=True)
    p.add_argument("--killed", action="store_true")
    p.add_argument("--fault-version")
    p.add_argument("--clean", action="store_true")
    p.add_argument("--dpkg-report")
    p.add_argument("--kept")
    p.add_argument("--access-log")
    for problem in check(p.parse_args()):
        print(problem)
    return 0


def check(args):
    """The violations of one run, as lines."""
    m = Manifest(args.manifest)
    problems = []

    after = read_version_file(os.path.join(args.board, "usr-local", "kelvo-os-version"), problems)
    if after is not None and not m.known(after):
        problems.append(f"version-file: holds {after!r}, which is no known version name")
    elif after is not None and m.order(after) < m.order(args.before):
        problems.append(f"went-back: {after} recorded after {args.before}")

    trace = read_text(os.path.join(args.board, "usr-local", "trace")).splitlines()
    runs = segments(trace)
    if not runs or runs[-1][0] != args.run:
        problems.append(f"trace: no '== {args.run}' line starts this run's part of the trace")
        lines = []
    else:
        lines = runs[-1][1]
    touched = check_trace(m, args, lines, args.before, after, problems)
    if args.fault_version and not args.killed:
        check_fault(m, args, after, touched, problems)
    if args.clean:
        check_clean(m, args, after, problems)
        check_log(args, problems)
    if args.kept:
        check_resumed(m, args, problems)
    return problems


def self_test():
    """Each check on a board of one version that is whole, then broken in the
    one way the check is there to see. Returns a line for each check that
    stays silent, and for a whole board that is reported."""
    import tempfile
    import types

    v0, v1 = "v1.0.0_d01.01.24", "v1.1.0_d01.02.24"
    script, deb, sums = "a" * 64, "b" * 64, "f" * 64
    whole_trace = [
        "== clean", f"start preinst {v1} {script}", f"end preinst {v1}", f"deb-file /usr/local/{v1}/p_1_all.deb {deb}",
        f"dpkg --install /usr/local/{v1}/p_1_all.deb", "deb-postinst p configure", f"wallpaper 0 {v1}",
    ]
    cases = [
        ("", {}),
        ("recorded-early", {"trace": [l for l in whole_trace if l != "deb-postinst p configure"]}),
        ("recorded-early", {"trace": whole_trace[:1] + whole_trace[-1:] + whole_trace[1:-1]}),
        ("cut-ran", {"trace": [l.replace(script, "c" * 64) for l in whole_trace]}),
        ("cut-installed", {"trace": [l.replace(deb, "d" * 64) for l in whole_trace]}),
        ("version-file", {"version": v1[:7]}),
        ("went-back", {"before": v1, "version": v0, "trace": ["== clean"]}),
        ("reinstalled", {"before": v1}),
        ("trace", {"trace": whole_trace + ["Killed"]}),
        ("log", {"log": b'{"level":"info"}\n{"level":"in{"level":"info"}\n'}),
        ("log", {"log": b'{"level":"info"}'}),
        ("fault-not-stopped", {"fault": v1}),
        ("fault-not-stopped", {"fault": v1, "status": 2, "stderr": "panic: x\n", "trace": ["== clean"]}),
        ("clean-status", {"status": 2}),
        ("clean-version", {"version": v0, "trace": ["== clean"]}),
        ("dpkg-audit", {"report": "The following packages are only half configured\n@@\np 1 iF\n"}),
        ("dpkg-packages", {"report": "@@\np 1 iF\n"}),
        ("scratch-left", {"files": [v1 + "/p_1_all.deb"]}),
        ("stray", {"files": [".kelvo-os-version.tmp-1-0-abc"]}),
        ("", {"files": ["share/keyrings/kelvo-test.gpg"]}),
        ("kept-left", {"state": [f"kept/{v1}"]}),
        ("", {"kept": [f"file {v1} preinst 10 {script}", f"file {v1} p_1_all.deb 5 {'e' * 64}",
                       f"record {v1} {v1} {sums}"],
              "access": [f"GET /kelvo-os/{v1}/p_1_all.deb 206 bytes=5-"]}),
        # Without its record the directory was rightly started afresh.
        ("", {"kept": [f"file {v1} p_1_all.deb 5 {'e' * 64}"], "access": [f"GET /kelvo-os/{v1}/p_1_all.deb 200"]}),
        ("resume-refetched", {"kept": [f"file {v1} preinst 10 {script}", f"record {v1} {v1} {sums}"],
                              "access": [f"GET /kelvo-os/{v1}/preinst 200"]}),
        ("resume-restarted", {"kept": [f"file {v1} p_1_all.deb 5 {'e' * 64}", f"record {v1} {v1} {sums}"],
                              "access": [f"GET /kelvo-os/{v1}/p_1_all.deb 200"]}),
    ]
    failures = []
    for want, case in cases:
        with tempfile.TemporaryDirectory() as board:
            def write(rel, content):
                path = os.path.join(board, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(content if isinstance(content, bytes) else content.encode())
            write("manifest", f"base {v0}\nversion {v1}\nitem {v1} script preinst {script}\n"
                              f"item {v1} deb p_1_all.deb {deb} p 1\nsums {v1} {sums}\n")
            write("usr-local/kelvo-os-version", case.get("version", v1))
            write("usr-local/trace", "\n".join(case.get("trace", whole_trace)) + "\n")
            write("work/kelvo-os-update.log", case.get("log", b'{"level":"info"}\n'))
            write("dpkg-report", case.get("report", "@@\np 1 ii\n"))
            write("err-clean", case.get("stderr", ""))
            for rel in case.get("files", []):
                write("usr-local/" + rel, "")
            for rel in case.get("state", []):
                write("state/" + rel, "")
            write("kept-faulty", "\n".join(case.get("kept", [])) + "\n")
            write("access-clean", "\n".join(case.get("access", [])) + "\n")
            args = types.SimpleNamespace(
                manifest=os.path.join(board, "manifest"), board=board, run="clean", status=case.get("status", 0),
                before=case.get("before", v0), killed=False, fault_version=case.get("fault"),
                clean="fault" not in case, dpkg_report=os.path.join(board, "dpkg-report"),
                kept=os.path.join(board, "kept-faulty") if "kept" in case else None,
                access_log=os.path.join(board, "access-clean"))
            problems = check(args)
            kinds = {p.split(":")[0] for p in problems}
            if (want and want not in kinds) or (not want and problems):
                failures.append(f"self-test: expected {want or 'nothing'}, got {problems}")
    return failures


if __name__ == "__main__":
    sys.exit(main())
