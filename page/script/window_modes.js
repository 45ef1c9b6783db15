// ---- Window modes: the title bar's buttons, the maximized live view, bringing the window out,
// "Open with League", overlay mode and the hotkey. Every window, start-at-login and shortcut call is
// guarded: a refused grant, a missing interface or a platform refusal never stops the script.
const OVERLAY_INSET = 16;
const OVERLAY_FOLLOW_MS = 1000;
const HOTKEY_REPEAT_MS = 300;
const DEFAULT_OVERLAY_KEY = "CommandOrControl+Shift+L";
const HOTKEY_TITLE = "Click, then press the keys";
const MODIFIER_KEYS = ["Control", "Shift", "Alt", "Meta"];

let openWithLeague = localStorage.getItem(KEY_OPEN_WITH_LEAGUE) === "1";
let overlayOn = localStorage.getItem(KEY_OVERLAY) === "1";
let overlayKey = localStorage.getItem(KEY_OVERLAY_KEY) || DEFAULT_OVERLAY_KEY;
let overlayTimer = null;
let overlayPrevPos = null;
let lastHotkey = 0;
let recording = false;
// Bumped by every applyOverlay, so an older call still waiting on the shell starts no follow timer.
let overlayApplyRun = 0;

// Runs one call on the current window; a failure of any kind gives `fallback`.
async function onWindow(call, fallback) {
  try {
    return await call(getCurrentWindow());
  } catch (_e) {
    return fallback;
  }
}

function paintModeSwitch(el, on) {
  if (!el) return;
  el.classList.toggle("on", on);
  el.setAttribute("aria-checked", on ? "true" : "false");
}

// ---- Title bar.
async function maximizeClicked() {
  const btn = $("maximize-btn");
  let on;
  try {
    const w = getCurrentWindow();
    await w.toggleMaximize();
    on = (await w.isMaximized()) === true;
  } catch (e) {
    console.error("maximize refused", e);
    btn.title = "Maximize unavailable";
    setMaximized(false);
    return;
  }
  btn.title = on ? "Restore" : "Maximize";
  setMaximized(on);
}

// A window dragged out of its maximized state, or maximized by the system, changes mode too.
async function windowResized() {
  let on;
  try {
    on = (await getCurrentWindow().isMaximized()) === true;
  } catch (_e) {
    return;
  }
  if (on === document.body.classList.contains("maximized")) return;
  $("maximize-btn").title = on ? "Restore" : "Maximize";
  setMaximized(on);
}

function wireTitleBar() {
  $("close-btn").addEventListener("click", () => { onWindow((w) => w.close()); });
  $("minimize-btn").addEventListener("click", () => { onWindow((w) => w.minimize()); });
  $("maximize-btn").addEventListener("click", maximizeClicked);
  onWindow((w) => w.onResized(windowResized));
}

// ---- Maximized mode: the live view of the session.
// The token rides in the fragment, which the browser never sends to the server; the framed live page
// reads it there. Without a watch link there is no live address.
function liveAddress() {
  const link = watchUrl();
  if (!link) return null;
  let url = link + (link.includes("?") ? "&" : "?") + "embed=1&theme=" + encodeURIComponent(connectorTheme);
  if (accountToken) url += "#ct=" + accountToken;
  return url;
}

function setMaximized(on) {
  document.body.classList.toggle("maximized", !!on);
  applyUiScale();
  const url = liveAddress();
  const frame = $("live-frame");
  const empty = $("live-pane-empty");
  if (empty) empty.style.display = url ? "none" : "block";
  if (frame) {
    setShown(frame, !!url);
    if (on && url) {
      // Loaded only when the address changes: a reload would restart the live page. A changed address
      // gets a new frame: a change of the fragment alone (the token after a sign-in) would load nothing,
      // and the live page reads the token only when it loads.
      if (frame.dataset.liveSrc !== url) {
        let target = frame;
        if (frame.hasAttribute("src")) {
          target = frame.cloneNode(false);
          target.removeAttribute("src");
          frame.replaceWith(target);
        }
        target.dataset.liveSrc = url;
        target.src = url;
      }
    } else if (!on) {
      // The live page polls the relay while loaded: leaving maximized mode unloads it.
      if (frame.hasAttribute("src")) {
        frame.src = "about:blank";
        frame.removeAttribute("src");
      }
      delete frame.dataset.liveSrc;
    }
  }
  requestAnimationFrame(() => fitLivePane());
}

