#!/usr/bin/env python3
"""Loopback servers for the player tests: live HTTP/ICY streams, broken servers, and a
front for VLC's MMSH stream output that logs requests and forwards them to the one path
the stream output serves.

Prints "LISTEN <port>" once it listens, then one "REQ <method> <target>" line per request
(target exactly as received on the wire) on stdout. With --cut-every, also "DOWN <ns>" when
it cuts its listeners off and stops listening, and "UP <ns>" when it listens again, <ns>
being CLOCK_MONOTONIC in nanoseconds. Ends on SIGTERM or when stdin closes.
Only ever binds to and connects to loopback addresses.
"""
import argparse
import os
import random
import re
import select
import socket
import struct
import sys
import threading
import time

LOCK = threading.Lock()
OPEN = set()  # connections being served, for --cut-every


def log(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_head(conn, limit=65536):
    """Reads up to the end of the request head; returns bytes (maybe partial/garbage)."""
    data = b""
    conn.settimeout(5)
    try:
        while b"\r\n\r\n" not in data and len(data) < limit:
            chunk = conn.recv(4096)
            if not chunk:
                break
            data += chunk
            if not data[:1].isalpha():
                break  # not HTTP (e.g. an MMS-over-TCP command)
    except OSError:
        pass
    conn.settimeout(None)
    return data


def request_line(head):
    line = head.split(b"\r\n", 1)[0]
    parts = line.split(b" ")
    if len(parts) >= 2 and parts[0].isalpha():
        return parts[0].decode("latin-1"), parts[1].decode("latin-1")
    return None, None


def title_bytes(args):
    """The StreamTitle value as raw bytes, or None when the server sends no titles."""
    if args.icy_title_hex is not None:
        return bytes.fromhex(args.icy_title_hex)
    if args.icy_title is not None:
        return args.icy_title.encode(args.icy_title_encoding)
    return None


def next_title_bytes(args):
    """The title that follows the first after --next-after blocks, or None."""
    if args.next_title_hex is not None:
        return bytes.fromhex(args.next_title_hex)
    if args.next_title is not None:
        return args.next_title.encode(args.next_title_encoding)
    return None


def send_split(conn, data, pieces):
    """Sends data in `pieces` writes with a pause between, so that each lands in a packet
    of its own."""
    step = max(1, (len(data) + pieces - 1) // pieces)
    for i in range(0, len(data), step):
        conn.sendall(data[i:i + step])
        time.sleep(0.02)


def serve_stream(conn, head, args):
    with open(args.file, "rb") as f:
        data = f.read()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    title = title_bytes(args)
    next_title = next_title_bytes(args)
    icy = title is not None and b"icy-metadata: 1" in head.lower()
    metaint = args.metaint
    # With a title to send, answer like a SHOUTcast server ("ICY 200 OK"), which is what makes
    # libVLC use its ICY-aware HTTP input; a plain "HTTP/1.0 200" stays without titles.
    status = "ICY 200 OK" if title is not None else "HTTP/1.0 200 OK"
    hdr = "%s\r\nContent-Type: %s\r\nCache-Control: no-cache\r\n" % (status, args.content_type)
    if icy:
        hdr += "icy-name: Tavirel test\r\nicy-metaint: %d\r\n" % metaint
    if args.split_head:
        send_split(conn, (hdr + "\r\n").encode(), 7)
    else:
        conn.sendall((hdr + "\r\n").encode())
    blocks_sent = 0
    rate = max(1, int(len(data) / args.duration))  # bytes per second of the file
    pos = 0
    since_meta = 0
    sent = 0
    start = time.monotonic()
    burst = int(rate * args.burst)  # ahead of real time, like a server's burst-on-connect
    stalled = args.stall_after is None
    while True:
        if not stalled and time.monotonic() - start >= args.stall_after:
            # The source goes quiet once, then carries on from where it was: the listener
            # has lost that much time for good.
            stalled = True
            time.sleep(args.stall_for)
            start += args.stall_for
        allowed = burst + int((time.monotonic() - start) * rate) - sent
        if allowed <= 0:
            time.sleep(0.02)
            continue
        n = min(allowed, 4096, len(data) - pos)
        chunk = data[pos:pos + n]
        pos = (pos + n) % len(data)
        out = b""
        if icy:
            while chunk:
                take = min(len(chunk), metaint - since_meta)
                out += chunk[:take]
                chunk = chunk[take:]
                since_meta += take
                if since_meta == metaint:
                    # Servers send the title now and then and an empty block (length 0)
                    # in between.
                    if blocks_sent % args.title_every == 0:
                        now = title
                        if next_title is not None and blocks_sent >= args.next_after:
                            now = next_title
                        if args.title_change_every:
                            # A new song on the server's clock: the title and its number.
                            now += b" %d" % int(time.monotonic() / args.title_change_every)
                        meta = b"StreamTitle='" + now + b"';StreamUrl='';"
                        blocks = (len(meta) + 15) // 16
                        block = bytes([blocks]) + meta.ljust(blocks * 16, b"\0")
                    else:
                        block = b"\0"
                    blocks_sent += 1
                    if args.split_meta and len(block) > 1:
                        # The block cut in the middle, in two packets.
                        out += block[:len(block) // 2]
                        conn.sendall(out)
                        time.sleep(0.02)
                        out = block[len(block) // 2:]
                    else:
                        out += block
                    since_meta = 0
        else:
            out = chunk
        conn.sendall(out)
        sent += n


def proxy(conn, head, args):
    up = socket.create_connection(("127.0.0.1", args.upstream_port))
    line_end = head.find(b"\r\n")
    method, _ = request_line(head)
    head = ("%s %s HTTP/1.0" % (method, args.upstream_path)).encode() + head[line_end:]
    up.sendall(head)
    socks = [conn, up]
    while True:
        r, _, _ = select.select(socks, [], [])
        for s in r:
            d = s.recv(65536)
            if not d:
                return
            (up if s is conn else conn).sendall(d)


# --- MMS over HTTP ---------------------------------------------------------------------------

ASF_FILE_PROPERTIES = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
ASF_STREAM_PROPERTIES = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")


def asf_parts(path):
    """An ASF file as (header with the Data object's head, packet size, packets)."""
    with open(path, "rb") as f:
        data = f.read()
    size = struct.unpack("<Q", data[16:24])[0]
    header = data[:size + 50]
    packet_size = 0
    at = 30
    while at < size:
        obj = struct.unpack("<Q", data[at + 16:at + 24])[0]
        if data[at:at + 16] == ASF_FILE_PROPERTIES:
            packet_size = struct.unpack("<I", data[at + 92:at + 96])[0]
        at += obj
    body = data[size + 50:]
    count = len(body) // packet_size
    return header, packet_size, [body[i * packet_size:(i + 1) * packet_size] for i in range(count)]


def with_decoy_stream(header):
    """The header with one more audio stream declared ahead of the others: a copy of the
    first audio stream as number 9, at a quarter of its bitrate. Its packets never come."""
    size = struct.unpack("<Q", header[16:24])[0]
    at = 30
    while at < size:
        obj = struct.unpack("<Q", header[at + 16:at + 24])[0]
        if header[at:at + 16] == ASF_STREAM_PROPERTIES:
            decoy = bytearray(header[at:at + obj])
            decoy[72] = (decoy[72] & 0x80) | 9
            rate = struct.unpack("<I", decoy[78 + 8:78 + 12])[0]
            decoy[78 + 8:78 + 12] = struct.pack("<I", rate // 4)
            count = struct.unpack("<I", header[24:28])[0]
            out = bytearray(header[:at]) + decoy + header[at:]
            out[16:24] = struct.pack("<Q", size + len(decoy))
            out[24:28] = struct.pack("<I", count + 1)
            return bytes(out)
        at += obj
    return header


def packet_fields(packet):
    """(offset of the send time, offset of the padding length field and its size, padding,
    first payload's presentation time) of an ASF data packet with one or more payloads."""
    at = 1 + (packet[0] & 0x0F) if packet[0] & 0x80 else 0
    flags, prop = packet[at], packet[at + 1]
    at += 2
    sizes = {0: 0, 1: 1, 2: 2, 3: 4}

    def value(kind):
        nonlocal at
        n = sizes[kind & 3]
        v = int.from_bytes(packet[at:at + n], "little") if n else 0
        at += n
        return v, at - n, n

    value(flags >> 5)
    value(flags >> 1)
    padding, pad_at, pad_size = value(flags >> 3)
    send_at = at
    at += 6
    if flags & 1:
        at += 1
    at += 1
    value(prop >> 4)
    value(prop >> 2)
    rep, _, _ = value(prop)
    pres = struct.unpack("<I", packet[at + 4:at + 8])[0] if rep >= 8 else None
    return send_at, pad_at, pad_size, padding, pres


def mmsh_chunk(kind, payload, seq=0):
    body = struct.pack("<IBBH", seq, 0, 0x0C, len(payload) + 8) + payload
    return b"$" + kind + struct.pack("<H", len(body)) + body


def serve_mmsh(conn, head, args):
    """A Windows Media server as the framing cases need it: the describe request answered
    with the header, the play request (Pragma: xPlayStrm=1) with the header and the file's
    packets in real time after a burst. Logs the stream selection as "PRAGMA <entries>"."""
    if args.status:
        conn.sendall(("HTTP/1.0 %d Error\r\nContent-Length: 0\r\n\r\n" % args.status).encode())
        return
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    lower = head.lower()
    play = b"xplaystrm=1" in lower
    m = re.search(rb"stream-switch-entry=([^\r\n]*)", head, re.IGNORECASE)
    if m:
        log("PRAGMA " + m.group(1).decode("latin-1"))
    header, packet_size, packets = asf_parts(args.file)
    if args.decoy_stream:
        header = with_decoy_stream(header)
    conn.sendall(("HTTP/1.0 200 OK\r\nContent-Type: %s\r\nServer: Cougar/9.01.01.3814\r\n"
                  "Pragma: no-cache,client-id=4711,features=\"broadcast\"\r\n"
                  "Cache-Control: no-cache\r\n\r\n"
                  % ("application/x-mms-framed" if play else "application/vnd.ms.wms-hdr.asfv1")
                  ).encode())
    if args.split_head:
        # The header in three chunks, each in a packet of its own.
        third = len(header) // 3
        for part in (header[:third], header[third:2 * third], header[2 * third:]):
            conn.sendall(mmsh_chunk(b"H", part))
            time.sleep(0.02)
    else:
        conn.sendall(mmsh_chunk(b"H", header))
    if not play:
        return
    rate = len(packets) * packet_size / args.duration
    start = time.monotonic()
    sent = 0
    burst = int(rate * args.burst)
    for seq, packet in enumerate(packets):
        elapsed = time.monotonic() - start
        if args.end_after is not None and elapsed >= args.end_after:
            conn.sendall(b"$E" + struct.pack("<H", 8) + struct.pack("<II", 0, 0))
            return
        if args.change_after is not None and elapsed >= args.change_after:
            # The server's playlist moves on: '$C', the next entry's header, its packets.
            args.change_after = None
            conn.sendall(b"$C" + struct.pack("<H", 4) + struct.pack("<I", 0))
            conn.sendall(mmsh_chunk(b"H", header))
        if args.quiet_after is not None and elapsed >= args.quiet_after:
            while conn.recv(4096):
                pass
            return
        wait = (sent - burst) / rate - elapsed
        if wait > 0:
            time.sleep(wait)
        send_at, pad_at, pad_size, padding, pres = packet_fields(packet)
        packet = bytearray(packet)
        if args.stamp_presentation and pres is not None:
            # As VLC's own MMSH output stamps packets: sent at their presentation time.
            packet[send_at:send_at + 4] = struct.pack("<I", pres)
        if args.short_packets and pad_size and padding:
            packet = packet[:len(packet) - padding]  # the padding is left out
        conn.sendall(mmsh_chunk(b"D", bytes(packet), seq))
        sent += packet_size
    conn.sendall(b"$E" + struct.pack("<H", 8) + struct.pack("<II", 0, 0))


def handle(conn, args):
    try:
        head = read_head(conn)
        method, target = request_line(head)
        if method is None:
            log("NONHTTP %d" % len(head))
            return  # not HTTP: hang up at once so that a client falls back quickly
        log("REQ %s %s" % (method, target))
        if args.mode == "silent":
            while conn.recv(4096):
                pass
        elif args.mode == "garbage":
            rnd = random.Random(7)
            conn.sendall(bytes(rnd.getrandbits(8) for _ in range(65536)))
        elif args.mode == "page":
            body = (b"<!DOCTYPE html><html><head><title>page</title></head>"
                    b"<body><h1>not a stream</h1>" + b"<p>text</p>" * 200 + b"</body></html>")
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        elif args.mode == "file":
            # A file that can be read from any byte on ("Range: bytes=N-"), so that a
            # player may seek in it; sent as fast as the client reads.
            with open(args.file, "rb") as f:
                body = f.read()
            m = re.search(rb"\r\nrange:\s*bytes=(\d+)-\r\n", head, re.IGNORECASE)
            start = int(m.group(1)) if m else None
            if start is not None and start < len(body):
                status = "206 Partial Content\r\nContent-Range: bytes %d-%d/%d" % (
                    start, len(body) - 1, len(body))
                body = body[start:]
            else:
                status = "200 OK"
            conn.settimeout(None)
            conn.sendall(("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
                          "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n"
                          % (status, args.content_type, len(body))).encode() + body)
        elif args.mode == "stream":
            serve_stream(conn, head, args)
        elif args.mode == "mmsh":
            serve_mmsh(conn, head, args)
        elif args.mode == "redirect":
            # Every request sent on to --location (relative or absolute, as given).
            conn.sendall(("HTTP/1.0 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                          % args.location).encode())
        elif args.mode == "reset":
            # A stream that breaks off: a good start, then a TCP reset instead of a close.
            with open(args.file, "rb") as f:
                data = f.read(32768)
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + data)
            time.sleep(0.3)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif args.mode == "trickle":
            # A server that sends its answer one byte a second.
            with open(args.file, "rb") as f:
                data = b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + f.read(4096)
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(1.0)
        elif args.mode == "proxy":
            proxy(conn, head, args)
    except OSError:
        pass
    finally:
        with LOCK:
            OPEN.discard(conn)
        try:
            conn.close()
        except OSError:
            pass


def serve_dns(args):
    """A resolver that answers NXDOMAIN for names starting with "nx", 127.0.0.1 (A) and ::1
    (AAAA) for names starting with "ok", and never answers anything else (a DNS server that
    has gone quiet)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.host, args.port))
    log("LISTEN %d" % sock.getsockname()[1])
    while True:
        data, peer = sock.recvfrom(4096)
        if len(data) < 12:
            continue
        labels, i = [], 12
        while i < len(data) and data[i] != 0:
            n = data[i]
            labels.append(data[i + 1:i + 1 + n].decode("latin-1"))
            i += 1 + n
        name = ".".join(labels)
        log("DNS %s" % name)
        question = data[12:i + 5]
        if name.startswith("nx"):
            flags = 0x8183  # response, recursion desired+available, NXDOMAIN
            reply = data[:2] + flags.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x00\x00\x00"
            sock.sendto(reply + question, peer)
        elif name.startswith("ok") and len(data) >= i + 5:
            qtype = int.from_bytes(data[i + 1:i + 3], "big")
            rdata = {1: socket.inet_pton(socket.AF_INET, "127.0.0.1"),
                     28: socket.inet_pton(socket.AF_INET6, "::1")}.get(qtype)
            answers = b""
            if rdata is not None:
                # The name by a pointer to the question's, class IN, 60 s.
                answers = (b"\xc0\x0c" + qtype.to_bytes(2, "big") + b"\x00\x01" +
                           (60).to_bytes(4, "big") + len(rdata).to_bytes(2, "big") + rdata)
            flags = 0x8180  # response, recursion desired+available, no error
            counts = b"\x00\x01" + (1 if answers else 0).to_bytes(2, "big") + b"\x00\x00\x00\x00"
            sock.sendto(data[:2] + flags.to_bytes(2, "big") + counts + question + answers, peer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True,
                   choices=["stream", "silent", "garbage", "page", "file", "proxy", "dns",
                            "reset", "trickle", "redirect", "mmsh"])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--file")
    p.add_argument("--content-type", default="application/octet-stream")
    p.add_argument("--duration", type=float, default=60.0, help="play time of --file (s)")
    p.add_argument("--burst", type=float, default=1.0,
                   help="seconds of --file sent at once on connect (stream mode)")
    p.add_argument("--icy-title")
    p.add_argument("--icy-title-encoding", default="utf-8",
                   help="how --icy-title is sent (any Python codec: gb18030, big5, cp949...)")
    p.add_argument("--icy-title-hex", help="the title as raw bytes, in hex (overrides --icy-title)")
    p.add_argument("--next-title", help="the title after --next-after metadata blocks")
    p.add_argument("--next-title-encoding", default="utf-8")
    p.add_argument("--next-title-hex")
    p.add_argument("--next-after", type=int, default=4)
    p.add_argument("--metaint", type=int, default=8192, help="audio bytes between metadata blocks")
    p.add_argument("--title-every", type=int, default=1,
                   help="the title in every Nth metadata block, empty blocks in between")
    p.add_argument("--title-change-every", type=float,
                   help="a new title (the given one and a number) every this many seconds")
    p.add_argument("--split-head", action="store_true",
                   help="stream mode: the response head in several packets")
    p.add_argument("--split-meta", action="store_true",
                   help="stream mode: every metadata block cut in two packets")
    p.add_argument("--location", help="redirect mode: where every request is sent")
    p.add_argument("--tls-cert", help="serve TLS with this certificate (PEM) and --tls-key")
    p.add_argument("--tls-key")
    p.add_argument("--stall-after", type=float,
                   help="stream mode: after this many seconds, send nothing for --stall-for")
    p.add_argument("--stall-for", type=float, default=2.0)
    p.add_argument("--cut-every", type=float,
                   help="every this many seconds of listening, cut every connection and "
                        "refuse new ones for --refuse-for seconds")
    p.add_argument("--refuse-for", type=float, default=1.0)
    p.add_argument("--status", type=int, help="mmsh mode: answer every request with this")
    p.add_argument("--decoy-stream", action="store_true",
                   help="mmsh mode: a second audio stream of lower bitrate in the header")
    p.add_argument("--short-packets", action="store_true",
                   help="mmsh mode: data packets without their padding")
    p.add_argument("--stamp-presentation", action="store_true",
                   help="mmsh mode: packets' send times set to their presentation times")
    p.add_argument("--end-after", type=float, help="mmsh mode: '$E' after this many seconds")
    p.add_argument("--change-after", type=float,
                   help="mmsh mode: '$C' and a new header after this many seconds")
    p.add_argument("--quiet-after", type=float,
                   help="mmsh mode: nothing more after this many seconds, connection open")
    p.add_argument("--upstream-port", type=int)
    p.add_argument("--upstream-path", default="/")
    args = p.parse_args()
    assert args.host.startswith("127.") or args.host == "::1"

    def watch_stdin():
        while os.read(0, 1024):
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    if args.mode == "dns":
        serve_dns(args)
        return

    def listen(port):
        srv = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((args.host, port))
        srv.listen(64)
        return srv

    tls = None
    if args.tls_cert:
        import ssl
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)

    def handle_tls(conn):
        try:
            conn.settimeout(5)
            conn = tls.wrap_socket(conn, server_side=True)
            conn.settimeout(None)
        except OSError:
            log("TLSFAIL")
            conn.close()
            return
        handle(conn, args)

    def serve(conn):
        with LOCK:
            OPEN.add(conn)
        target = handle_tls if tls else (lambda c: handle(c, args))
        threading.Thread(target=target, args=(conn,), daemon=True).start()

    srv = listen(args.port)
    port = srv.getsockname()[1]
    log("LISTEN %d" % port)
    if args.cut_every is None:
        while True:
            serve(srv.accept()[0])
    while True:
        # A station that drops every listener on its own clock and is gone for a while:
        # connections are refused until it listens again on the same port.
        up_until = time.monotonic() + args.cut_every
        while True:
            left = up_until - time.monotonic()
            if left <= 0:
                break
            if select.select([srv], [], [], left)[0]:
                serve(srv.accept()[0])
        srv.close()
        with LOCK:
            for conn in OPEN:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        log("DOWN %d" % time.monotonic_ns())
        time.sleep(args.refuse_for)
        srv = listen(port)
        log("UP %d" % time.monotonic_ns())


if __name__ == "__main__":
    main()
