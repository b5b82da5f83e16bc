"""Pictures of the display from the control socket and the web view: PNG stills at a scale, and GIF
recordings whose frames are what the display showed, each for as long as it showed it. Files are
read back with our own decoders (picture_files.py)."""

import os
import shutil
import tempfile
import time
import unittest
import urllib.request

from korvex_sim import DEFAULT_TIMEOUT, ScreenWatch, Sim
from picture_files import as_text, read_gif, read_pbm, read_png

HOME_ANIMATION = r"Select 'L0_NoDb_128x51' animation"
# The animation above shows a new frame twice a second.
FRAME_CS = 50


class ControlSocketPicturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim()
        cls.sim.wait_console(HOME_ANIMATION)
        cls.out = tempfile.mkdtemp(prefix="korvex-e2e-pictures-")

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_png_at_a_scale_and_pbm_show_the_display(self):
        for scale in (None, 1, 3, 16):
            with self.subTest(scale=scale):
                path = os.path.join(self.out, f"still{scale}.png")
                with ScreenWatch(self.sim) as watch:
                    self.assertEqual(self.sim.control(f"screen png {path}" + (f" {scale}" if scale else "")), "ok")
                width, height, rows = read_png(path)
                self.assertEqual((width, height), (128 * (scale or 1), 64 * (scale or 1)))
                self.assertIn(as_text(rows, scale or 1), watch.seen)
        path = os.path.join(self.out, "still.pbm")
        with ScreenWatch(self.sim) as watch:
            self.assertEqual(self.sim.control(f"screen pbm {path}"), "ok")
        self.assertIn(read_pbm(path), watch.seen)

    def test_wrong_paths_and_scales_are_refused(self):
        for line, reason in [("screen png still.png", "absolute"), ("screen pbm still.pbm", "absolute"),
                             ("screen record start rec.gif", "absolute"), (f"screen png {self.out}/a.png 0", "scale"),
                             (f"screen png {self.out}/a.png 17", "scale"), (f"screen png {self.out}/a.png x", "scale"),
                             (f"screen png {self.out}/no/such/folder.png", "cannot write"),
                             ("screen record stop", "no recording")]:
            with self.subTest(line=line):
                reply = self.sim.control(line)
                self.assertTrue(reply.startswith("err "), reply)
                self.assertIn(reason, reply)
        self.assertFalse(os.path.exists(os.path.join(self.sim.data_dir, "still.png")))
        self.assertFalse(os.path.exists(os.path.join(self.out, "a.png")))

    def test_a_recording_of_the_home_animation_has_its_frames_and_their_times(self):
        path = os.path.join(self.out, "home.gif")
        with ScreenWatch(self.sim) as watch:
            self.assertEqual(self.sim.control(f"screen record start {path} 2"), "ok")
            self.assertTrue(self.sim.control(f"screen record start {path}2 2").startswith("err "), "one at a time")
            time.sleep(2.7)
            reply = self.sim.control("screen record stop")
        seen = watch.seen
        self.assertRegex(reply, r"^ok frames=\d+ ms=\d+ ")
        frames_said = int(reply.split()[1].split("=")[1])
        ms_said = int(reply.split()[2].split("=")[1])

        gif = read_gif(path)
        self.assertEqual((gif["width"], gif["height"]), (256, 128))
        self.assertEqual(gif["loops"], 0, "plays in a loop")
        frames = gif["frames"]
        self.assertEqual(len(frames), frames_said)
        # About five animation frames in 2.7 s, each one a picture the display showed.
        self.assertGreaterEqual(len(frames), 5)
        for frame in frames:
            self.assertIn(as_text(frame["rows"], 2), seen)
        # Each frame lasts as long as the display showed it: all together the recording's time, and the
        # animation below the status bar (which changes on its own, splitting a frame in two) moves
        # on every half second.
        self.assertTrue(all(frame["delay"] >= 1 for frame in frames))
        self.assertAlmostEqual(sum(frame["delay"] for frame in frames), ms_said / 10, delta=3)
        moves, start = [], 0
        for before, after in zip(frames, frames[1:]):
            start += before["delay"]
            if as_text(before["rows"], 2)[13:] != as_text(after["rows"], 2)[13:]:
                moves.append(start)
        self.assertGreaterEqual(len(moves), 4)
        for earlier, later in zip(moves, moves[1:]):
            self.assertAlmostEqual(later - earlier, FRAME_CS, delta=4)


@unittest.skipIf(os.environ.get("KORVEX_NO_WEB"), "no web view")
class WebViewRecordingTest(unittest.TestCase):
    def post(self, port, path, body):
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body.encode(), method="POST")
        try:
            with urllib.request.urlopen(request, timeout=DEFAULT_TIMEOUT) as reply:
                return reply.status, reply.headers.get("Content-Type"), reply.read()
        except urllib.error.HTTPError as refused:
            return refused.code, refused.headers.get("Content-Type"), refused.read()

    def test_the_pages_record_button_gets_a_gif_of_the_screen(self):
        with Sim(web=True) as sim:
            sim.wait_console(HOME_ANIMATION)
            port = sim.web_port
            self.assertEqual(self.post(port, "/record", "stop")[0], 409)
            self.assertEqual(self.post(port, "/record", "start")[0], 204)
            self.assertEqual(self.post(port, "/record", "start")[0], 409)
            time.sleep(1.2)
            status, kind, body = self.post(port, "/record", "stop")
            self.assertEqual((status, kind), (200, "image/gif"))
            path = os.path.join(sim.data_dir, "page.gif")
            with open(path, "wb") as out:
                out.write(body)
            gif = read_gif(path)
            self.assertEqual((gif["width"], gif["height"]), (512, 256))
            self.assertGreaterEqual(len(gif["frames"]), 2)
            self.assertEqual(self.post(port, "/record", "pause")[0], 400)


if __name__ == "__main__":
    unittest.main()