// ---- Bringing the window out.
// Unminimize and show come first: focusing a minimized or hidden window does nothing. Each step is
// tried whatever became of the one before.
async function surfaceWindow() {
  await onWindow((w) => w.unminimize());
  await onWindow((w) => w.show());
  await onWindow((w) => w.setFocus());
  await onWindow((w) => w.requestUserAttention(1));
}

// Only when the game covers the window; a failed question brings it out as before.
async function surfaceIfBuried() {
  let buried = true;
  try {
    buried = !!(await invoke("league_covers_us"));
  } catch (_e) {
    buried = true;
  }
  if (buried) surfaceWindow();
}

// ---- Open with League: start at login out of sight, closing hides, out when the client comes up.
async function applyOpenWithLeague() {
  paintModeSwitch($("open-with-league-toggle"), openWithLeague);
  try {
    await invoke("set_close_hides", { on: openWithLeague });
  } catch (_e) { /* the close button then closes */ }
  try {
    if (autostart) await (openWithLeague ? autostart.enable() : autostart.disable());
    else await invoke(openWithLeague ? "plugin:autostart|enable" : "plugin:autostart|disable");
  } catch (_e) { /* start at login stays as it was */ }
}

async function setOpenWithLeague(on) {
  openWithLeague = !!on;
  localStorage.setItem(KEY_OPEN_WITH_LEAGUE, openWithLeague ? "1" : "0");
  await applyOpenWithLeague();
}

async function openForLeague() {
  if (!openWithLeague) return;
  const visible = await onWindow(async (w) => (await w.isVisible()) !== false, true);
  const minimized = await onWindow(async (w) => (await w.isMinimized()) === true, false);
  if (!visible || minimized) await surfaceWindow();
  else await surfaceIfBuried();
}

// ---- Overlay mode: pinned over the top-right corner of the game's picture.
async function overlayFollowGame() {
  if (!overlayOn) return;
  let rect;
  try {
    rect = await invoke("game_viewport");
  } catch (_e) {
    return;
  }
  if (!rect || ![rect.x, rect.y, rect.width].every(Number.isFinite)) return;
  await onWindow(async (w) => {
    const size = await w.outerSize();
    const x = Math.round(rect.x + rect.width - size.width - OVERLAY_INSET);
    const y = Math.round(rect.y + OVERLAY_INSET);
    await w.setPosition(new PhysicalPosition(x, y));
  });
}

async function applyOverlay() {
  const run = ++overlayApplyRun;
  paintModeSwitch($("overlay-toggle"), overlayOn);
  document.body.classList.toggle("overlay", overlayOn);
  if (overlayTimer) {
    clearInterval(overlayTimer);
    overlayTimer = null;
  }
  const on = overlayOn;
  // Out of the window list only while it is furniture on the game.
  await onWindow(async (w) => {
    await w.setAlwaysOnTop(on);
    await w.setSkipTaskbar(on);
  });
  if (!on) {
    if (overlayPrevPos) {
      const pos = overlayPrevPos;
      // Forgotten only once the window is back there: a refused move keeps it for the next try.
      const moved = await onWindow(async (w) => { await w.setPosition(new PhysicalPosition(pos.x, pos.y)); return true; }, false);
      if (moved && overlayPrevPos === pos && !overlayOn) overlayPrevPos = null;
    }
    return;
  }
  // Taken once, at the first application with overlay mode on, and kept until it goes off.
  if (!overlayPrevPos) {
    const p = await onWindow((w) => w.outerPosition(), null);
    if (p && !overlayPrevPos) overlayPrevPos = { x: p.x, y: p.y };
  }
  await overlayFollowGame();
  if (run !== overlayApplyRun || !overlayOn) return;
  overlayTimer = setInterval(overlayFollowGame, OVERLAY_FOLLOW_MS);
}

