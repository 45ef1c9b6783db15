// ---- Window modes: maximized live view, surfacing for the game, opening with League.
// Placeholders until the window modes are built; the page calls them where they belong.
function setMaximized(_on) {}
function surfaceIfBuried() {}
function openForLeague() {}
let openWithLeague = localStorage.getItem(KEY_OPEN_WITH_LEAGUE) === "1";
let overlayOn = localStorage.getItem(KEY_OVERLAY) === "1";
function paintSwitch(id, on) {
  const el = $(id);
  el.classList.toggle("on", on);
  el.setAttribute("aria-checked", on ? "true" : "false");
}
function applyOpenWithLeague() { paintSwitch("open-with-league-toggle", openWithLeague); }
function setOpenWithLeague(on) {
  openWithLeague = !!on;
  localStorage.setItem(KEY_OPEN_WITH_LEAGUE, openWithLeague ? "1" : "0");
  applyOpenWithLeague();
}
function setOverlay(on) {
  overlayOn = !!on;
  localStorage.setItem(KEY_OVERLAY, overlayOn ? "1" : "0");
  paintSwitch("overlay-toggle", overlayOn);
}
function wireHotkey() {}
