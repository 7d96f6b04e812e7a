#!/usr/bin/env python3
"""Gives the first frame of an ADTS stream of AAC-LC (one frame a header,
no CRC) a fill element of SBR data before its closing element: an extension
payload of type 13 (ISO 14496-3) with an SBR header and zeroed data. A
decoder of that frame finds SBR (and, for mono, parametric stereo) that the
stream's configuration leaves unsaid.

    aac_implicit_sbr.py IN.aac OUT.aac
"""
import sys


def bits_of(data):
    return "".join(format(byte, "08b") for byte in data)


def bytes_of(bits):
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def main(src, dst):
    data = open(src, "rb").read()
    head = bytearray(data[:7])
    if len(head) < 7 or not head[1] & 1:
        sys.exit("not ADTS without CRC")
    length = (head[3] & 3) << 11 | head[4] << 3 | head[5] >> 5
    body = bits_of(data[7:length]).rstrip("0")
    if not body.endswith("111"):  # ID_END
        sys.exit("no end element")
    body = body[:-3]
    # bs_header_flag, amp_res, start_freq 5, stop_freq, xover_band, reserved,
    # no extra headers; zeros for the channel's data.
    payload = "1101" + "1" + "0" + "0101" + "0000" + "000" + "00" + "00" + "0" * 40
    payload += "0" * (-len(payload) % 8)
    count = len(payload) // 8
    frame = bytes_of(body + "110" + format(count, "04b") + payload + "111")
    size = 7 + len(frame)
    head[3] = (head[3] & ~3 & 0xFF) | size >> 11
    head[4] = size >> 3 & 0xFF
    head[5] = (head[5] & 0x1F) | (size & 7) << 5
    open(dst, "wb").write(bytes(head) + frame + data[length:])


if __name__ == "__main__":
    main(*sys.argv[1:3])
