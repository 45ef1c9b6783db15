// ---- Background sync schedule and replay consent.
// The version of the acknowledgement's list: a new one asks every user again.
const ACK_VERSION = "2026-11-replays";
const GAMES_SYNC_FIRST_MS = 8000;
const GAMES_SYNC_EVERY_MS = 60000;
const GAMES_SYNC_SOON_MS = 30000;
const PAST_RANKS_FIRST_MS = 5000;
const PAST_RANKS_EVERY_MS = 20000;

let gamesSyncTimer = null;
let gamesSyncSoonTimer = null;
let replaysOn = localStorage.getItem(KEY_REPLAYS) === "1";
let replaysBusy = false;
let pastRanksTimer = null;
let pastRanksOwnSent = false;

// A storage that refuses to write (full, or turned off) keeps the choice for this run only; it must
// not leave the acknowledgement stuck over the window.
function storeChoice(key, value) {
  try { localStorage.setItem(key, value); } catch (_e) { /* kept in memory only */ }
}

function ownPuuid() {
  const p = linkedAccount && linkedAccount.puuid;
  return typeof p === "string" && p !== "" ? p : null;
}

function startGamesSync() {
  if (gamesSyncTimer) return;
  gamesSyncTimer = setInterval(gamesSyncTick, GAMES_SYNC_EVERY_MS);
  setTimeout(gamesSyncTick, GAMES_SYNC_FIRST_MS);
}

// Debounced: of several calls within half a minute only the last leads to a sync.
function gamesSyncSoon() {
  if (gamesSyncSoonTimer) clearTimeout(gamesSyncSoonTimer);
  gamesSyncSoonTimer = setTimeout(() => {
    gamesSyncSoonTimer = null;
    gamesSyncTick();
  }, GAMES_SYNC_SOON_MS);
}

async function gamesSyncTick() {
  const puuid = ownPuuid();
  if (!puuid) return;
  try { await invoke("games_sync", { puuid }); } catch (_e) { /* the next tick tries again */ }
  // Read now, not at the tick's start: replays switched off during the games sync stay off.
  if (!replaysOn || replaysBusy) return;
  replaysBusy = true;
  try {
    await invoke("replays_sync", { puuid, enabled: true });
  } catch (_e) {
    /* the next tick tries again */
  } finally {
    replaysBusy = false;
  }
}

function startPastRanks() {
  if (pastRanksTimer) return;
  pastRanksTimer = setInterval(pastRanksTick, PAST_RANKS_EVERY_MS);
  setTimeout(pastRanksTick, PAST_RANKS_FIRST_MS);
}

async function pastRanksTick() {
  if (!signedIn) return;
  const own = ownPuuid();
  // The own account goes along once per launch, until a call carrying it is answered.
  const extra = !pastRanksOwnSent && own ? [own] : [];
  try {
    await invoke("rank_past_sync", { extra });
  } catch (_e) {
    return;
  }
  if (extra.length > 0) pastRanksOwnSent = true;
}

function applyReplays() {
  const toggle = $("replays-toggle");
  if (!toggle) return;
  toggle.classList.toggle("on", replaysOn);
  toggle.setAttribute("aria-checked", replaysOn ? "true" : "false");
}

function setReplays(on) {
  replaysOn = !!on;
  storeChoice(KEY_REPLAYS, replaysOn ? "1" : "0");
  applyReplays();
  if (replaysOn) gamesSyncSoon();
}

// Everything under the acknowledgement is left out of reach (pointer and keyboard) while it shows;
// only the update screen above it stays usable.
function setAckCovering(on) {
  for (const el of document.body.children) {
    if (el.id === "ack-overlay" || el.id === "update-overlay" || el.tagName === "SCRIPT") continue;
    el.inert = on;
  }
}

function showAck() {
  $("ack-replays").checked = localStorage.getItem(KEY_REPLAYS) !== "0";
  setShown($("ack-overlay"), true);
  setAckCovering(true);
  // The panel scrolls in a small window: focusing "Got it" must not scroll its title out of view.
  $("ack-ok").focus({ preventScroll: true });
}

function ackAnswered() {
  storeChoice(KEY_ACK, ACK_VERSION);
  setReplays($("ack-replays").checked);
  setShown($("ack-overlay"), false);
  setAckCovering(false);
}

function wireAck() {
  $("ack-ok").addEventListener("click", ackAnswered);
  $("ack-privacy").addEventListener("click", () => {
    invoke("open_browser", { url: SITE_BASE + "/privacy#connector" }).catch(() => {});
  });
  if (localStorage.getItem(KEY_ACK) !== ACK_VERSION) {
    replaysOn = false;
    showAck();
  }
}
