#!/usr/bin/env python3
"""Drives a real headless chromium over its DevTools pipe against the day page: the page
loads and shows the figures, rows that a command sends (loadgen) appear on it without a
reload within the bound, a screenshot is kept, and the CSV of a day is downloaded through
the page's own link. Every wait is bounded; the browser is ended by its own id.

usage: page_browser.py URL CHROMIUM PROFILE SCREENSHOT CSV_OUT EXPECT_ROWS LAST_TEXT -- COMMAND...
Exit status: 0 passed, 1 failed (the reason on standard error).
"""
import base64
import json
import os
import subprocess
import sys
import time

APPEAR_BOUND_S = 2.0  # rows sent must show within this
LOAD_GUARD_S = 30.0   # a fault only waits this long


class Browser:
    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        arguments = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--no-default-browser-check",
                     "--user-data-dir=" + profile, "--remote-debugging-pipe",
                     "--window-size=1100,1000", "about:blank"]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(arguments, preexec_fn=wire, pass_fds=(3, 4),
                                        stdout=subprocess.DEVNULL,
                                        stderr=open(profile + ".log", "w"))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.pending = b""
        self.next_id = 0
        self.session = None

    def call(self, method, params=None, session=True, guard=LOAD_GUARD_S):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        end = time.monotonic() + guard
        while time.monotonic() < end:
            while b"\0" in self.pending:
                raw, self.pending = self.pending.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                    return answer.get("result", {})
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser ended")
            self.pending += chunk
        raise RuntimeError(method + ": no answer")

    def evaluate(self, expression, promise=False):
        result = self.call("Runtime.evaluate", {"expression": expression,
                                                "returnByValue": True,
                                                "awaitPromise": promise})
        if "exceptionDetails" in result:
            raise RuntimeError(expression + ": " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url):
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        self.call("Page.enable")
        self.call("Page.navigate", {"url": url})

    def close(self):
        try:
            self.call("Browser.close", session=False, guard=5)
        except Exception:  # noqa: BLE001 - ending it by its id below
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def wait_for(browser, expression, guard):
    end = time.monotonic() + guard
    while time.monotonic() < end:
        if browser.evaluate(expression):
            return True
        time.sleep(0.05)
    return False


def main():
    url, chromium, profile, screenshot, csv_out, expect_rows, last_text = sys.argv[1:8]
    command = sys.argv[sys.argv.index("--") + 1:]
    browser = Browser(chromium, profile)
    try:
        browser.open(url)
        if not wait_for(browser, "document.body && Number(document.body.dataset.polls) >= 1",
                        LOAD_GUARD_S):
            raise RuntimeError("the page did not load its live state")
        if browser.evaluate("document.location.href") != url:
            raise RuntimeError("the browser shows " + browser.evaluate("document.location.href"))
        figures = browser.evaluate(
            "[document.getElementById('status').textContent,"
            " document.getElementById('listening').textContent,"
            " document.getElementById('rows-today').textContent,"
            " document.getElementById('terminals').textContent]")
        if figures[1] != "listening" or figures[2] != "0" or "rows today" not in figures[0]:
            raise RuntimeError("the figures before any row: " + json.dumps(figures))
        # A mark in the page's global state, which a load of the page again would drop.
        browser.evaluate("window.tarvexKept = 'this document'")

        sent = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        if sent.returncode != 0:
            raise RuntimeError("the rows could not be sent: " + sent.stdout.decode())
        answered = time.monotonic()
        shown = ("document.getElementById('rows-today').textContent === %s &&"
                 " document.getElementById('row-body').textContent.includes(%s)"
                 % (json.dumps(expect_rows), json.dumps(last_text)))
        if not wait_for(browser, shown, APPEAR_BOUND_S):
            raise RuntimeError("the rows did not appear within %.1f s: %s" % (
                APPEAR_BOUND_S, json.dumps(browser.evaluate(
                    "document.getElementById('rows-today').textContent"))))
        print("rows shown %.2f s after the last answer" % (time.monotonic() - answered))
        if browser.evaluate("window.tarvexKept") != "this document":
            raise RuntimeError("the page was loaded again")
        if not wait_for(browser, "document.querySelector('a.day-csv') !== null", LOAD_GUARD_S):
            raise RuntimeError("the list of days has no link")

        shot = browser.call("Page.captureScreenshot", {"format": "png"})
        with open(screenshot, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

        csv = browser.evaluate(
            "fetch(document.querySelector('a.day-csv').href).then(r => r.arrayBuffer())"
            ".then(b => { let s = ''; for (const c of new Uint8Array(b))"
            " s += String.fromCharCode(c); return btoa(s); })", promise=True)
        with open(csv_out, "wb") as out:
            out.write(base64.b64decode(csv))
    except Exception as failure:  # noqa: BLE001 - one line for the script
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        browser.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
