#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are the inputs of the unit tests in small: frames and envelopes as
the frame and exchange tests build them, configuration files of the
configuration tests, and the argument lists of the flag vectors
(testdata/vectors/flags.tsv). Run it again after changing
it; the files are committed.

    python3 fuzz/make_seeds.py [VECTORS_DIR]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VECTORS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "testdata", "vectors")


def varint(n):
    if n < 0:
        n += 1 << 64
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def key(field, wire):
    return varint(field << 3 | wire)


def vint(field, n):
    return key(field, 0) + varint(n)


def vbytes(field, b):
    return key(field, 2) + varint(len(b)) + b


def vfloat(field, x):
    return key(field, 5) + struct.pack("<f", x)


def packed_floats(field, xs):
    return vbytes(field, b"".join(struct.pack("<f", x) for x in xs))


def envelope(cmd, reqid, payload=b"", address=0):
    return vint(1, cmd) + vint(3, reqid) + vbytes(4, payload) + vint(5, 1) + vint(6, address)


def frame(payload):
    total = sum(payload) & 0xFFFF
    return bytes([0xD5, 0x03]) + struct.pack(">H", len(payload)) + payload + struct.pack(">H", total)


# GetControlCardStatusResponse: relay drive, fan PWM, fan speed with validity.
STATUS = (
    vfloat(10, 0.0) + vfloat(10, 1.0)
    + packed_floats(12, [35.0, 35.0])
    + vint(5, 1) + vint(5, 0)
    + packed_floats(17, [1500.0, 1480.0])
    + vfloat(19, 0.0) + vfloat(20, 1.0)
)
SHARE = packed_floats(11, [0.25]) + vint(9, 1234) + vfloat(1, 23.5)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def frame_seeds():
    good = frame(envelope(68, 1, STATUS))
    write("frame_decode", "status_frame", good)
    write("frame_decode", "noise_then_frame", b"\x00\xd5\x01\xff" + good)
    bad = bytearray(good)
    bad[-1] ^= 1
    write("frame_decode", "bad_checksum_then_frame", bytes(bad) + good)
    write("frame_decode", "length_too_big", b"\xd5\x03\x10\x01" + b"\x00" * 8)
    write("frame_decode", "incomplete", good[: len(good) // 2])
    write("frame_decode", "empty_payload", frame(b""))
    write("frame_decode", "trailing_start", b"abc\xd5")
    write("frame_decode", "frame_inside_rejected", b"\xd5\x03\x00\x02\xd5\x03\x00\x00\x00\x00")


def exchange_seeds():
    def raw(readsel, pid, stream):
        return bytes([readsel << 1]) + struct.pack(">i", pid) + stream

    def framed(readsel, pid, envelopes):
        body = b"".join(struct.pack(">H", len(e)) + e for e in envelopes)
        return bytes([readsel << 1 | 1]) + struct.pack(">i", pid) + body

    match = frame(envelope(68, 1, STATUS))
    write("exchange_read", "match", raw(0, 67, match))
    write("exchange_read", "match_byte_by_byte", raw(1, 67, match))
    write("exchange_read", "unrelated_noise_match",
          raw(5, 67, frame(envelope(68, 2, STATUS)) + b"\x13\x37\xd5" + frame(envelope(70, 1)) + match))
    write("exchange_read", "no_answer", raw(0, 67, b""))
    write("exchange_read", "bad_payload", raw(0, 67, frame(envelope(68, 1, b"\x52\xff"))))
    write("exchange_read", "pid_wraps", raw(0, 2**31 - 1, frame(envelope(-(2**31), 1, STATUS))))
    write("exchange_read", "framed_mismatches_then_match",
          framed(2, 67, [envelope(67, 1), envelope(68, 0x7FFF, STATUS), b"\xff\xff", envelope(68, 1, STATUS)]))
    write("exchange_read", "framed_share", framed(0, 89, [envelope(90, 1, SHARE)]))


def envelope_seeds():
    write("envelope_parse", "envelope", b"\x00" + envelope(67, 1, b"", address=3))
    write("envelope_parse", "envelope_negative_cmd", b"\x00" + envelope(-1, 32767, STATUS))
    write("envelope_parse", "envelope_missing_cmd", b"\x00" + vint(3, 1))
    write("envelope_parse", "status", b"\x01" + STATUS)
    write("envelope_parse", "share", b"\x02" + SHARE)
    write("envelope_parse", "power_relay", b"\x03" + vint(1, 1))
    write("envelope_parse", "power_relay_missing_result", b"\x03")
    write("envelope_parse", "fan_speed", b"\x04" + vint(1, 0))
    write("envelope_parse", "system_config", b"\x05" + vbytes(1, "totem é".encode()) + vint(2, 300000))
    write("envelope_parse", "unknown_field", b"\x01" + STATUS + vint(99, 7))


CONFIGS = {
    "empty": "",
    "comment_only": "# only a comment\n",
    "serial_full": (
        "totem_id: t1\n"
        "re300:\n"
        "  mode: serial\n"
        "  port: /dev/ttyUSB0\n"
        "  baud: 115200\n"
        "  data_bits: 8\n"
        "  parity: none\n"
        "  stop_bits: \"1\"\n"
        "  flow_control: none\n"
        "  address: 1\n"
        "  read_timeout: 100ms\n"
        "  timeout: 2s\n"
        "  reconnect_delay: 1s\n"
    ),
    "serial_usb": "re300: {mode: serial, port: AUTO, usb_vid: 0X0403, usb_pid: 1a2b}\n",
    "serial_usb_serial": "re300: {mode: serial, usb_serial: A10K}\n",
    "bad_timeout": "re300: {mode: serial, port: /dev/ttyUSB0, timeout: 0}\n",
    "nulls": "re300: ~\nlog:\n  level:\nhost:\n  interval: null\n",
    "misspelt_key": "re300:\n  mode: serial\n  baudrate: 9600\n",
    "repeated_key": "re300:\n  mode: serial\n  mode: mock\n",
    "durations": "re300: {read_timeout: 300ms, timeout: 1.5h, reconnect_delay: 2h45m}\n",
    "scalars": "re300: {port: 0x1F, usb_serial: true, stop_bits: 1.50}\n",
    "limits": "re300: {address: 2147483647}\nhost: {disk_warn_free_bytes: 18446744073709551615}\n",
    "novastar": (
        "novastar:\n  enabled: true\n  expected_controllers: 2\n  controllers:\n"
        "    - {id: a, model: mctrl300, port: auto, usb_serial: X1}\n"
        "    - {id: b, model: mctrl300, port: AUTO, usb_serial: x1, receiving_expected: -1}\n"
    ),
    "alias": "base: &b {mode: serial, port: /dev/ttyUSB0}\nre300: *b\n",
    "two_documents": "re300: {mode: mock}\n---\nre300: {mode: serial}\n",
    "flow_sequence_root": "[1, 2, 3]\n",
    "flow_mapping_root": "{re300: {mode: serial, port: /dev/ttyUSB0}}\n",
    "escapes": 'totem_id: "t\\L\\P\\e\\x85\\u00e9\\U0001F600"\nlog: {level: "\\_x", format: "a\\N"}\n',
    "secrets": (
        "platform:\n  transport: mqtt\n  device_id: d1\n  bootstrap_token: s3cret-b\n"
        "  token: s3cret-t\n  url: 'https://u:s3cret@p.example'\n  provision_url: 'x y://u:s3cret@p'\n"
        "  mqtt: {broker_url: 'ws://u:s3cret@b', client_id: c1, username: u, password: s3cret-p}\n"
        "manufacturing_test: {control_token: s3cret-c}\n"
    ),
}


def config_seeds():
    for name, text in CONFIGS.items():
        write("config_load", name, text.encode())


def decode_cell(cell):
    out = bytearray()
    i = 0
    while i < len(cell):
        if cell.startswith("\\\\", i):
            out.append(0x5C)
            i += 2
        elif cell.startswith("\\x", i):
            out.append(int(cell[i + 2 : i + 4], 16))
            i += 4
        else:
            out.append(ord(cell[i]))
            i += 1
    return bytes(out)


def flag_seeds():
    with open(os.path.join(VECTORS, "flags.tsv"), encoding="ascii") as f:
        lines = f.read().split("\n")
    header = lines[0].split("\t")
    argc_at, args_at = header.index("argc"), header.index("args")
    for n, line in enumerate(l for l in lines[1:] if l):
        cells = line.split("\t")
        argc = int(cells[argc_at])
        items = cells[args_at].split(" ") if argc else []
        write("flag_parse", "vector_%02d" % n, b"\0".join(decode_cell(i) for i in items))
    write("flag_parse", "relay_power_open", b"\0".join(
        [b"-config", b"agent.yaml", b"-relay", b"power", b"-confirm", b"-confirm-power-cut"]))
    write("flag_parse", "durations", b"\0".join([b"-restore-after", b"1.5h", b"--restore-after=-0.000000001s"]))
    write("flag_parse", "duration_limits", b"\0".join(
        [b"-restore-after", b"-2562047h47m16.854775808s", b"-restore-after=2562047h47m16.854775807s"]))
    write("flag_parse", "integer_limits", b"\0".join(
        [b"-speed", b"-9223372036854775808", b"-speed=0x7fff_ffff_ffff_ffff"]))


frame_seeds()
exchange_seeds()
envelope_seeds()
config_seeds()
flag_seeds()
