// ---- Account link and relay feeding.
function linkArgs() {
  return {
    puuid: linkedAccount.puuid,
    gameName: linkedAccount.game_name,
    tagLine: linkedAccount.tag_line,
    summonerLevel: linkedAccount.summoner_level || 0,
    gamePhase: currentGamePhase,
    requiresCode: requireCode,
  };
}

// Only a saved sign-in can expire: signed out there is nothing to drop, and signing out again would
// draw a new code and reconnect the relay on every heartbeat.
async function authExpired() {
  if (!signedIn) return;
  try { await invoke("signout"); } catch (_e) { return; }
  await signedOut();
}

async function detectAndLink() {
  if (detectCooldown) return;
  detectCooldown = true;
  setTimeout(() => { detectCooldown = false; }, DETECT_COOLDOWN_MS);
  const generation = lcuGeneration;
  let who;
  try { who = await invoke("get_current_summoner"); } catch (_e) { return; }
  // A player named by a client that has since been lost is not the one to link.
  if (generation !== lcuGeneration) return;
  if (!who || typeof who.game_name !== "string" || who.game_name === "") return;
  linkedAccount = who;
  gamesSyncSoon();
  $("riot-id-label").textContent = who.game_name + "#" + who.tag_line;
  setShown($("riot-id"), true);
  invoke("link_account", linkArgs()).then(() => {
    lastSyncTime = Date.now();
    announceLinked();
  }, (e) => {
    if (e === "AUTH_EXPIRED") authExpired();
  });
}

function startHeartbeat() {
  if (heartbeatInterval) return;
  heartbeatInterval = setInterval(heartbeatTick, HEARTBEAT_MS);
}

async function heartbeatTick() {
  if (linkedAccount && linkedAccount.puuid) {
    invoke("link_account", linkArgs()).then(() => { lastSyncTime = Date.now(); }, (e) => {
      if (e === "AUTH_EXPIRED") authExpired();
    });
  }
  let up;
  try {
    up = await invoke("relay_status");
  } catch (_e) {
    updateRelayIndicator(false);
    return;
  }
  if (up === true) {
    updateRelayIndicator(true);
    if (!relayAnnounced) announceLinked();
    return;
  }
  relayAnnounced = false;
  try {
    const reason = await invoke("relay_last_error");
    updateRelayIndicator(false, reason);
  } catch (_e) {
    updateRelayIndicator(false);
  }
}

function announceLinked() {
  if (!linkedAccount || !linkedAccount.puuid) return;
  relayAnnounced = true;
  const message = {
    type: "account_linked",
    data: {
      puuid: linkedAccount.puuid,
      game_name: linkedAccount.game_name,
      tag_line: linkedAccount.tag_line,
      summoner_level: linkedAccount.summoner_level || 0,
    },
  };
  invoke("relay_send", { message }).catch(() => { relayAnnounced = false; });
}

function sendSessionMessage(kind, message) {
  invoke("relay_send", { message }).catch((e) => {
    console.log("relay_send " + kind + " failed:", e);
    updateRelayIndicator(false, String(e));
  });
}

function pushToRelay(phase, state) {
  if (!linkedAccount) return;
  const sessionId = linkedAccount.puuid;
  const live = phase === "ChampSelect" || (phase === "InProgress" && state.data !== undefined && state.data !== null);
  if (live) {
    sendSessionMessage("session_update", { type: "session_update", sessionId, data: state });
  } else if ((lastPushedPhase === "ChampSelect" || lastPushedPhase === "InProgress") &&
             phase !== "ChampSelect" && phase !== "InProgress") {
    sendSessionMessage("session_end", { type: "session_end", sessionId });
  }
  lastPushedPhase = phase;
}

function updateRelayIndicator(connected, reason) {
  relayConnected = connected;
  const label = $("sync-indicator");
  label.classList.toggle("relay-down", !connected);
  if (connected) {
    label.removeAttribute("title");
  } else if (reason) {
    label.title = "Relay disconnected: " + reason;
  } else if (!label.title) {
    label.title = "Relay disconnected";
  }
}

function syncLabelText() {
  if (!lcuConnected) return "";
  if (!relayConnected) return "relay disconnected";
  if (lastSyncTime === null) return "syncing...";
  const ago = Math.max(0, Math.floor((Date.now() - lastSyncTime) / 1000));
  return ago < 60 ? "synced " + ago + "s ago" : "synced " + Math.floor(ago / 60) + "m ago";
}

function refreshSyncLabel() { setText($("sync-indicator"), syncLabelText()); }

function checkPerformanceRefresh(previous, current) {
  if ((previous === "inprogress" || previous === "waitingforstats") &&
      (current === "idle" || current === "none") && !refreshCooldown) {
    refreshCooldown = true;
    setTimeout(requestPerformanceRefresh, REFRESH_DELAY_MS);
  }
}

async function requestPerformanceRefresh() {
  try {
    const session = await invoke("get_session");
    if (session && session.token) {
      // A service that never answers must not keep the refresh off for the life of the page.
      const abort = new AbortController();
      const timer = setTimeout(() => abort.abort(), REFRESH_TIMEOUT_MS);
      await fetch(API_BASE + "/?endpoint=refresh_performance", {
        method: "POST",
        headers: { "Authorization": "Bearer " + session.token, "Content-Type": "application/json" },
        body: JSON.stringify({ source: "connector" }),
        signal: abort.signal,
      }).catch(() => {});
      clearTimeout(timer);
    }
  } catch (_e) { /* no session: nothing was asked; cool down all the same */ }
  setTimeout(() => { refreshCooldown = false; }, REFRESH_COOLDOWN_MS);
}
