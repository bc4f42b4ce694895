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
    """A resolver that answers NXDOMAIN for names starting with "nx" and never answers
    anything else (a DNS server that has gone quiet)."""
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
        if name.startswith("nx"):
            question = data[12:i + 5]
            flags = 0x8183  # response, recursion desired+available, NXDOMAIN
            reply = data[:2] + flags.to_bytes(2, "big") + b"\x00\x01\x00\x00\x00\x00\x00\x00"
            sock.sendto(reply + question, peer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", required=True,
                   choices=["stream", "silent", "garbage", "page", "file", "proxy", "dns",
                            "reset", "trickle", "redirect"])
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
