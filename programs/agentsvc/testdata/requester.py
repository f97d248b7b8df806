#!/usr/bin/env python3
# A requester of a worker run, written from the record layouts alone: it connects to the
# worker's pipe (a Unix socket of the machine root), answers the worker's requests and keeps
# every record it receives in the output folder as recN.bin.
#   requester.py SOCKET OUT_DIR MODE [KEY=VALUE...]      MODE: full | half | vanish
# It waits (10 s at most) until the worker has made its pipe. A SOCKET with "{pid}" in it names
# the requester's own process id there, and it prints "pid N" first. Options of the context reply:
#   sid=TEXT   the user's SID (default S-1-5-21-1-2-3-<uid>)   drive=N   the current drive
#   cwd=TEXT   the current directory                          code=N    the reply's code
#   nonul=1    the account name fills its whole field, without a NUL
# As a requester of the service it sends a launch request on the service pipe instead:
#   requester.py SERVICE_SOCKET OUT_DIR launch [key=value | silent ...]
#     pipe=NAME     the worker pipe's name ("{pid}" is this process's id; default
#                   \\.\pipe\QvtReq{pid})
#     program=PATH  args=TEXT  desktop=TEXT  session=N   the request's other fields
#     nonul=FIELD   fills that field (pipe, program, args, desktop) to its end without a NUL
#     silent        connects and sends nothing until its standard input ends
#                   (otherwise it sends the request, prints "sent" and stays as long)
#     worker=DIR    then connects to the worker's pipe (its socket in DIR), prints "worker PID"
#                   (the server's process id, from the kernel), reads one record, prints
#                   "got CODE" and holds until its standard input ends
import os
import socket
import struct
import sys
import time

SIZE = 41232
ENVIRONMENT = {"TEMP": "C:\\Temp\\requester", "PATH": "C:\\bin", "Only": "for-the-requester"}
PRODUCT = "{11111111-2222-3333-4444-555555555555}"


def put_text(record, offset, size, text):
    data = text.encode("utf-8")[: size - 1]
    record[offset : offset + len(data)] = data
    record[offset + len(data)] = 0


def get_text(record, offset, size):
    field = bytes(record[offset : offset + size])
    return field[: field.index(b"\0")].decode("utf-8")


def read_record(connection):
    record = bytearray()
    while len(record) < SIZE:
        chunk = connection.recv(SIZE - len(record))
        if not chunk:
            return None
        record += chunk
    return record


OPTIONS = {}


def context_reply():
    record = bytearray(SIZE)
    struct.pack_into("<i", record, 0, int(OPTIONS.get("code", "0")))
    put_text(record, 4, 1024, "C:\\Users\\requester\\Desktop")
    put_text(record, 1028, 1024, "C:\\Users\\requester\\Start Menu")
    put_text(record, 2052, 1024, "C:\\Users\\requester\\Startup")
    put_text(record, 3076, 1024, "C:\\Users\\requester\\Programs")
    put_text(record, 4104, 1024, OPTIONS.get("sid", "S-1-5-21-1-2-3-%d" % os.getuid()))
    put_text(record, 5128, 1024, OPTIONS.get("cwd", "C:\\Users\\requester"))
    struct.pack_into("<I", record, 6152, int(OPTIONS.get("drive", "3")))
    put_text(record, 6156, 1024, "requester")
    if OPTIONS.get("nonul") == "1":
        record[6156 : 6156 + 1024] = b"x" * 1024
    block = b"".join(("%s=%s" % item).encode() + b"\0" for item in ENVIRONMENT.items()) + b"\0"
    record[7180 : 7180 + len(block)] = block
    put_text(record, 39184, 1024, "C:\\Users\\requester\\AppData")
    put_text(record, 40208, 1024, "C:\\Users\\requester\\Local")
    return record


def answer(record):
    code = struct.unpack_from("<i", record, 0)[0]
    if code == 4:
        return context_reply()
    if code == 6:
        name = get_text(record, 4, SIZE - 4)
        reply = bytearray(SIZE)
        struct.pack_into("<i", reply, 0, 7)
        put_text(reply, 4, SIZE - 4, ENVIRONMENT.get(name, ""))
        return reply
    if code == 19:
        reply = bytearray(SIZE)
        struct.pack_into("<i", reply, 0, 20)
        reply[68] = 1 if get_text(record, 4, 64).upper() == PRODUCT else 0
        return reply
    if code == 1:
        # A program under C:\missing is not found (kind 4); any other starts and ends with 42,
        # or with the number after "exit " in its command line.
        reply = bytearray(record)
        command = get_text(record, 4, 1024)
        if command.lower().startswith("c:\\missing"):
            reply[4] = 0
            struct.pack_into("<i", reply, 8, 4)
        else:
            reply[4] = 1
            words = command.split()
            code = int(words[words.index("exit") + 1]) if "exit" in words[:-1] else 42
            struct.pack_into("<i", reply, 8, code)
        return reply
    if code == 8:
        reply = bytearray(record)
        put_text(reply, 16004, 8000, "C:\\resolved\\" + get_text(record, 4, 8000))
        return reply
    if code == 21:
        reply = bytearray(record)
        struct.pack_into("<I", reply, 536, 0x80070002)
        return reply
    return None


