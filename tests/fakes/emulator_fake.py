"""Stand-ins for the emulator's programs and the Windows tools the arena set-up runs.

Every program of this folder's windows-tools/ and bluestacks/ calls main() with its own name.
The scenario is a JSON file named by VANTORELLE_FAKE_EMULATOR; the programs read it, answer
as the real programs print, and write back what changed (the player started or closed, a
device connected, the package installed). Each call's argv is appended, as one JSON array a
line, to calls.log beside the scenario.

Scenario members (all optional):
  registry        {"InstallDir": folder, "UserDefinedDir": folder}: values reg.exe knows
  player_running  whether tasklist.exe lists HD-Player.exe
  player_closes   "ask" (taskkill /IM is enough, the default), "force" (needs /F) or "never"
  conf_on_close   text the player writes to bluestacks.conf as it closes
  devices         [{"serial", "state", "booted", "release"}]: what `adb devices` lists
  ports           {"<port>": {"booted", "release", "needs_start"}}: what `adb connect
                  127.0.0.1:<port>` attaches; with needs_start only once an instance started
  started         the instance HD-Player.exe was last started with
  package         {"path", "sha256"} of the installed client, or null
  shared_folder_on_device  whether the device sees the shared folder (default true)
  install_outputs texts the installer prints, one per install (then "Success")
  monkey_output   what starting the game prints
  hang            [{"program", "args", "seconds", "leave_group"}]: a call whose argv starts with
                  program and args sleeps that long, with a child of its own; both pids go to
                  hang.pids beside the scenario. With leave_group the program then moves itself
                  into its parent's process group, out of reach of a kill of its own group.
"""

import fcntl
import hashlib
import json
import os
import subprocess
import sys
import time

PACKAGE = "com.qrv.v53"
DEVICE_SHARED = "/mnt/windows/BstSharedFolder"
INSTALLED_PATH = "/data/app/~~fake==/com.qrv.v53-1/base.apk"


class Scenario:
    """The scenario file, locked for one read-modify-write."""

    def __init__(self):
        self.path = os.environ["VANTORELLE_FAKE_EMULATOR"]
        self.folder = os.path.dirname(self.path)

    def __enter__(self):
        self.lock = open(self.path + ".lock", "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        with open(self.path, encoding="utf-8") as f:
            self.data = json.load(f)
        return self

    def __exit__(self, *exc):
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.data, f, indent=1)
        os.replace(tmp, self.path)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()

    def log(self, argv):
        with open(os.path.join(self.folder, "calls.log"), "a", encoding="utf-8") as f:
            f.write(json.dumps(argv) + "\n")


def hang_rule(state, argv):
    for rule in state.get("hang", []):
        if argv[0] == rule["program"] and argv[1:1 + len(rule["args"])] == rule["args"]:
            return rule
    return None


def hang(folder, rule):
    seconds = rule["seconds"]
    # The child stays in the group we were started in.
    child = subprocess.Popen(["sleep", str(seconds)])
    if rule.get("leave_group"):
        os.setpgid(0, os.getpgid(os.getppid()))
    with open(os.path.join(folder, "hang.pids"), "w") as f:
        f.write("%d %d\n" % (os.getpid(), child.pid))
    time.sleep(seconds)


def data_folder(state):
    return state.get("registry", {}).get("UserDefinedDir", "")


def pc_shared_folder(state):
    return os.path.join(data_folder(state), "Engine", "UserData", "SharedFolder")


# ---- Windows tools

def reg(state, args):
    if len(args) != 4 or args[0] != "query" or args[2] != "/v":
        return "", "ERROR: Invalid syntax.\n", 1
    value = state.get("registry", {}).get(args[3])
    if value is None or args[1] != "HKLM\\SOFTWARE\\BlueStacks_nxt":
        return "", "ERROR: The system was unable to find the specified registry key or value.\n", 1
    out = "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\BlueStacks_nxt\r\n    %s    REG_SZ    %s\r\n\r\n" % (args[3], value)
    return out, "", 0


def tasklist(state, args):
    wanted = args[1][len("IMAGENAME eq "):] if len(args) == 3 and args[1].startswith("IMAGENAME eq ") else ""
    if wanted.lower() == "hd-player.exe" and state.get("player_running"):
        return "\r\nHD-Player.exe                 7812 Console                    1    412,316 K\r\n", "", 0
    return "INFO: No tasks are running which match the specified criteria.\r\n", "", 0


def taskkill(state, args):
    name = args[1] if len(args) >= 2 and args[0] == "/IM" else ""
    force = "/F" in args[2:]
    if name.lower() != "hd-player.exe" or not state.get("player_running"):
        return "", 'ERROR: The process "%s" not found.\r\n' % name, 128
    closes = state.get("player_closes", "ask")
    if closes == "ask" or (closes == "force" and force):
        state["player_running"] = False
        if "conf_on_close" in state:
            with open(os.path.join(data_folder(state), "bluestacks.conf"), "w", encoding="utf-8") as f:
                f.write(state["conf_on_close"])
        return 'SUCCESS: Sent termination signal to the process "%s" with PID 7812.\r\n' % name, "", 0
    return "", 'ERROR: The process "%s" with PID 7812 could not be terminated.\r\n' % name, 1


