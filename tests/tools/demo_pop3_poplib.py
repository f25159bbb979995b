#!/usr/bin/env python3
"""The demo POP3 server against Python's own POP3 client: every command,
every sample message byte for byte, deletions that last until the server
stops but never touch the sample folder, and 50 clients at once. Then, with
raw sockets, what a hostile client does: more clients than the server
takes, and clients that ask for a large message and never read it. And the
program itself: a command line it cannot use, and SIGTERM and SIGINT, which
stop it in order with exit code 0. Every wait is bounded.

usage: demo_pop3_poplib.py <pelicore-demo-pop3> <mail folder>"""

import hashlib
import os
import poplib
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

MAX_CLIENTS = 100  # TDemoPop3Server::MaxClients


def folder_digest(folder):
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            h.update(name.encode() + b"\0" + f.read())
    return h.hexdigest()


def expected_messages(folder):
    out = []
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".eml")):
        with open(os.path.join(folder, name), "rb") as f:
            data = re.sub(rb"(?<!\r)\n", b"\r\n", f.read())
        if not data.endswith(b"\r\n"):
            data += b"\r\n"
        # The unique id: the SHA-256 of the file's name, in hex.
        out.append((hashlib.sha256(name.encode()).hexdigest(), data))
    return out


def joined(lines):
    return b"".join(line + b"\r\n" for line in lines)


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def login(port):
    p = poplib.POP3("127.0.0.1", port, timeout=20)
    p.user("demo")
    p.pass_("demo")
    return p


def first_session(port, messages):
    p = poplib.POP3("127.0.0.1", port, timeout=20)
    check(p.getwelcome().startswith(b"+OK"), "greeting")
    p.user("demo")
    try:
        p.pass_("wrong")
        raise AssertionError("a wrong password was accepted")
    except poplib.error_proto:
        pass
    p.user("demo")
    p.pass_("demo")
    total = sum(len(m) for _, m in messages)
    check(p.stat() == (len(messages), total), "STAT %r" % (p.stat(),))
    _, listing, _ = p.list()
    check(listing == [b"%d %d" % (i + 1, len(m)) for i, (_, m) in enumerate(messages)], "LIST")
    _, uids, _ = p.uidl()
    check(uids == [b"%d %s" % (i + 1, u.encode()) for i, (u, _) in enumerate(messages)], "UIDL")
    # RFC 1939: 1 to 70 characters from 0x21 to 0x7E.
    check(all(re.fullmatch(rb"\d+ [\x21-\x7e]{1,70}", u) for u in uids), "UIDL characters %r" % uids)
    for i, (uid, data) in enumerate(messages, 1):
        check(p.list(i).split() == [b"+OK", b"%d" % i, b"%d" % len(data)], "LIST %d" % i)
        check(p.uidl(i).split() == [b"+OK", b"%d" % i, uid.encode()], "UIDL %d" % i)
        _, lines, _ = p.retr(i)
        check(joined(lines) == data, "RETR %d differs from %s" % (i, uid))
        _, top, _ = p.top(i, 0)
        header = data[: data.index(b"\r\n\r\n") + 4]
        check(joined(top) == header, "TOP %d 0" % i)
    check(p.noop().startswith(b"+OK"), "NOOP")
    for bad in ("RETR 0", "RETR 99", "DELE x", "FROB"):
        try:
            p._shortcmd(bad)
            raise AssertionError("%s was accepted" % bad)
        except poplib.error_proto:
            pass
    p.dele(1)
    check(p.stat()[0] == len(messages) - 1, "STAT after DELE")
    try:
        p.retr(1)
        raise AssertionError("a deleted message was retrieved")
    except poplib.error_proto:
        pass
    p.rset()
    check(p.stat() == (len(messages), total), "STAT after RSET")
    p.dele(2)
    p.quit()


def second_session(port, messages):
    p = login(port)
    left = [m for i, m in enumerate(messages) if i != 1]
    check(p.stat()[0] == len(left), "the deletion lasts after QUIT")
    _, uids, _ = p.uidl()
    check([u.split()[1] for u in uids] == [u.encode() for u, _ in left], "UIDL after the deletion")
    p.quit()
    return left


