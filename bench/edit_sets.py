#!/usr/bin/env python3
"""Rewrites the parameter sets of a raw H.264 stream (Annex B) into shapes no
encoder here writes, for the stream-information proof.

usage: edit_sets.py EDIT IN OTHER OUT
  scaling_lists  every SPS of IN with seq_scaling_matrix_present_flag set and
                 every list left out
  second_sps     every SPS of IN followed by OTHER's first SPS as SPS 1, which
                 no PPS names
  pps_names_1    the same, with every PPS naming SPS 1
"""
import sys


def rbsp_bits(nal):
    """A unit's bits without emulation prevention, stop bit and zeros after."""
    out, zeros = [], 0
    for byte in nal:
        if zeros >= 2 and byte == 3:
            zeros = 0
            continue
        zeros = zeros + 1 if byte == 0 else 0
        out += [(byte >> i) & 1 for i in range(7, -1, -1)]
    while out and not out[-1]:
        out.pop()
    return out[:-1]


def nal_of(bits):
    bits = bits + [1]
    bits += [0] * (-len(bits) % 8)
    out, zeros = bytearray(), 0
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        if zeros >= 2 and byte <= 3:
            out.append(3)
            zeros = 0
        zeros = zeros + 1 if byte == 0 else 0
        out.append(byte)
    return bytes(out)


def read_ue(bits, at):
    zeros = 0
    while not bits[at]:
        zeros, at = zeros + 1, at + 1
    value = int("".join(map(str, bits[at:at + zeros + 1])), 2) - 1
    return value, at + zeros + 1


def ue_bits(value):
    code = bin(value + 1)[2:]
    return [0] * (len(code) - 1) + [int(c) for c in code]


def replace_ue(bits, at, value):
    _, end = read_ue(bits, at)
    return nal_of(bits[:at] + ue_bits(value) + bits[end:])


SPS_ID_AT = 32  # after the header, profile, constraints and level


def sps_with_id(nal, sps_id):
    return replace_ue(rbsp_bits(nal), SPS_ID_AT, sps_id)


HIGH_PROFILES = (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 144)


def sps_with_scaling_lists(nal):
    bits = rbsp_bits(nal)
    assert nal[1] in HIGH_PROFILES, "only a High profile's SPS has scaling lists"
    _, at = read_ue(bits, SPS_ID_AT)
    chroma, at = read_ue(bits, at)
    at += chroma == 3
    _, at = read_ue(bits, at)
    _, at = read_ue(bits, at)
    at += 1  # qpprime_y_zero_transform_bypass_flag
    assert not bits[at], "the SPS has scaling lists already"
    return nal_of(bits[:at] + [1] + [0] * (12 if chroma == 3 else 8) + bits[at + 1:])


def pps_naming(nal, sps_id):
    bits = rbsp_bits(nal)
    _, at = read_ue(bits, 8)
    return replace_ue(bits, at, sps_id)


def units(stream):
    starts, at = [], stream.find(b"\0\0\1")
    while at != -1:
        starts.append(at + 3)
        at = stream.find(b"\0\0\1", at + 3)
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(stream)
        yield stream[start:end].rstrip(b"\0")


def main():
    edit, source, other, target = sys.argv[1:5]
    with open(source, "rb") as f:
        stream = f.read()
    with open(other, "rb") as f:
        second = next(sps_with_id(u, 1) for u in units(f.read()) if u[0] & 0x1f == 7)
    out = bytearray()
    for nal in units(stream):
        kind = nal[0] & 0x1f
        if edit == "scaling_lists" and kind == 7:
            edited = [sps_with_scaling_lists(nal)]
        elif edit in ("second_sps", "pps_names_1") and kind == 7:
            edited = [nal, second]
        elif edit == "pps_names_1" and kind == 8:
            edited = [pps_naming(nal, 1)]
        else:
            edited = [nal]
        for unit in edited:
            out += b"\0\0\0\1" + unit
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
