#!/usr/bin/env python3
"""Runs the rehearsal's page in headless Chromium in real time and takes its screenshot: starts
Chromium with a DevTools port, opens the page, waits until the page reports that it is done
(its status line), saves a screenshot, and closes Chromium. The page itself posts its answers to
the web server; this only drives the browser.

    browser.py URL SCREENSHOT PROFILE_DIR LOG
"""
import base64
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

import ws_client

LIMIT_S = 45
CHROMIUM_FLAGS = [
    "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--window-size=1000,420", "--remote-debugging-port=0",
]


class DevTools:
    def __init__(self, port, path):
        self.sock = ws_client.connect(port, path)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        message = json.dumps({"id": self.next_id, "method": method, "params": params})
        self.sock.sendall(ws_client.frame(1, message.encode("utf-8")))
        while True:
            _, data = ws_client.read_message(self.sock)
            reply = json.loads(data)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})


def wait_for(test, limit_s, what):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


def main():
    url, screenshot, profile, log_path = sys.argv[1:5]
    with open(log_path, "w") as log:
        browser = subprocess.Popen(["chromium", "--user-data-dir=" + profile] + CHROMIUM_FLAGS
                                   + ["about:blank"], stdout=log, stderr=log,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        active = os.path.join(profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(active) and open(active).read().count("\n") >= 1,
                 LIMIT_S, "Chromium's DevTools port")
        port = int(open(active).read().split("\n")[0])
        targets = wait_for(lambda: [t for t in json.load(urllib.request.urlopen(
            "http://127.0.0.1:%d/json/list" % port, timeout=5)) if t.get("type") == "page"],
            LIMIT_S, "a page target")
        page = DevTools(port, "/" + targets[0]["webSocketDebuggerUrl"].split("/", 3)[3])
        page.call("Page.enable")
        # The whole page in the screenshot, whatever size the headless window has.
        page.call("Emulation.setDeviceMetricsOverride", width=1000, height=460,
                  deviceScaleFactor=1, mobile=False)
        page.call("Page.navigate", url=url)

        def status():
            result = page.call("Runtime.evaluate", expression=(
                "(function(){var s=document.getElementById('status');"
                "return s && s.className ? s.className + ': ' + s.textContent : '';})()"))
            return result.get("result", {}).get("value", "")
        final = wait_for(status, LIMIT_S, "the page to finish")
        shot = page.call("Page.captureScreenshot", format="png")
        with open(screenshot, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        print("page status: " + final)
        try:
            page.call("Browser.close")
        except (OSError, ConnectionError, ws_client.Closed, RuntimeError):
            pass
        return 0
    except (OSError, ValueError, RuntimeError, ConnectionError, ws_client.Closed) as error:
        print("browser run failed: %s" % error)
        return 1
    finally:
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)  # Chromium and its helper processes
            browser.wait(10)


if __name__ == "__main__":
    sys.exit(main())
