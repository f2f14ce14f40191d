#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/<name>).

The seeds are small descriptions in the input format each target reads; run this script again
after changing a format."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(s):
    b = s.encode()
    return bytes([len(b)]) + b


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def args(*a):
    return b"\0".join(x.encode() for x in a)


write("fuzz_args", "select_sn", args("-d", "eth0", "--sn", "SN0001"))
write("fuzz_args", "list", args("-l"))
write("fuzz_args", "mac_batch", args("-i", "0x1", "--mac-p0", "00:11:22:33:44:55", "--ports", "4"))
write("fuzz_args", "dump", args("--dp", "3", "-o", "out.bin", "--dump0", "--si-show"))
write("fuzz_args", "help", args("-q", "--help"))
write("fuzz_args", "double_dash", args("--", "-x"))
write("fuzz_args", "need_value", args("-d", "-l"))
write("fuzz_args", "too_long", args("--pci", "gen3x16-and-more"))
write("fuzz_args", "genbin", args("--genbin", "-f", "fw.bin", "--pxe", "pxe.bin", "--ports", "2"))
write("fuzz_args", "number_refused", args("-i", "eth5", "--ports", "2x"))
write("fuzz_args", "stray_word", args("-d", "eth0", "extra", "-f", "fw.bin"))

setting_cases = {
    "mac": (0, 0, "00:11:22:33:44:55"),
    "mac_plain": (0, 0, "001122334455"),
    "mac_batch": (1, 4, "00:11:22:33:44:fe"),
    "mac_batch_wrap": (1, 2, "fe:ff:ff:ff:ff:ff"),
    "si_one": (2, 0, "29 0 12 15"),
    "si_four": (2, 0, "21 0 11 11,22 0 12 12,23 0 13 13,24 0 14 14"),
    "si_bad": (2, 0, "64 0 0 0"),
    "led": (3, 0, "0x4746c442 0x3b9aca0 0x9e4f58 0x17d7840"),
    "lldp_status": (4, 0, "0 1 2 3"),
    "lldp_tx": (5, 0, "300 30 30 30"),
    "wol": (6, 0, "0x0 0x1 0x2 0x3"),
    "pack_id": (7, 0, "1 2 3 0"),
    "force": (8, 0, "1  0 1"),
    "lldp_tx_full_byte": (5, 0, "255 30 0x1e 010"),
    "led_comma_form": (3, 0, "0x47,0x46,0xc4,0x42 0x3b9aca0 0x9e4f58 0x17d7840"),
    "strip": (9, 0, " a  b,  c"),
}
for name, (which, ports, t) in setting_cases.items():
    write("fuzz_setting_texts", name, bytes([which, ports]) + text(t))

write("fuzz_firmware", "qx7_crc_keep", bytes([0]) + u32(0xCA000) + u32(0x42000) + bytes([5]) + b"\x12\x34\x56")
write("fuzz_firmware", "qx7_overwrite", bytes([2]) + u32(0xCA000) + u32(0x41000 + 480) + bytes([4]) + b"\xa5")
write("fuzz_firmware", "exact_threshold", bytes([0]) + u32(0xCA000) + u32(0x4105F) + bytes([0]) + b"\x01")
write("fuzz_firmware", "qx3_short_image", bytes([5]) + u32(0x1e100) + u32(0x1e100) + bytes([7]) + b"\x00\xff")
write("fuzz_firmware", "tiny", bytes([0]) + u32(0xCA000) + u32(100) + bytes([4]) + b"\x33")


def gen_file(length, pattern, word_choice, word=0):
    out = u32(length) + bytes(pattern) + bytes([word_choice])
    if word_choice == 3:
        out += u32(word)
    return out


write("fuzz_gen_bin", "qx7_pxe_sn", bytes([1 | 2 | 4, 4]) + gen_file(0x41000, [1, 2, 3], 1)
      + gen_file(0x1000, [9, 9, 9], 0) + text("gen3x4") + text("00:11:22:33:44:55") + text("SN42")
      + text("29 0 12 15") + text("10 20 30 40") + text("0 1 2 3") + text("1 1 1 1") + text("1 0 1 0"))
write("fuzz_gen_bin", "qx3", bytes([1 | 8, 1]) + gen_file(0x1E000, [7, 7, 7], 2)
      + gen_file(0, [0, 0, 0], 0) + text("") + text("") + text("QX3 card"))
write("fuzz_gen_bin", "unknown_word", bytes([1, 2]) + gen_file(0x100, [5, 5, 5], 3, 0x12345678)
      + gen_file(0, [0, 0, 0], 0))
write("fuzz_gen_bin", "no_ports", bytes([1, 0]) + gen_file(0x100, [5, 5, 5], 0) + gen_file(0, [0, 0, 0], 0))

record = bytearray(b"\xff" * 480)
record[0:6] = bytes.fromhex("001122334455")
record[64:67] = b"ABC"
record[96:100] = struct.pack("<I", 0x87654321)
write("fuzz_image_file", "qx7_full", bytes([0, 3]) + u32(0xCA000) + bytes(record))
write("fuzz_image_file", "qx3_full", bytes([1, 2]) + u32(0x80000) + bytes(record))
write("fuzz_image_file", "short", bytes([0, 3]) + u32(0x41000) + b"\x00" * 16)
write("fuzz_image_file", "version_id", bytes([0, 10]) + u32(0x1000))

write("fuzz_sysfs", "one_port", text("01:00.0") + text("0000:01:00.0") + text("eth1") + bytes([1])
      + text("0x8308\n") + text("1\n") + text("00:11:22:33:44:55\n") + text("2\n"))
write("fuzz_sysfs", "garbage", text("zz") + text("0000:ff:1f.7") + text("x") + bytes([0]) + text("0x8848")
      + text("0x8208") + text("") + text("") + text(""))


def reply_header(data_bytes, part):
    return u32(0xB6B7B8B9) + u32(0) + u32(part) + u32(data_bytes) + u32(0)


# maintain replies: partition selector (1 + byte % 11), flags (1 dump file, 2 caller buffer)
write("fuzz_maintain_reply", "record", bytes([2, 3]) + reply_header(480, 3) + bytes(range(256)) + bytes(224))
write("fuzz_maintain_reply", "short_data", bytes([2, 3]) + reply_header(480, 3) + b"\x11" * 40)
write("fuzz_maintain_reply", "negative", bytes([2, 3]) + reply_header(-1, 3))
write("fuzz_maintain_reply", "too_large", bytes([2, 3]) + reply_header(481, 3) + b"\x22" * 481)
write("fuzz_maintain_reply", "version", bytes([9, 2]) + reply_header(20, 10) + u32(0x01020304)
      + u32(0x030201) + u32(0xA7A8) + u32(0) + u32(0))
write("fuzz_maintain_reply", "no_data", bytes([0, 1]) + reply_header(0, 1))
write("fuzz_maintain_reply", "short_header", bytes([1, 3]) + b"\xb9\xb8\xb7")
