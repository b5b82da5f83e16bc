"""The web view seen through a real browser: headless Chromium, driven over its DevTools protocol,
opens the page, checks that it shows what the display shows, and presses keys through the page."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

from korvex_sim import DEFAULT_TIMEOUT, Sim

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CHROMIUM = shutil.which("chromium")


class WebSocket:
    """A client end of a websocket (RFC 6455), enough for the DevTools protocol: text frames,
    fragmented messages, ping and close."""

    def __init__(self, url, timeout=2 * DEFAULT_TIMEOUT):
        assert url.startswith("ws://"), url
        host_port, _, path = url[len("ws://"):].partition("/")
        host, _, port = host_port.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("websocket handshake cut off")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(f"websocket refused: {head.decode(errors='replace')}")

    def _exact(self, size):
        data = b""
        while len(data) < size:
            chunk = self.sock.recv(size - len(data))
            if not chunk:
                raise ConnectionError("websocket closed")
            data += chunk
        return data

    def _send_frame(self, opcode, payload):
        mask = os.urandom(4)
        header = bytes([0x80 | opcode])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._exact(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if second & 0x80 else None
            payload = self._exact(size)
            if mask:
                payload = bytes(byte ^ mask[i % 4] for i, byte in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("websocket closed by the browser")
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x0, 0x1, 0x2):
                message += payload
                if first & 0x80:
                    return message.decode()

    def close(self):
        self.sock.close()


class Browser:
    """Headless Chromium with a fresh profile, and the DevTools connection to its one page."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="korvex-chromium-")
        command = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", f"--user-data-dir={self.profile}",
                   "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        self.drain = None
        self.page = None
        self.next_id = 0
        try:
            self.page = WebSocket(self._page_url())
        except BaseException:
            self.close()
            raise

    def _page_url(self):
        # The browser names the port it chose on the first line of its stderr that mentions DevTools.
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while time.monotonic() < deadline:
            line = self.proc.stderr.readline().decode(errors="replace")
            if not line and self.proc.poll() is not None:
                break
            if line.startswith("DevTools listening on ws://"):
                port = line.split("ws://", 1)[1].split("/", 1)[0].rsplit(":", 1)[1]
                break
        else:
            raise AssertionError("chromium did not open its DevTools port")
        # The rest of its stderr is drained so that the browser never blocks on it.
        self.drain = threading.Thread(target=self.proc.stderr.read, daemon=True)
        self.drain.start()
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=DEFAULT_TIMEOUT) as reply:
            targets = json.load(reply)
        return next(target["webSocketDebuggerUrl"] for target in targets if target["type"] == "page")

    def call(self, method, **params):
        self.next_id += 1
        self.page.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.page.receive())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise AssertionError(f"{method}: {message['error']}")
                return message["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"page script failed: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.enable")
        self.call("Page.navigate", url=url)
        self.evaluate("new Promise((done) => document.readyState === 'complete' ? done() :"
                      " window.addEventListener('load', () => done()))")

    def key(self, kind, key, code, key_code):
        """kind: "keyDown" or "keyUp"."""
        self.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                  windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)

    def mouse(self, kind, selector):
        """kind: "mousePressed" or "mouseReleased", at the middle of the element."""
        box = self.evaluate(f"(() => {{ const r = document.querySelector('{selector}').getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        self.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)

    def close(self):
        if self.page:
            self.page.close()
        self.proc.kill()
        self.proc.wait()
        if self.drain:
            self.drain.join(5)
        self.proc.stderr.close()
        shutil.rmtree(self.profile, ignore_errors=True)


# The page's panel as rows of '#' (dark) and '.' (lit), as the control command `screen text` gives them.
CANVAS_ROWS = """(() => {
  const canvas = document.getElementById("display");
  const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
  const rows = [];
  for (let y = 0; y < canvas.height; y++) {
    let row = "";
    for (let x = 0; x < canvas.width; x++) {
      const i = (y * canvas.width + x) * 4;
      row += data[i] + data[i + 1] + data[i + 2] < 3 * 128 ? "#" : ".";
    }
    rows.push(row);
  }
  return rows;
})()"""


def wait_canvas(browser, condition, timeout=DEFAULT_TIMEOUT):
    """Waits in the page until condition(rows) (a JS expression over `rows`) holds; returns
    [held, rows]."""
    return browser.evaluate(f"""new Promise((done) => {{
      const deadline = performance.now() + {timeout * 1000};
      const look = () => {{
        const rows = {CANVAS_ROWS};
        if ({condition}) done([true, rows]);
        else if (performance.now() > deadline) done([false, rows]);
        else setTimeout(look, 20);
      }};
      look();
    }})""")


def as_js(rows):
    """The rows as the page's JSON.stringify writes them."""
    return json.dumps(json.dumps(rows, separators=(",", ":")))


@unittest.skipUnless(CHROMIUM, "chromium is not installed")
class WebViewTest(unittest.TestCase):
    def _recovery_in_browser(self):
        """A simulator on its recovery screen (Up held from power-on, then released) and a browser
        showing its page."""
        sim = Sim(hold=["up"], web=True)
        self.addCleanup(sim.close)
        sim.wait_screen(lambda rows: "#" in "".join(rows))
        # The recovery picture is drawn in steps (the icon, then the bar's frame): take it once two
        # looks in a row agree.
        previous = []

        def settled(rows):
            same = rows == previous
            previous[:] = rows
            return same

        recovery = sim.wait_screen(settled)
        try:
            socket.create_connection(("127.0.0.1", sim.web_port), timeout=DEFAULT_TIMEOUT).close()
        except ConnectionRefusedError:
            self.skipTest("this korvex-sim starts no web view")
        sim.control("key up up")
        browser = Browser()
        self.addCleanup(browser.close)
        browser.open(f"http://127.0.0.1:{sim.web_port}/")
        held, shown = wait_canvas(browser, f"JSON.stringify(rows) === {as_js(recovery)}")
        self.assertTrue(held, "the page does not show what the display shows:\n" + "\n".join(shown))
        return sim, browser, recovery

    def _leaves_recovery(self, sim, browser, recovery, press, release):
        """Down, held through the page until the device acts on it, leaves recovery with a reset; the
        page, reconnected, shows the display change."""
        mark = sim.mark()
        press()
        sim.wait_console(BOOTED, since=mark)
        release()
        # The release reaches the restarted device too: the Down line (PC6, low while pressed) is high.
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while sim.control("pin PC6") != "ok 1":
            self.assertLess(time.monotonic(), deadline, "Down is still held after the page released it")
            time.sleep(0.02)
        held, shown = wait_canvas(browser, f"JSON.stringify(rows) !== {as_js(recovery)}")
        self.assertTrue(held, "the page still shows the recovery screen")
        self.assertEqual(len(shown), 64)

    def test_page_shows_the_display_and_takes_keys_from_the_keyboard(self):
        sim, browser, recovery = self._recovery_in_browser()
        # Scaled up by a whole number, without smoothing: each pixel stays a sharp square.
        width, rendering = browser.evaluate("(() => { const canvas = document.getElementById('display');"
                                            " return [canvas.getBoundingClientRect().width,"
                                            " getComputedStyle(canvas).imageRendering]; })()")
        self.assertEqual(width % 128, 0)
        self.assertGreaterEqual(width, 256)
        self.assertEqual(rendering, "pixelated")
        arrow = ("ArrowDown", "ArrowDown", 40)
        self._leaves_recovery(sim, browser, recovery, lambda: browser.key("keyDown", *arrow),
                              lambda: browser.key("keyUp", *arrow))

    def test_on_screen_button_presses_its_key(self):
        sim, browser, recovery = self._recovery_in_browser()
        button = 'button[data-key="down"]'
        self._leaves_recovery(sim, browser, recovery, lambda: browser.mouse("mousePressed", button),
                              lambda: browser.mouse("mouseReleased", button))


if __name__ == "__main__":
    unittest.main()
