#!/usr/bin/python3
"""Writes fuzz seeds from real traffic: captures H.264, H.265 and JPEG RTP with the test capture
script and keeps the first packets of each, in the fuzz input form (codec byte, then 16-bit length +
packet, repeated). usage: make_seeds.py OUTDIR"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = os.path.join(HERE, "..", "tests", "stream", "capture_rtp.py")


def read_packets(path):
    data = open(path, "rb").read()
    pos, out = 0, []
    while pos + 2 <= len(data):
        n = struct.unpack(">H", data[pos:pos + 2])[0]
        out.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    return out


def seed(selector, packets):
    return bytes([selector]) + b"".join(struct.pack(">H", len(p)) + p for p in packets)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, selector in (("h264", 0), ("h265", 1), ("jpeg", 2)):
            rtp, es = os.path.join(tmp, name + ".rtp"), os.path.join(tmp, name + ".es")
            subprocess.run(["/usr/bin/python3", CAPTURE, name, "3", "64", "48", rtp, es], check=True)
            packets = read_packets(rtp)
            open(os.path.join(out, name + "_start"), "wb").write(seed(selector | 4, packets[:12]))
            open(os.path.join(out, name + "_tail"), "wb").write(seed(selector | 4, packets[-6:]))
    sr = bytes.fromhex("80c80006aabbccdd0102030405060708000000000000001000000400")
    sdes = bytes.fromhex("81ca0003aabbccdd0103616263000000")
    bye = bytes.fromhex("81cb0001aabbccdd")
    app = bytes.fromhex("80cc0004aabbccdd455249431122334455667788")
    open(os.path.join(out, "rtcp"), "wb").write(seed(3 | 8, [sr + sdes, app, bye + sr]))
    # Pictures and Sender Reports on the recording's clock across a step of 8 h.
    step_packets, seq = [], 0
    for t in range(6):
        ts = (t * 90000 + (8 * 3600 * 90000 if t >= 3 else 0)) & 0xFFFFFFFF
        moment = 3990000000 + t + (8 * 3600 if t >= 3 else 0)
        seq += 1
        step_packets.append(struct.pack(">BBHII", 0x80, 0x80 | 96, seq, ts, 0xAABBCCDD) + b"\x41")
        step_packets.append(struct.pack(">BBHIIIIII", 0x80, 200, 6, 0xAABBCCDD, moment, 0x80000000,
                                        (ts + 45000) & 0xFFFFFFFF, seq, seq * 13))
    open(os.path.join(out, "sr_step"), "wb").write(seed(0, step_packets))
    fmtp = b"a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0LAHg==,aM48gA=="
    open(os.path.join(out, "fmtp"), "wb").write(seed(0, [fmtp]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
