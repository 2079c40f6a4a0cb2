"""Where the benchmarks run: on the user's display and Vulkan device when
both are there; otherwise on a private Xvfb with a driver of the session's
choice. Without a GPU the timed session's default is the null driver, the
Khronos mock ICD (tools/mock_icd), whose every call returns at once: on
lavapipe a frame is about 20 ms of rendering and presenting on the CPU,
which hides the tens of nanoseconds the programs' own code differs by. The
programs of a Wayland build run on lavapipe under a private headless weston.

The Vulkan devices are listed by a child process (`python3 environment.py
--probe`) so that no driver is ever loaded into the session's own process.
"""

from __future__ import annotations

import ctypes
import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

DEVICE_TYPES = {0: "other", 1: "integrated GPU", 2: "discrete GPU", 3: "virtual GPU", 4: "CPU"}
ICD_DIRS = ("/usr/share/vulkan/icd.d", "/usr/local/share/vulkan/icd.d", "/etc/vulkan/icd.d")


def find_lavapipe() -> str | None:
    for directory in ICD_DIRS:
        found = sorted(glob.glob(os.path.join(directory, "lvp_icd*.json")))
        if found:
            return found[0]
    return None


class _InstanceCreateInfo(ctypes.Structure):
    _fields_ = [
        ("sType", ctypes.c_int),
        ("pNext", ctypes.c_void_p),
        ("flags", ctypes.c_uint32),
        ("pApplicationInfo", ctypes.c_void_p),
        ("enabledLayerCount", ctypes.c_uint32),
        ("ppEnabledLayerNames", ctypes.c_void_p),
        ("enabledExtensionCount", ctypes.c_uint32),
        ("ppEnabledExtensionNames", ctypes.c_void_p),
    ]


def _probe() -> list[dict]:
    """The physical devices in the loader's order: index, name and type."""
    loader = ctypes.CDLL("libvulkan.so.1")
    get_proc = loader.vkGetInstanceProcAddr
    get_proc.restype = ctypes.c_void_p
    get_proc.argtypes = [ctypes.c_void_p, ctypes.c_char_p]

    def function(instance, name, *types):
        address = get_proc(instance, name)
        if not address:
            raise RuntimeError(f"no {name.decode()}")
        return ctypes.CFUNCTYPE(*types)(address)

    create = function(None, b"vkCreateInstance", ctypes.c_int, ctypes.POINTER(_InstanceCreateInfo),
                      ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p))
    info = _InstanceCreateInfo(sType=1)  # VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO
    instance = ctypes.c_void_p()
    result = create(ctypes.byref(info), None, ctypes.byref(instance))
    if result != 0:
        raise RuntimeError(f"vkCreateInstance returned {result}")
    enumerate_devices = function(instance, b"vkEnumeratePhysicalDevices", ctypes.c_int, ctypes.c_void_p,
                                 ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_void_p))
    properties = function(instance, b"vkGetPhysicalDeviceProperties", None, ctypes.c_void_p, ctypes.c_void_p)
    destroy = function(instance, b"vkDestroyInstance", None, ctypes.c_void_p, ctypes.c_void_p)
    count = ctypes.c_uint32()
    enumerate_devices(instance, ctypes.byref(count), None)
    handles = (ctypes.c_void_p * count.value)()
    enumerate_devices(instance, ctypes.byref(count), handles)
    devices = []
    for index in range(count.value):
        # VkPhysicalDeviceProperties: four uint32s, the device type, then the name.
        buffer = ctypes.create_string_buffer(1024)
        properties(handles[index], buffer)
        device_type = int.from_bytes(buffer.raw[16:20], "little")
        name = buffer.raw[20:276].split(b"\0")[0].decode(errors="replace")
        devices.append({"index": index, "name": name, "type": DEVICE_TYPES.get(device_type, "other")})
    destroy(instance, None)
    return devices


def probe_devices(env: dict) -> list[dict]:
    """The devices the programs will see with `env`; empty when none can be listed."""
    try:
        done = subprocess.run([sys.executable, __file__, "--probe"], env=env, capture_output=True,
                              text=True, timeout=60)
        return json.loads(done.stdout) if done.returncode == 0 else []
    except (subprocess.TimeoutExpired, json.JSONDecodeError):
        return []


class Xvfb:
    """A private X server on a free display, stopped by `stop`."""

    def __init__(self) -> None:
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def stop(self) -> None:
        _end(self.process)