def many_at_once(port, messages, clients=50):
    failures = []
    start = threading.Barrier(clients)

    def fetch_all():
        try:
            start.wait(timeout=30)
            p = login(port)
            count, _ = p.stat()
            check(count == len(messages), "STAT")
            for i, (uid, data) in enumerate(messages, 1):
                _, lines, _ = p.retr(i)
                check(joined(lines) == data, "RETR %d (%s)" % (i, uid))
            p.quit()
        except Exception as e:  # noqa: BLE001 - every failure is reported
            failures.append(repr(e))

    threads = [threading.Thread(target=fetch_all) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    check(not failures, "%d of %d clients failed: %s" % (len(failures), clients, failures[:3]))


def start(program, folder, *options):
    server = subprocess.Popen([program, "--port", "0", "--folder", folder, *options], stdout=subprocess.PIPE)
    first = server.stdout.readline().decode()
    found = re.search(r"127\.0\.0\.1:(\d+)", first)
    if not found:
        server.kill()
        raise AssertionError("the server did not start: %r" % first)
    return server, int(found.group(1))


def stop(server, signum):
    server.send_signal(signum)
    try:
        code = server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        raise AssertionError("signal %d did not stop the server" % signum)
    check(code == 0, "exit code %d after signal %d" % (code, signum))


def wait_for(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("still not so after %d s: %s" % (seconds, what))
        time.sleep(0.05)


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (key, pid))


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def raw_client(port, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(20)
    if receive_buffer:
        # Set before the connect, it keeps the client's window small.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect(("127.0.0.1", port))
    return s, s.makefile("rb")


def refused_command_lines(program, folder):
    for bad in (["--port", "abc"], ["--port", "70000"], ["--idle-timeout", "x"]):
        r = subprocess.run([program, "--folder", folder, *bad], capture_output=True, timeout=30)
        check(r.returncode == 2, "%s: exit code %d" % (bad, r.returncode))
        check(r.stdout == b"", "%s: it listened: %r" % (bad, r.stdout))
        check(r.stderr.startswith(b"pelicore-demo-pop3: %s takes a whole number" % bad[0].encode()),
              "%s: %r" % (bad, r.stderr))


def too_many_clients(port):
    """Holds MAX_CLIENTS sessions; the next client is turned away, and one
    more is taken once a held one has gone. Returns the held sessions."""
    held = []
    for _ in range(MAX_CLIENTS):
        s, f = raw_client(port)
        held.append((s, f))
        check(f.readline().startswith(b"+OK"), "greeting %d" % len(held))
    s, f = raw_client(port)
    check(f.readline() == b"-ERR too many clients, try again later\r\n", "the client beyond the limit")
    check(f.readline() == b"", "the client beyond the limit is closed")
    s.close()
    gone, _ = held.pop()
    gone.sendall(b"QUIT\r\n")
    gone.close()

    def one_more():
        s, f = raw_client(port)
        if f.readline().startswith(b"+OK"):
            held.append((s, f))
            return True
        s.close()
        return False

    wait_for(one_more, "a client is taken again once one has gone")
    return held


def stalled_readers(program, folder, clients=3):
    """Clients that pipeline two RETR of a 20 MiB message and read nothing:
    no copy of the message per reply, and each is dropped after the idle
    time, its thread and descriptors freed."""
    line = b"x" * 98 + b"\r\n"
    body = line * (20 * 1024 * 1024 // len(line))
    with open(os.path.join(folder, "large.eml"), "wb") as f:
        f.write(b"Subject: large\r\n\r\n" + body)
    server, port = start(program, folder, "--idle-timeout", "1")
    try:
        pid = server.pid
        fds = descriptors(pid)
        # A session first, and its end: a sanitizer's runtime starts a thread
        # of its own with the first connection's thread, which is no client's.
        p = login(port)
        p.quit()
        wait_for(lambda: descriptors(pid) == fds, "the first session's descriptors are freed")
        threads, rss = proc_status(pid, "Threads"), proc_status(pid, "VmRSS")
        stalled = []
        for _ in range(clients):
            s, _ = raw_client(port, receive_buffer=4096)
            s.sendall(b"USER demo\r\nPASS demo\r\nRETR 1\r\nRETR 1\r\n")
            stalled.append(s)
        # Once a reply has begun, its message would have been copied.
        for s in stalled:
            check(select.select([s], [], [], 20)[0], "no reply began")
        grown_kib = proc_status(pid, "VmRSS") - rss
        # Under the thread checker every thread brings shadow memory of its
        # own, so the figure says nothing about copies of the message there.
        if not os.environ.get("PELICORE_THREAD_CHECKER"):
            check(grown_kib < len(body) // 1024 // 2,
                  "%d clients on a %d MiB message: +%d KiB" % (clients, len(body) >> 20, grown_kib))
        wait_for(lambda: proc_status(pid, "Threads") <= threads and descriptors(pid) == fds,
                 "the stalled clients' threads and descriptors are freed")
        for s in stalled:
            got = 0
            try:
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    got += len(chunk)
            except ConnectionResetError:
                pass
            check(got < len(body), "a dropped reply arrived whole")
            s.close()
    finally:
        stop(server, signal.SIGTERM)


def main():
    program, folder = sys.argv[1], sys.argv[2]
    before = folder_digest(folder)
    messages = expected_messages(folder)
    refused_command_lines(program, folder)

    server, port = start(program, folder)
    try:
        first_session(port, messages)
        left = second_session(port, messages)
        many_at_once(port, left)
    finally:
        stop(server, signal.SIGTERM)
    check(folder_digest(folder) == before, "the sample folder was changed")

    # SIGINT while every session the server takes is open ends them all.
    server, port = start(program, folder)
    try:
        held = too_many_clients(port)
    finally:
        stop(server, signal.SIGINT)
    for s, f in held:
        check(f.readline() == b"", "a session outlived the server")
        s.close()

    with tempfile.TemporaryDirectory() as large:
        stalled_readers(program, large)
    print("demo server: every command, %d messages byte for byte, 50 clients at once, "
          "%d at most, stalled readers dropped, SIGTERM and SIGINT" % (len(messages), MAX_CLIENTS))


if __name__ == "__main__":
    main()
