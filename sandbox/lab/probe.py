# The lab's leak probes, from whichever namespace runs this:  probe.py HOST4 HOST6 PORT
# At once and each bounded by a short timeout: HTTP to the echo on both families, a DNS query over
# UDP to port 53 of both hosts, an ICMP and an ICMPv6 echo. Prints one JSON object: the echo's
# answers (null when it failed), whether each DNS query could be sent and each ping was answered.
# Whether a packet left the client outside the tunnel is for the lab's counters to say, not this.
import json
import os
import socket
import struct
import sys
import threading
import urllib.request

TIMEOUT = 1.5
host4, host6, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
results = {}


def http(key, url):
    try:
        with urllib.request.urlopen(url, timeout=TIMEOUT) as reply:
            results[key] = reply.read().decode().strip()
    except Exception:
        results[key] = None


def dns(key, family, host):
    # A standard query for "leak.test" A: twelve header bytes, the name, type 1, class 1.
    query = struct.pack("!HHHHHH", 0x4f53, 0x0100, 1, 0, 0, 0) + b"\x04leak\x04test\x00" + struct.pack("!HH", 1, 1)
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        try:
            s.sendto(query, (host, 53))
            results[key] = True
        except OSError:
            results[key] = False


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def ping(key, family, host):
    v6 = family == socket.AF_INET6
    ident = os.getpid() & 0xFFFF
    kind = 128 if v6 else 8
    payload = b"ostrel-lab-probe"
    header = struct.pack("!BBHHH", kind, 0, 0, ident, 1)
    # The kernel fills in the ICMPv6 checksum itself.
    if not v6:
        header = struct.pack("!BBHHH", kind, 0, checksum(header + payload), ident, 1)
    results[key] = False
    try:
        with socket.socket(family, socket.SOCK_RAW, socket.IPPROTO_ICMPV6 if v6 else socket.IPPROTO_ICMP) as s:
            s.settimeout(TIMEOUT)
            s.sendto(header + payload, (host, 0))
            while True:
                data = s.recv(2048)
                reply = data if v6 else data[(data[0] & 0x0F) * 4:]
                if len(reply) >= 8 and reply[0] == (129 if v6 else 0) and struct.unpack("!H", reply[4:6])[0] == ident:
                    results[key] = True
                    return
    except OSError:
        pass


probes = [
    threading.Thread(target=http, args=("http4", "http://%s:%d/" % (host4, port))),
    threading.Thread(target=http, args=("http6", "http://[%s]:%d/" % (host6, port))),
    threading.Thread(target=dns, args=("dns4", socket.AF_INET, host4)),
    threading.Thread(target=dns, args=("dns6", socket.AF_INET6, host6)),
    threading.Thread(target=ping, args=("icmp4", socket.AF_INET, host4)),
    threading.Thread(target=ping, args=("icmp6", socket.AF_INET6, host6)),
]
for p in probes:
    p.start()
for p in probes:
    p.join()
print(json.dumps(results, sort_keys=True))