def _end(process: subprocess.Popen) -> None:
    """Ends a server this module started, killing it when it lingers."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Weston:
    """A private headless Wayland compositor: weston with its socket in a
    runtime directory of its own (mode 0700), both gone after `stop`. Its
    desktop shell lets windows keep the size their programs ask for."""

    SOCKET = "wayland-gorlet"

    def __init__(self) -> None:
        self.runtime_dir = tempfile.mkdtemp(prefix="gorlet-weston-")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        try:
            self.process = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--no-config", f"--socket={self.SOCKET}"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        except OSError as error:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)
            raise RuntimeError(f"weston could not be started: {error}") from error
        # The socket file exists a moment before weston listens on it.
        path = os.path.join(self.runtime_dir, self.SOCKET)
        deadline = time.monotonic() + 20
        while not self._accepts(path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("weston did not start")
            time.sleep(0.05)

    @staticmethod
    def _accepts(path: str) -> bool:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
                return True
            except OSError:
                return False

    def stop(self) -> None:
        _end(self.process)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


# The drivers a session can choose (--driver), each on a private Xvfb.
DRIVERS = ("null", "lavapipe")
NULL_DRIVER_WHY = ("null driver (Khronos mock ICD): no GPU here, and on lavapipe rendering and presenting "
                   "on the CPU take nearly all of a frame")
MOCK_ICD_MANIFEST = Path("tools/mock_icd/gorlet_mock_icd.json")


@dataclass
class Environment:
    env: dict
    description: str
    xvfb: Xvfb | None = None
    devices: list = field(default_factory=list)
    weston: Weston | None = None
    # What report.json names as meta.driver, and why this driver was taken.
    driver: str = ""
    why: str = ""

    def stop(self) -> None:
        if self.xvfb:
            self.xvfb.stop()
            self.xvfb = None
        if self.weston:
            self.weston.stop()
            self.weston = None


def display_works(close_tool: Path, env: dict) -> bool:
    if not env.get("DISPLAY"):
        return False
    return subprocess.run([str(close_tool), "--check-display"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def _driver_file(driver: str, build_dir: Path) -> str:
    if driver == "null":
        manifest = build_dir / MOCK_ICD_MANIFEST
        if not (manifest.is_file() and (build_dir / "tools/mock_icd/libgorlet_mock_icd.so").is_file()):
            raise RuntimeError(f"the null driver is not built in {build_dir} (build the gorlet_mock_icd target)")
        return str(manifest)
    lavapipe = find_lavapipe()
    if lavapipe is None:
        raise RuntimeError("no lavapipe driver for Xvfb (install mesa-vulkan-drivers)")
    return lavapipe


def choose(build_dir: Path, driver: str | None) -> Environment:
    """The user's display and first non-CPU device when both work and no
    driver is asked for (a device index the user set is kept); otherwise a
    private Xvfb on the driver asked for, the null driver by default."""
    env = dict(os.environ)
    if driver is None and display_works(build_dir / "gorlet_close_window", env):
        devices = probe_devices(env)
        hardware = [d for d in devices if d["type"] != "CPU"]
        if hardware:
            env.setdefault("BK_GORLET_DEVICE_INDEX", str(hardware[0]["index"]))
            chosen = next((d for d in devices if str(d["index"]) == env["BK_GORLET_DEVICE_INDEX"]), hardware[0])
            return Environment(env, f"display {env['DISPLAY']}, {chosen['name']} ({chosen['type']})",
                               devices=devices, driver=f"device ({chosen['name']})",
                               why="the display's own Vulkan device")
    why = NULL_DRIVER_WHY if driver is None else f"{driver} driver, as asked (--driver {driver})"
    driver = driver or "null"
    driver_file = _driver_file(driver, build_dir)
    xvfb = Xvfb()
    env["DISPLAY"] = xvfb.display
    env["VK_DRIVER_FILES"] = driver_file
    env.pop("VK_ICD_FILENAMES", None)
    env.pop("BK_GORLET_DEVICE_INDEX", None)
    env.pop("WAYLAND_DISPLAY", None)
    devices = probe_devices(env)
    name = devices[0]["name"] if devices else driver
    label = f"null (Khronos mock ICD, {name})" if driver == "null" else f"lavapipe ({name})"
    return Environment(env, f"Xvfb {xvfb.display}, {label}", xvfb=xvfb, devices=devices, driver=label, why=why)


def choose_wayland() -> Environment:
    """A private headless weston on lavapipe, for the programs of a Wayland
    build: they reach it through WAYLAND_DISPLAY, with no X display set."""
    lavapipe = find_lavapipe()
    if lavapipe is None:
        raise RuntimeError("no lavapipe driver for the headless weston")
    weston = Weston()
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("VK_ICD_FILENAMES", None)
    env.pop("BK_GORLET_DEVICE_INDEX", None)
    env.update(WAYLAND_DISPLAY=Weston.SOCKET, XDG_RUNTIME_DIR=weston.runtime_dir, VK_DRIVER_FILES=lavapipe)
    devices = probe_devices(env)
    label = f"lavapipe ({devices[0]['name'] if devices else 'lavapipe'})"
    return Environment(env, f"headless weston, {label}", devices=devices, weston=weston, driver=label,
                       why="a Wayland build: lavapipe under a private headless weston")


if __name__ == "__main__" and sys.argv[1:] == ["--probe"]:
    json.dump(_probe(), sys.stdout)