# ---- the emulator

def player(state, args):
    if len(args) == 2 and args[0] == "--instance":
        state["player_running"] = True
        state["started"] = args[1]
    return "", "", 0


def find_device(state, serial):
    for device in state.get("devices", []):
        if device["serial"] == serial:
            return device
    return None


def install(state, file_on_pc):
    outputs = state.get("install_outputs", [])
    printed = outputs.pop(0) if outputs else "Success"
    state["install_outputs"] = outputs
    if "Success" in printed:
        with open(file_on_pc, "rb") as f:
            state["package"] = {"path": INSTALLED_PATH, "sha256": hashlib.sha256(f.read()).hexdigest()}
    return "Performing Streamed Install\n" + printed + "\n", "", 0


def shell(state, device, args):
    line = " ".join(args)
    if line == "getprop sys.boot_completed; getprop ro.build.version.release":
        return "%s\n%s\n" % (device.get("booted", "1"), device.get("release", "11")), "", 0
    if args == ["pm", "path", PACKAGE]:
        package = state.get("package")
        return ("package:%s\n" % package["path"]) if package else "", "", 0 if package else 1
    if len(args) == 2 and args[0] == "sha256sum":
        package = state.get("package")
        if package and package["path"] == args[1]:
            return "%s  %s\n" % (package["sha256"], args[1]), "", 0
        return "", "sha256sum: %s: No such file or directory\n" % args[1], 1
    if args == ["ls", DEVICE_SHARED]:
        if not state.get("shared_folder_on_device", True):
            return "", "ls: %s: No such file or directory\n" % DEVICE_SHARED, 1
        return "\n".join(sorted(os.listdir(pc_shared_folder(state)))) + "\n", "", 0
    if len(args) == 5 and args[:4] == ["pm", "install", "-r", "-d"] and args[4].startswith(DEVICE_SHARED + "/"):
        return install(state, os.path.join(pc_shared_folder(state), args[4][len(DEVICE_SHARED) + 1:]))
    if args == ["pm", "uninstall", PACKAGE]:
        state["package"] = None
        return "Success\n", "", 0
    if args in (["am", "force-stop", PACKAGE], ["am force-stop " + PACKAGE]):
        return "", "", 0
    if args == ["monkey", "-p", PACKAGE, "-c", "android.intent.category.LAUNCHER", "1"]:
        return state.get("monkey_output", "  bash arg: -p\n  bash arg: %s\nEvents injected: 1\n" % PACKAGE), "", 0
    return "", "/system/bin/sh: %s: inaccessible or not found\n" % args[0], 127


def adb(state, args):
    if args == ["devices"]:
        rows = "".join("%s\t%s\n" % (d["serial"], d["state"]) for d in state.get("devices", []))
        return "List of devices attached\n" + rows + "\n", "", 0
    if args == ["disconnect"]:
        state["devices"] = [d for d in state.get("devices", []) if not d["serial"].startswith("127.0.0.1:")]
        return "disconnected everything\n", "", 0
    if len(args) == 2 and args[0] == "connect" and args[1].startswith("127.0.0.1:"):
        port = state.get("ports", {}).get(args[1][len("127.0.0.1:"):])
        if port is None or (port.get("needs_start") and not state.get("started")):
            return ("cannot connect to %s: No connection could be made because the target machine actively "
                    "refused it. (10061)\n" % args[1]), "", 1
        if find_device(state, args[1]) is None:
            state.setdefault("devices", []).append(
                {"serial": args[1], "state": "device", "booted": port.get("booted", "1"),
                 "release": port.get("release", "11")})
        return "connected to %s\n" % args[1], "", 0
    if len(args) >= 3 and args[0] == "-s":
        device = find_device(state, args[1])
        if device is None or device["state"] != "device":
            return "", "error: device '%s' not found\n" % args[1], 1
        rest = args[2:]
        if rest == ["get-state"]:
            return "device\n", "", 0
        if rest[0] == "shell" and len(rest) > 1:
            return shell(state, device, rest[1:])
        if len(rest) == 4 and rest[:3] == ["install", "-r", "-d"]:
            return install(state, rest[3])
    return "", "adb: unknown command %s\n" % " ".join(args), 1


PROGRAMS = {"reg.exe": reg, "tasklist.exe": tasklist, "taskkill.exe": taskkill,
            "HD-Player.exe": player, "HD-Adb.exe": adb}


def main(name):
    argv = [name] + sys.argv[1:]
    scenario = Scenario()
    with scenario as s:
        scenario.log(argv)
        rule = hang_rule(s.data, argv)
    if rule is not None:
        hang(scenario.folder, rule)
    with scenario as s:
        out, err, status = PROGRAMS[name](s.data, argv[1:])
    sys.stdout.write(out)
    sys.stderr.write(err)
    sys.exit(status)
