#!/usr/bin/env python3
# A requester of a worker run, written from the record layouts alone: it connects to the
# worker's pipe (a Unix socket of the machine root), answers the worker's requests and keeps
# every record it receives in the output folder as recN.bin.
#   requester.py SOCKET OUT_DIR MODE      MODE: full | half | vanish
import os
import socket
import struct
import sys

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


def context_reply():
    record = bytearray(SIZE)
    struct.pack_into("<i", record, 0, 0)
    put_text(record, 4, 1024, "C:\\Users\\requester\\Desktop")
    put_text(record, 1028, 1024, "C:\\Users\\requester\\Start Menu")
    put_text(record, 2052, 1024, "C:\\Users\\requester\\Startup")
    put_text(record, 3076, 1024, "C:\\Users\\requester\\Programs")
    put_text(record, 4104, 1024, "S-1-5-21-1-2-3-%d" % os.getuid())
    put_text(record, 5128, 1024, "C:\\Users\\requester")
    struct.pack_into("<I", record, 6152, 3)
    put_text(record, 6156, 1024, "requester")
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


def main():
    path, out_dir, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(20)
    connection.connect(path)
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
