// The web view's page. It takes the board's state from the event stream at /events, draws the panel
// pixel for pixel at a whole-number scale, and posts key changes to /key ("down ok", "up back") one
// after another, so a release never overtakes its press.
#include "web_page.h"

namespace sim {

namespace {

// Holds the whole browser client as one raw string and hands it out unchanged. In its script, each
// stream message goes through show(), which repaints canvas, LED, shake and tone; the last speaker
// value is kept even before audio exists, so allowSound() can apply it at the first click or key
// press. Input runs through press() and release(), which share the holders map from source to key:
// with Enter and the OK button both down, "down ok" is posted once, and "up ok" only after the
// second lets go. Pixel 10 is read from byte 1 with mask 0x20, matching pack_pixels().
constexpr std::string_view kPage = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Korvex</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; flex-direction: column; align-items: center;
         justify-content: center; gap: 16px; background: #1d2026; color: #c9ccd2;
         font: 14px system-ui, sans-serif; user-select: none; }
  #device { display: flex; align-items: center; gap: 28px; padding: 26px 30px; border-radius: 30px;
            background: #eceae4; box-shadow: 0 10px 30px #0008; }
  #device.shake { animation: shake 70ms linear infinite; }
  @keyframes shake { 0% { transform: translate(0, 0); } 25% { transform: translate(2px, -1px); }
                     50% { transform: translate(-1px, 2px); } 75% { transform: translate(-2px, -1px); } }
  #panel { padding: 10px; border-radius: 8px; background: #2b2e33; }
  #display { display: block; image-rendering: pixelated; }
  #side { display: flex; flex-direction: column; align-items: center; gap: 18px; }
  #led { width: 14px; height: 14px; border-radius: 50%; border: 2px solid #9a9890; background: #000; }
  #pad { display: grid; grid-template-columns: repeat(3, 46px); grid-template-rows: repeat(3, 46px); gap: 4px; }
  button { border: none; border-radius: 50%; background: #f8a13b; color: #402a10; font-size: 18px;
           cursor: pointer; touch-action: none; }
  button.held { filter: brightness(0.75); }
  button[data-key="ok"] { background: #f6f4ef; box-shadow: inset 0 0 0 2px #c9c6bd; }
  button[data-key="back"] { width: 46px; height: 46px; background: #d9d6cd; }
  #notes { display: flex; gap: 18px; align-items: center; }
  #record { border-radius: 6px; padding: 4px 10px; font-size: 14px; background: #d9d6cd; }
  #record.on { background: #f07167; }
  #status.lost { color: #f07167; }
</style>
</head>
<body>
<div id="device">
  <div id="panel"><canvas id="display" width="128" height="64"></canvas></div>
  <div id="side">
    <div id="led" title="LED"></div>
    <div id="pad">
      <span></span><button data-key="up" title="Up (arrow key)">&#9650;</button><span></span>
      <button data-key="left" title="Left (arrow key)">&#9664;</button>
      <button data-key="ok" title="OK (Enter)"></button>
      <button data-key="right" title="Right (arrow key)">&#9654;</button>
      <span></span><button data-key="down" title="Down (arrow key)">&#9660;</button><span></span>
    </div>
    <button data-key="back" title="Back (Backspace or Esc)">&#8630;</button>
  </div>
</div>
<div id="notes">
  <span id="status">connecting</span>
  <span id="sound">click the page to hear the speaker</span>
  <button id="record" title="Record the screen as an animated GIF">&#9679; record</button>
</div>
<script>
"use strict";
const canvas = document.getElementById("display");
const context = canvas.getContext("2d");
const device = document.getElementById("device");
const led = document.getElementById("led");
const statusText = document.getElementById("status");
const soundNote = document.getElementById("sound");
const DARK = [20, 22, 24];
// A lit pixel of the panel with its backlight off, seen by the light in the room.
const UNLIT = [84, 92, 82];
let picture = context.createImageData(canvas.width, canvas.height);

function fitDisplay() {
  const room = Math.min(window.innerWidth - 300, (window.innerHeight - 120) * 2);
  const scale = Math.max(1, Math.min(8, Math.floor(room / canvas.width)));
  canvas.style.width = canvas.width * scale + "px";
  canvas.style.height = canvas.height * scale + "px";
}

function drawPanel(state) {
  if (canvas.width !== state.width || canvas.height !== state.height) {
    canvas.width = state.width;
    canvas.height = state.height;
    picture = context.createImageData(state.width, state.height);
    fitDisplay();
  }
  const bits = atob(state.pixels);
  const data = picture.data;
  const level = state.brightness / 255;
  const lit = state.backlight.map((full, i) => Math.round(UNLIT[i] + (full - UNLIT[i]) * level));
  for (let i = 0; i < state.width * state.height; i++) {
    const dark = bits.charCodeAt(i >> 3) & (0x80 >> (i & 7));
    const colour = dark ? DARK : lit;
    data[i * 4] = colour[0];
    data[i * 4 + 1] = colour[1];
    data[i * 4 + 2] = colour[2];
    data[i * 4 + 3] = 255;
  }
  context.putImageData(picture, 0, 0);
}

function showLed(colour) {
  const css = "rgb(" + colour.join(",") + ")";
  const lit = colour.some((level) => level > 0);
  led.style.background = css;
  led.style.boxShadow = lit ? "0 0 12px 3px " + css : "none";
}

let audio = null;
let tone = null;
let gain = null;
let speaker = null;

function applySound() {
  if (!audio) return;
  const now = audio.currentTime;
  if (speaker) tone.frequency.setValueAtTime(speaker.frequency, now);
  gain.gain.setValueAtTime(speaker ? speaker.volume * 0.3 : 0, now);
}

// Browsers let a page make sound only after the person has interacted with it.
function allowSound() {
  if (audio) return;
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  audio = new Context();
  tone = audio.createOscillator();
  tone.type = "square";
  gain = audio.createGain();
  gain.gain.value = 0;
  tone.connect(gain).connect(audio.destination);
  tone.start();
  soundNote.hidden = true;
  applySound();
}

function show(state) {
  drawPanel(state);
  showLed(state.led);
  device.classList.toggle("shake", state.vibro);
  speaker = state.speaker;
  applySound();
}

function connect() {
  const events = new EventSource("/events");
  events.onopen = () => { statusText.textContent = "connected"; statusText.className = ""; };
  events.onerror = () => { statusText.textContent = "connection lost, retrying"; statusText.className = "lost"; };
  events.onmessage = (message) => show(JSON.parse(message.data));
}

// Key changes go out strictly in order. A key is down while any source (a keyboard key, a button)
// holds it.
let sending = Promise.resolve();
const holders = new Map();

// A request that cannot reach the board (it is restarting after a reset) is tried again for a while,
// so that a release is not lost and the key left held.
async function deliver(body) {
  for (let attempt = 0; attempt < 40; attempt++) {
    try {
      await fetch("/key", { method: "POST", body: body });
      return;
    } catch (error) {
      await new Promise((done) => setTimeout(done, 250));
    }
  }
}

function post(action, key) {
  sending = sending.then(() => deliver(action + " " + key));
}

function heldBy(key) {
  for (const held of holders.values()) if (held === key) return true;
  return false;
}

function markButtons(key) {
  for (const button of document.querySelectorAll('button[data-key="' + key + '"]')) {
    button.classList.toggle("held", heldBy(key));
  }
}

function press(source, key) {
  if (holders.has(source)) return;
  const wasHeld = heldBy(key);
  holders.set(source, key);
  if (!wasHeld) post("down", key);
  markButtons(key);
}

function release(source) {
  const key = holders.get(source);
  if (key === undefined) return;
  holders.delete(source);
  if (!heldBy(key)) post("up", key);
  markButtons(key);
}

function releaseAll() {
  for (const source of [...holders.keys()]) release(source);
}

const KEYBOARD = { ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right",
                   Enter: "ok", Backspace: "back", Escape: "back" };

window.addEventListener("keydown", (event) => {
  allowSound();
  const key = KEYBOARD[event.key];
  if (!key || event.ctrlKey || event.altKey || event.metaKey) return;
  event.preventDefault();
  press("keyboard " + event.code, key);
});
window.addEventListener("keyup", (event) => {
  const source = "keyboard " + event.code;
  if (!holders.has(source)) return;
  event.preventDefault();
  release(source);
});
window.addEventListener("blur", releaseAll);
window.addEventListener("pagehide", () => {
  for (const source of [...holders.keys()]) {
    const key = holders.get(source);
    holders.delete(source);
    if (!heldBy(key)) navigator.sendBeacon("/key", "up " + key);
  }
});
window.addEventListener("pointerdown", allowSound);
window.addEventListener("resize", fitDisplay);

for (const button of document.querySelectorAll("button[data-key]")) {
  const source = "button " + button.dataset.key;
  button.addEventListener("pointerdown", (event) => {
    button.setPointerCapture(event.pointerId);
    press(source, button.dataset.key);
  });
  for (const end of ["pointerup", "pointercancel", "lostpointercapture"]) {
    button.addEventListener(end, () => release(source));
  }
}

// Recording runs on the board; the stop's answer is the GIF, handed to the browser as a download.
const recordButton = document.getElementById("record");
let recording = false;
recordButton.addEventListener("click", async () => {
  const reply = await fetch("/record", { method: "POST", body: recording ? "stop" : "start" });
  if (!reply.ok) {
    statusText.textContent = "recording: " + (await reply.text()).trim();
    return;
  }
  recording = !recording;
  recordButton.classList.toggle("on", recording);
  recordButton.textContent = recording ? "\u25A0 stop" : "\u25CF record";
  if (!recording) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(await reply.blob());
    link.download = "korvex-screen.gif";
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }
});

fitDisplay();
connect();
</script>
</body>
</html>
)page";

} // namespace

// The view points at a string literal, which lives as long as the program, so a caller may keep it
// without copying and must not free it. The text is constant, so several server threads can call
// this at once without a lock. WebView::handle() passes the result to reply(), which takes
// Content-Length from the view's size, counted in bytes and not in characters.
std::string_view web_page_html() {
    return kPage;
}

} // namespace sim