async function setOverlay(on) {
  overlayOn = !!on;
  localStorage.setItem(KEY_OVERLAY, overlayOn ? "1" : "0");
  await applyOverlay();
  if (overlayOn) surfaceWindow();
}

// ---- Hotkey.
async function hotkeyPressed() {
  if (!overlayOn) {
    surfaceWindow();
    return;
  }
  const visible = await onWindow(async (w) => (await w.isVisible()) !== false, true);
  await onWindow((w) => (visible ? w.hide() : w.show()));
  if (!visible) surfaceWindow();
}

// Once per press: with a key state only "Pressed" counts; without one, a second event within 300 ms
// is the same keystroke.
function hotkeyEvent(ev) {
  if (ev && ev.state) {
    if (ev.state !== "Pressed") return;
  } else {
    const now = Date.now();
    if (now - lastHotkey < HOTKEY_REPEAT_MS) return;
    lastHotkey = now;
  }
  hotkeyPressed();
}

function keyLabel(accel) {
  return String(accel).replace("CommandOrControl", "Ctrl").replace("CmdOrCtrl", "Ctrl");
}

function setHotkeyNote(text) {
  const info = $("hotkey-info");
  if (!info) return;
  if (text) {
    info.title = text;
    info.hidden = false;
  } else {
    info.hidden = true;
    info.removeAttribute("title");
  }
}

async function bindOverlayKey(accel) {
  const btn = $("overlay-key");
  const label = keyLabel(accel);
  if (!globalShortcut) {
    btn.textContent = label + " — unavailable";
    return false;
  }
  try {
    await globalShortcut.unregisterAll();
  } catch (_e) { /* nothing was held */ }
  try {
    await globalShortcut.register(accel, hotkeyEvent);
  } catch (_e) {
    // The old combination stays stored, but every shortcut was let go above: none is bound now.
    btn.textContent = label;
    btn.title = "Another program already has " + label + ". Windows does not say which. Click and press a different combination.";
    setHotkeyNote("Another program already has " + label + ". Windows does not say which. Click the key and press a different combination.");
    return false;
  }
  overlayKey = accel;
  localStorage.setItem(KEY_OVERLAY_KEY, accel);
  btn.textContent = label;
  btn.title = HOTKEY_TITLE;
  setHotkeyNote();
  return true;
}

function startRecording() {
  recording = true;
  const btn = $("overlay-key");
  btn.classList.add("recording");
  btn.textContent = "press keys";
}

function stopRecording() {
  recording = false;
  $("overlay-key").classList.remove("recording");
}

// While recording, every key pressed anywhere in the page is taken. A bare key is never bound: it
// would be taken from every other program, the game included.
async function recordKey(ev) {
  if (!recording) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  if (ev.key === "Escape") {
    stopRecording();
    $("overlay-key").textContent = keyLabel(overlayKey);
    return;
  }
  let key = ev.key;
  if (!key || MODIFIER_KEYS.includes(key)) return;
  if (key === " ") key = "Space";
  else if (key.length === 1) key = key.toUpperCase();
  const mods = [];
  if (ev.ctrlKey || ev.metaKey) mods.push("CommandOrControl");
  if (ev.shiftKey) mods.push("Shift");
  if (ev.altKey) mods.push("Alt");
  if (!mods.length) return;
  stopRecording();
  await bindOverlayKey(mods.concat(key).join("+"));
}

function wireHotkey() {
  $("overlay-key").addEventListener("click", startRecording);
  window.addEventListener("keydown", recordKey, true);
  $("overlay-key").textContent = keyLabel(overlayKey);
  bindOverlayKey(overlayKey);
  applyOverlay();
}
