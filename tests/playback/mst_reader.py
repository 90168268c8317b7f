#!/usr/bin/python3
"""Independent reader of an export's master file: prints its records as JSON."""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def i8(self):
        return struct.unpack(">b", self.take(1))[0]

    def string(self):
        n = self.u32()
        if n == 0xFFFFFFFF:
            return None
        return self.take(n).decode("utf-16-be")

    def datetime(self):
        return [self.u32(), self.u32(), self.i8()]  # julian day, ms since midnight, spec


def main(path):
    r = Reader(open(path, "rb").read())
    out = {"header": {"magic": r.u32(), "version": r.u32(), "created": r.datetime(), "info": r.string()},
           "sessions": []}
    while r.pos < len(r.data):
        s = {"magic": r.u32(), "length": r.u32()}
        start = r.pos
        s["time"], s["info"] = r.datetime(), r.string()
        s["entries"] = []
        for _ in range(r.u32()):
            s["entries"].append({"magic": r.u32(), "device": r.string(), "source": r.string(), "path": r.string()})
        s["measured"] = r.pos - start
        out["sessions"].append(s)
    print(json.dumps(out))


if __name__ == "__main__":
    main(sys.argv[1])
