// ---- Shared page state.
let signedIn = false;
let accountToken = null;
let currentGamePhase = "idle";
// False until the client poll has told the phase (a game state, or no client at all): before that,
// "idle" is only the start value and no quiet moment for the update screen.
let gamePhaseKnown = false;
let lcuConnected = false;
let linkedAccount = null;
let sessionCode = null;
let requireCode = localStorage.getItem(KEY_REQUIRE_CODE) !== "false";
let relayConnected = false;
let lastSyncTime = null;
let pendingUpdate = null;
let appVersion = "";
let versionLabelTimer = null;
let pollingOn = false;
let authPoll = null;
// Only an absent key means "system"; any other stored text (the empty one too) reads as dark.
let connectorTheme = localStorage.getItem(KEY_THEME) ?? "system";

let lcuFailCount = 3;
// Bumped at each client loss: an answer asked of the client before it belongs to a connection that is gone.
let lcuGeneration = 0;
// Game-state polls overlap: each is numbered, and an answer older than the last applied one is dropped.
let gameStateAsked = 0;
let gameStateApplied = 0;
let detectCooldown = false;
let relayAnnounced = false;
let lastPushedPhase = null;
let heartbeatInterval = null;
let refreshCooldown = false;
let codeVisible = false;
let editing = false;

const $ = (id) => document.getElementById(id);
// Writes only what changes: the poll repeats the same answer up to ten times a second, and every
// rewrite costs the web view a style and paint pass.
function setShown(el, on) {
  const want = on ? "" : "none";
  if (el && el.style.display !== want) el.style.display = want;
}
function setText(el, text) { if (el.textContent !== text) el.textContent = text; }
function errorText(e) { return (e && e.message) ? e.message : String(e); }
