#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/ and
their dictionaries (libFuzzer's -dict) into fuzz/dict/<target>.dict.

The seeds are the inputs of the unit tests in small: frames and envelopes as
the frame and exchange tests build them, configuration files of the
configuration tests, and the argument lists of the flag vectors
(testdata/vectors/flags.tsv). Run it again after changing
it; the files are committed.

    python3 fuzz/make_seeds.py [VECTORS_DIR]
"""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VECTORS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "testdata", "vectors")
ROOT = os.path.join(HERE, "..")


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
# Another status, for answers that must not be taken.
STALE_STATUS = vfloat(10, 1.0) + vfloat(10, 0.0) + packed_floats(12, [80.0, 80.0])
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
    # The payload limit (4096 bytes, inclusive): payloads of the limit and one
    # more, as raw input (the encoder's round trip) and framed (the decoder).
    at_limit = bytes(i * 7 & 0xFF for i in range(4096))
    write("frame_decode", "payload_at_limit", at_limit)
    write("frame_decode", "payload_over_limit", at_limit + b"\x01")
    write("frame_decode", "frame_at_limit", frame(at_limit))
    over = at_limit + b"\x01"
    write("frame_decode", "frame_over_limit",
          bytes([0xD5, 0x03]) + struct.pack(">H", len(over)) + over + struct.pack(">H", sum(over) & 0xFFFF))


def exchange_seeds():
    # byte 0: framed bit and read size; PID; where the counter starts; then
    # per exchange: control (deadline read, deadline passed, PID step),
    # length, bytes.
    def conn(readsel, pid, exchanges, framed=False, counter=0):
        out = bytes([readsel << 1 | (1 if framed else 0)]) + struct.pack(">i", pid) + bytes([counter])
        for control, body in exchanges:
            if framed:
                body = b"".join(struct.pack(">H", len(e)) + e for e in body)
            out += bytes([control]) + struct.pack(">H", len(body)) + body
        return out

    match = frame(envelope(68, 1, STATUS))
    write("exchange_read", "match", conn(0, 67, [(0, match)]))
    write("exchange_read", "match_byte_by_byte", conn(1, 67, [(0, match)]))
    write("exchange_read", "unrelated_noise_match", conn(5, 67, [
        (0, frame(envelope(68, 2, STATUS)) + b"\x13\x37\xd5" + frame(envelope(70, 1)) + match)]))
    write("exchange_read", "no_answer", conn(0, 67, [(0, b"")]))
    write("exchange_read", "bad_payload", conn(0, 67, [(0, frame(envelope(68, 1, b"\x52\xff")))]))
    write("exchange_read", "pid_wraps", conn(0, 2**31 - 1, [(0, frame(envelope(-(2**31), 1, STATUS)))]))
    write("exchange_read", "framed_mismatches_then_match", conn(2, 67, [
        (0, [envelope(67, 1), envelope(68, 0x7FFF, STATUS), b"\xff\xff", envelope(68, 1, STATUS)])], framed=True))
    write("exchange_read", "framed_share", conn(0, 89, [(0, [envelope(90, 1, SHARE)])], framed=True))
    # Several exchanges: the answers of 1 and 2, then one left on the line
    # for 3 after the answer of 2, a stale one, and 4 answered twice.
    write("exchange_read", "four_exchanges", conn(3, 67, [
        (0, match),
        (0, frame(envelope(68, 2, STATUS)) + frame(envelope(68, 3, STATUS))),
        (0, b""),
        (0, frame(envelope(68, 1, STALE_STATUS)) + frame(envelope(68, 4, STATUS)) + frame(envelope(68, 4))),
    ]))
    # A frame hidden in another frame's payload is not a response.
    inner = frame(envelope(68, 1, STATUS))
    write("exchange_read", "frame_inside_payload", conn(0, 67, [
        (0, frame(envelope(70, 9, frame(envelope(68, 1, STALE_STATUS)))) + inner)]))
    # Deadlines: passed before the exchange, and passing in its second read
    # before the answer is complete, the answer then read by the next one.
    write("exchange_read", "deadline_passed", conn(0, 67, [(0x10, match), (0, frame(envelope(68, 2, STATUS)))]))
    write("exchange_read", "deadline_during_read", conn(5, 67, [
        (2, b"\x00" * 100 + match), (0, frame(envelope(68, 2, STATUS)))]))
    # The request identifier's 15 bits wrap to 0 on the third exchange, the
    # whole counter to 1 on the second.
    write("exchange_read", "reqid_wraps", conn(0, 67, [
        (0, frame(envelope(68, 0x7FFE, STATUS))), (0, frame(envelope(68, 0x7FFF, STATUS))),
        (0, frame(envelope(68, 0, STATUS)) + frame(vint(1, 68) + vbytes(4, STATUS)))], counter=3))
    write("exchange_read", "counter_wraps", conn(0, 67, [
        (0, frame(envelope(68, 0x7FFF, STATUS))), (0, frame(envelope(68, 1, STATUS)))], counter=0x82))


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
    # %L, %U, %P and %T stand for user information, user name, password and
    # token: the target writes secrets holding "/", "?", "#", "@" and ":"
    # in their place.
    "planted_mqtt": (
        "platform:\n  transport: mqtt\n  device_id: d1\n  identity_file: id\n"
        "  mqtt:\n    broker_url: 'mqtts://%Lbroker.example:8883'\n    client_id: c1\n"
        "    username: '%U'\n    password: '%P'\n"
    ),
    "planted_mqtt_no_scheme": (
        "platform:\n  transport: mqtt\n  device_id: d1\n"
        "  mqtt: {broker_url: '%Lbroker.example:1883', client_id: c1, username: '%U', password: '%P'}\n"
    ),
    "planted_mqtt_one_slash": (
        "platform:\n  transport: mqtt\n  device_id: d1\n"
        "  mqtt: {broker_url: 'mqtt:/%Lb', client_id: c1, username: '%U', password: '%P'}\n"
    ),
    "planted_https": (
        "platform:\n  transport: https\n  url: 'ftp://%Lp.example/x?to=http://a@b'\n"
        "  device_id: d1\n  token: '%T'\n"
    ),
    "planted_provision": (
        "platform:\n  transport: https\n  url: https://p.example\n  provision_url: 'mqtt:%Lp'\n"
        "  bootstrap_token: '%T'\n"
    ),
    "planted_scheme_after_at": (
        "platform:\n  transport: https\n  url: https://p.example\n  provision_url: '%Lp/x?to=http://a@b'\n"
        "  bootstrap_token: '%T'\n"
    ),
    "planted_alias": (
        "platform:\n  transport: mqtt\n  mqtt: {password: &p '%P', username: *p}\n  heartbeat: *p\n"
    ),
    "planted_wrong_type": "platform:\n  transport: https\n  url: ['%L']\n  token: {'%T': 1}\n",
    "merge": (
        "base: &b {mode: serial, port: /dev/ttyUSB0, timeout: 2s}\n"
        "re300:\n  <<: *b\n  read_timeout: 50ms\n"
    ),
    "merge_list": (
        "a: &a {broker_url: 'mqtt://%Lb', client_id: c1}\nc: &c {username: '%U', password: '%P'}\n"
        "platform:\n  transport: mqtt\n  device_id: d1\n  mqtt:\n    <<: [*a, *c]\n    client_id: c2\n"
    ),
    "merge_into_itself": "re300: &r\n  <<: *r\n  mode: serial\n",
    "merge_not_a_map": "re300:\n  <<: [1, 2]\n",
    # Repeated keys, each a file that must be refused: at the root, nested,
    # quoted differently, in a flow mapping, in a list entry, through a merge.
    "repeated_root_key": "totem_id: a\nre300: {mode: mock}\ntotem_id: a\n",
    "repeated_key_quoted": "re300:\n  mode: serial\n  port: /dev/ttyUSB0\n  \"port\": /dev/ttyUSB1\n",
    "repeated_key_flow": "re300: {mode: serial, port: a, mode: serial}\n",
    "repeated_key_list_entry": "novastar:\n  controllers:\n    - {id: a, model: m, id: a}\n",
    "repeated_key_merged_map": "b: &b {mode: serial, mode: mock}\nre300:\n  <<: *b\n",
    "repeated_platform_key": (
        "platform:\n  transport: https\n  url: https://p.example\n  url: https://q.example\n"
        "  device_id: d1\n  token: t\n"
    ),
    # The platform's URL rules, each met and each broken.
    "platform_https_ok": (
        "platform:\n  transport: https\n  url: https://p.example/api\n  device_id: d1\n  token: t1\n"
        "  identity_file: /var/lib/agent/id\n"
    ),
    "platform_https_not_http": "platform:\n  transport: https\n  url: ftp://p.example\n  device_id: d1\n  token: t\n",
    "platform_https_no_url": "platform: {transport: https, device_id: d1, token: t}\n",
    "platform_provision": (
        "platform:\n  transport: https\n  url: https://p.example\n  provision_url: http://u@p.example/prov\n"
        "  bootstrap_token: b1\n  identity_file: id\n"
    ),
    "platform_provision_not_http": (
        "platform:\n  transport: https\n  url: https://p.example\n  provision_url: 'mqtt://p'\n"
        "  bootstrap_token: b1\n  identity_file: id\n"
    ),
    "platform_mqtt_ok": (
        "platform:\n  transport: mqtt\n  device_id: d1\n  identity_file: id\n"
        "  mqtt: {broker_url: 'ssl://user:pw@b.example:8883', client_id: c1, topic_root: envo}\n"
    ),
    "platform_mqtt_bad_scheme": (
        "platform:\n  transport: mqtt\n  device_id: d1\n  identity_file: id\n"
        "  mqtt: {broker_url: 'https://b.example', client_id: c1, topic_root: envo}\n"
    ),
    "platform_remote_operations": (
        "platform:\n  transport: https\n  url: https://p.example\n  device_id: d1\n  token: t\n"
        "  identity_file: id\n  remote_operations: {enabled: true, url: 'https://%Lr.example', "
        "poll_interval: 500ms, artifacts_dir: /tmp/a}\n"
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


COMMANDS = ["status", "relay-temporary", "fan-temporary", "fan-sweep", "watch-inputs"]


def flag_seeds():
    def args(command, items):
        return bytes([COMMANDS.index(command)]) + b"\0".join(items)

    with open(os.path.join(VECTORS, "flags.tsv"), encoding="ascii") as f:
        lines = f.read().split("\n")
    header = lines[0].split("\t")
    argc_at, args_at = header.index("argc"), header.index("args")
    for n, line in enumerate(l for l in lines[1:] if l):
        cells = line.split("\t")
        argc = int(cells[argc_at])
        items = cells[args_at].split(" ") if argc else []
        write("flag_parse", "vector_%02d" % n, args(COMMANDS[n % 5], [decode_cell(i) for i in items]))
    write("flag_parse", "status", args("status", [b"-config", b"agent.yaml"]))
    write("flag_parse", "relay_power_open", args("relay-temporary", [
        b"-config", b"agent.yaml", b"-relay", b"power", b"-confirm", b"-confirm-power-cut"]))
    write("flag_parse", "relay_heater_closed", args("relay-temporary", [
        b"--config=agent.yaml", b"-relay=heater", b"-closed", b"-restore-after", b"30s", b"-confirm=true"]))
    write("flag_parse", "fan_temporary", args("fan-temporary", [
        b"-config", b"a", b"-channel", b"0x2", b"-speed=1_00", b"-restore-after=1s", b"-confirm"]))
    write("flag_parse", "fan_sweep", args("fan-sweep", [
        b"-config", b"a", b"-start", b"10", b"-end", b"30", b"-step", b"10", b"-settle", b"500ms", b"-confirm",
        b"--", b"-x"]))
    write("flag_parse", "watch_inputs", args("watch-inputs", [b"-config", b"a", b"-interval", b"100ms"]))
    write("flag_parse", "durations", args("relay-temporary", [
        b"-restore-after", b"1.5h", b"--restore-after=-0.000000001s"]))
    write("flag_parse", "duration_limits", args("fan-sweep", [
        b"-settle", b"-2562047h47m16.854775808s", b"-settle=2562047h47m16.854775807s"]))
    write("flag_parse", "integer_limits", args("fan-temporary", [
        b"-speed", b"-9223372036854775808", b"-speed=0x7fff_ffff_ffff_ffff"]))


def quote_seeds():
    write("quote_text", "plain", b"relay_power=closed")
    write("quote_text", "escapes", b'a"b\\c\n\t\r\x00\x7f\x1b')
    write("quote_text", "utf8", "totem é \u2028 \u00a0 \ufeff \U0001F600 \u0085".encode())
    write("quote_text", "invalid_utf8", b"\xc3\x28 \xed\xa0\x80 \xf4\x90\x80\x80 \xff")


def usb_seeds():
    def texts(items):
        return b"\0".join(items)

    write("usb_selector", "port_only", texts([b"/dev/ttyUSB0", b"", b"", b""]))
    write("usb_selector", "auto_without_selector", texts([b"AuTo", b"", b"", b""]))
    write("usb_selector", "one_match", texts([
        b"", b"0X0403", b"6001", b"", b"/dev/ttyUSB0", b"0403", b"6001", b"A10K", b"\x01",
        b"/dev/ttyS0", b"", b"", b"", b"\x00"]))
    write("usb_selector", "ambiguous_named", texts([
        b"/DEV/ttyUSB1", b"403", b"", b"", b"/dev/ttyUSB0", b"403", b"6001", b"a", b"\x01",
        b"/dev/ttyUSB1", b"0x403", b"6015", b"b", b"\x01"]))
    write("usb_selector", "serial_case", texts([
        b"", b"", b"", b"a10k", b"/dev/ttyACM0", b"2341", b"0043", b"A10K", b"\x01"]))
    write("usb_selector", "unicode_case", texts([
        b"", b"", b"", "\u212a\u00e9".encode(), b"/dev/ttyACM0", b"2341", b"0043", "k\u00c9".encode(), b"\x01"]))


def diag_seeds():
    def texts(items):
        return b"\0".join(items)

    write("diag_request", "status", texts([b"GetControlCardStatusRequest"]))
    write("diag_request", "by_id", texts([b"103"]))
    write("diag_request", "field", texts([b"GetTemperatureRequest", b"ch=2"]))
    write("diag_request", "raw_pid", texts([b"517", b"x=1"]))
    write("diag_request", "unknown_name", texts([b"GetTemperatureReqest"]))
    write("diag_request", "bad_value", texts([b"GetTemperatureRequest", b"ch=two"]))
    write("diag_request", "twice", texts([b"GetTemperatureRequest", b"ch=1", b"ch=2"]))

    # diag_read: allowlisted reads by name, short name and identifier, and
    # identifiers the allowlist refuses (commands, the envelope, negative,
    # out of range, in hexadecimal).
    write("diag_read", "status", texts([b"GetControlCardStatusRequest"]))
    write("diag_read", "temperature_short", texts([b"temperature", b"ch=2"]))
    write("diag_read", "power_supply_id", texts([b"103"]))
    write("diag_read", "raw_517", texts([b"517"]))
    write("diag_read", "raw_1162", texts([b"0x48a"]))
    write("diag_read", "system_info", texts([b"1025"]))
    write("diag_read", "sensor_status", texts([b"GetSensorStatusRequest", b"type=SENSOR_TYPE_DOOR"]))
    write("diag_read", "heater_command", texts([b"71"]))
    write("diag_read", "power_command", texts([b"SetPowerRelayDriveStatusRequest", b"status=false"]))
    write("diag_read", "fan_command", texts([b"DebugSetFanSpeedRequest", b"ch=0", b"speed=100"]))
    write("diag_read", "set_user_parameter", texts([b"0x3b"]))
    write("diag_read", "response_id", texts([b"68"]))
    write("diag_read", "envelope", texts([b"0"]))
    write("diag_read", "negative", texts([b"-1"]))
    write("diag_read", "beyond", texts([b"2147483647"]))
    write("diag_read", "raw_next_to_allowed", texts([b"518"]))


def dictionary(target, tokens):
    def escaped(token):
        out = ""
        for b in token.encode():
            c = chr(b)
            out += "\\" + c if c in "\\\"" else c if 0x20 <= b < 0x7F else "\\x%02X" % b
        return '"' + out + '"'

    folder = os.path.join(HERE, "dict")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, target + ".dict"), "w", encoding="ascii") as f:
        for token in sorted(set(tokens)):
            f.write(escaped(token) + "\n")


def schema_names():
    """The schema's message names and field names, from re300.proto."""
    text = open(os.path.join(ROOT, "proto", "re300", "re300.proto"), encoding="utf-8").read()
    messages = re.findall(r"^message (\w+)", text, re.M)
    fields = re.findall(r"^\s+(?:required|optional|repeated) \w+ (\w+) =", text, re.M)
    values = re.findall(r"^\s+([A-Z][A-Z0-9_]+) = -?\d+;", text, re.M)
    return messages, fields, values


def dictionaries():
    keys = re.findall(r'field\("([a-z0-9_]+)"',
                      open(os.path.join(ROOT, "internal", "config", "record_keys.cpp"), encoding="utf-8").read())
    dictionary("config_load", [k + ":" for k in keys] + keys + [
        "://", "@", ":", "/", "?", "#", "%L", "%U", "%P", "%T", "\n  ", "\n    ", "\n- ", ": ", "{", "}", "[", "]",
        ", ", "'", "\"", "~", "null", "true", "false", "<<", "&a", "*a", "---", "...", "#",
        "http://", "https://", "mqtt://", "mqtts://", "tcp://", "ssl://", "ws://", "wss://",
        "serial", "mock", "disabled", "log", "https", "mqtt", "AUTO", "none", "even", "odd",
        "100ms", "2s", "1h", "0x0403", "/dev/ttyUSB0",
    ])
    messages, fields, values = schema_names()
    requests = [m for m in messages if m.endswith("Request")]
    short = [m[3:-7].lower() if m.startswith("Get") else m[:-7].lower() for m in requests]
    ids = ["0", "1", "19", "67", "69", "71", "89", "103", "517", "518", "1025", "1162", "-1", "0x", "2147483647"]
    tokens = requests + short + [f + "=" for f in fields] + fields + values + ids + ["\0", "=", "true", "false"]
    dictionary("diag_request", tokens)
    dictionary("diag_read", tokens)


frame_seeds()
exchange_seeds()
envelope_seeds()
config_seeds()
flag_seeds()
quote_seeds()
usb_seeds()
diag_seeds()
dictionaries()
