#!/usr/bin/env python3
"""Readers of the day page's live feed for the throughput bench: N clients, each asking
for /live.json as the page's own script does (every POLL_MS, a new connection each time),
until SIGTERM; then one line "page_clients: clients=N answers=A failures=F".

usage: page_clients.py PORT CLIENTS POLL_MS
"""
import http.client
import signal
import sys
import threading

port, clients, poll_ms = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
counts = {"answers": 0, "failures": 0}
lock = threading.Lock()


def read_feed():
    while not stop.is_set():
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("GET", "/live.json")
            answer = connection.getresponse()
            answer.read()
            good = answer.status == 200
            connection.close()
        except OSError:
            good = False
        with lock:
            counts["answers" if good else "failures"] += 1
        stop.wait(poll_ms / 1000.0)


threads = [threading.Thread(target=read_feed, daemon=True) for _ in range(clients)]
for thread in threads:
    thread.start()
stop.wait()
for thread in threads:
    thread.join(timeout=6)
print("page_clients: clients=%d answers=%d failures=%d" % (clients, counts["answers"],
                                                          counts["failures"]))
