#!/usr/bin/python3
"""Holds every start of one program: each exec of PATH waits until the file GO exists.

Usage: hold_exec.py PATH READY GO CALLS. Marks PATH for the kernel's exec permission events,
writes READY once it holds them, appends a line to CALLS at each exec it holds, and lets every
one held (and every later one) go once GO exists. Exits 2 when the kernel refuses the watch
(no permission events, or not allowed to ask for them)."""
import ctypes
import os
import select
import struct
import sys
import time

FAN_CLASS_CONTENT = 0x04
FAN_CLOEXEC = 0x01
FAN_MARK_ADD = 0x01
FAN_OPEN_EXEC_PERM = 0x00040000
FAN_ALLOW = 0x01
AT_FDCWD = -100
EVENT = struct.Struct("IBBHQii")

path, ready, go, calls = sys.argv[1:5]
libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
fd = libc.fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, os.O_RDONLY)
if fd < 0 or libc.fanotify_mark(fd, FAN_MARK_ADD, FAN_OPEN_EXEC_PERM, AT_FDCWD, path.encode()) != 0:
    print("hold_exec: no exec permission events:", os.strerror(ctypes.get_errno()), file=sys.stderr)
    sys.exit(2)
with open(ready, "w") as f:
    f.write("ready\n")
held = []


def answer(event_fd):
    os.write(fd, struct.pack("iI", event_fd, FAN_ALLOW))
    os.close(event_fd)


while True:
    if os.path.exists(go):
        for event_fd in held:
            answer(event_fd)
        held = []
    readable, _, _ = select.select([fd], [], [], 0.1)
    if not readable:
        continue
    data = os.read(fd, 4096)
    offset = 0
    while offset + EVENT.size <= len(data):
        length, _, _, _, _, event_fd, pid = EVENT.unpack_from(data, offset)
        offset += length
        if event_fd < 0:
            continue
        with open(calls, "a") as f:
            f.write(f"{pid}\n")
        if os.path.exists(go):
            answer(event_fd)
        else:
            held.append(event_fd)