LAUNCH_FIELDS = {"pipe": (4, 256), "program": (260, 1024), "args": (1284, 1024),
                 "desktop": (2308, 256)}


def greet(path):
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(20)
    connection.connect(path)
    connection.sendall(b"P")
    return connection if connection.recv(1) == b"A" else None


def greet_waiting(path):
    """Greets a pipe that may not exist yet or may be busy, for 20 seconds at most, as a client
    that waits for the pipe (WaitNamedPipe) does."""
    for attempt in range(400):
        try:
            connection = greet(path)
            if connection is not None:
                return connection
        except OSError:
            pass
        time.sleep(0.05)
    return None


def launch(path, options):
    values = {"pipe": "\\\\.\\pipe\\QvtReq{pid}", "program": "", "args": "",
              "desktop": "", "session": "0"}
    flags = set()
    for option in options:
        key, _, value = option.partition("=")
        if value or key in values:
            values[key] = value
        else:
            flags.add(key)
    values["pipe"] = values["pipe"].replace("{pid}", str(os.getpid()))
    # The service serves one client at a time.
    connection = greet_waiting(path)
    if connection is None:
        print("busy", flush=True)
        return 3
    print("connected", flush=True)
    if "silent" in flags:
        sys.stdin.read()
        return 0
    record = bytearray(SIZE)
    struct.pack_into("<i", record, 0, 5)
    for name, (offset, size) in LAUNCH_FIELDS.items():
        put_text(record, offset, size, values[name])
    struct.pack_into("<I", record, 2564, int(values["session"]))
    if values.get("nonul") in LAUNCH_FIELDS:
        offset, size = LAUNCH_FIELDS[values["nonul"]]
        record[offset : offset + size] = b"a" * size
    connection.sendall(bytes(record))
    print("sent", flush=True)
    if "worker" not in values:
        # The service asks the kernel about this process: it stays until told to go.
        sys.stdin.read()
        return 0
    name = values["pipe"][len("\\\\.\\pipe\\") :].lower()
    if name.startswith("."):
        name = "%2E" + name[1:]
    worker = greet_waiting(os.path.join(values["worker"], name))
    if worker is None:
        print("no worker", flush=True)
        return 4
    pid = struct.unpack("3i", worker.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
    print("worker %d" % pid, flush=True)
    record = read_record(worker)
    print("got %s" % ("none" if record is None else struct.unpack_from("<i", record, 0)[0]),
          flush=True)
    sys.stdin.read()
    return 0


def main():
    path, out_dir, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    if mode == "launch":
        return launch(path, sys.argv[4:])
    OPTIONS.update(option.split("=", 1) for option in sys.argv[4:])
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(20)
    if "{pid}" in path:
        path = path.replace("{pid}", str(os.getpid()))
        print("pid %d" % os.getpid(), flush=True)
    # The worker may make its pipe only after the requester has started.
    deadline = time.monotonic() + 10
    while True:
        try:
            connection.connect(path)
            break
        except (FileNotFoundError, ConnectionRefusedError):
            if time.monotonic() > deadline:
                print("no pipe", flush=True)
                return 5
            time.sleep(0.02)
    connection.sendall(b"P")
    if connection.recv(1) != b"A":
        print("busy", flush=True)
        return 3
    print("connected", flush=True)
    count = 0
    while True:
        record = read_record(connection)
        if record is None:
            print("closed", flush=True)
            return 0
        with open(os.path.join(out_dir, "rec%d.bin" % count), "wb") as out:
            out.write(record)
        count += 1
        code = struct.unpack_from("<i", record, 0)[0]
        print("got %d" % code, flush=True)
        if mode == "half":
            connection.sendall(bytes(context_reply()[: SIZE // 2]))
            connection.close()
            return 0
        if mode == "vanish":
            os._exit(0)
        if code == 2:
            print("exit %d" % struct.unpack_from("<i", record, 4)[0], flush=True)
            return 0
        reply = answer(record)
        if reply is not None:
            connection.sendall(bytes(reply))


if __name__ == "__main__":
    sys.exit(main())
