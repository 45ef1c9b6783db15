// ---- Views.
function showView(id) {
  for (const v of document.querySelectorAll(".view")) v.classList.remove("active");
  const el = $(id);
  if (el) el.classList.add("active");
}

function setVersionLabel(text, revertMs) {
  const label = $("version-label");
  if (!label) return;
  if (versionLabelTimer) { clearTimeout(versionLabelTimer); versionLabelTimer = null; }
  label.textContent = text === null || text === undefined ? "v" + appVersion : text;
  if (revertMs) {
    versionLabelTimer = setTimeout(() => {
      versionLabelTimer = null;
      label.textContent = "v" + appVersion;
    }, revertMs);
  }
}

function stopAuthPoll() {
  if (authPoll) { clearInterval(authPoll); authPoll = null; }
}

async function checkAuth() {
  let session;
  try {
    session = await invoke("get_session");
  } catch (_e) {
    signedIn = false;
    showConnectedView(null);
    return;
  }
  signedIn = session !== null && session !== undefined;
  accountToken = signedIn ? (session.token || null) : null;
  if (document.body.classList.contains("maximized")) setMaximized(true);
  showConnectedView(signedIn ? session.display_name : null);
}

function showConnectedView(displayName) {
  showView("view-connected");
  const header = $("user-display-header");
  header.textContent = displayName ? displayName : "Not signed in";
  setShown(header, true);
  setShown($("signout-btn"), signedIn);
  setShown($("signin-prompt"), !signedIn);
  setShown($("bottom-bar"), true);
  applyCodeLockPolicy();
  if (requireCode && !sessionCode) sessionCode = generateSessionCode();
  codeVisible = false;
  setShown($("session-code"), true);
  updateCodeUI();
  stopAuthPoll();
  startPolling();
  connectRelay();
}

async function signedOut() {
  signedIn = false;
  accountToken = null;
  sessionCode = null;
  stopAuthPoll();
  await disconnectRelay();
  showConnectedView(null);
  if (document.body.classList.contains("maximized")) setMaximized(true);
}

function leaveSignin() {
  stopAuthPoll();
  showView("view-connected");
}

function applyCodeLockPolicy() {
  const toggle = $("require-code-toggle");
  if (!signedIn) {
    requireCode = true;
    toggle.classList.add("locked");
    toggle.title = "Sign in to share an open link. Signed out, watching always needs the code.";
  } else {
    toggle.classList.remove("locked");
    toggle.title = "On: viewers must enter your code. Off: anyone with the link watches instantly.";
  }
}

async function connectRelay() {
  try {
    await invoke("relay_connect", { sessionCode: effectiveSessionCode() });
  } catch (e) {
    console.log("relay_connect invoke failed:", e);
    updateRelayIndicator(false, "invoke failed: " + errorText(e));
  }
}

async function disconnectRelay() {
  try { await invoke("relay_disconnect"); } catch (_e) { /* the next connect starts over anyway */ }
}

function startPolling() {
  if (pollingOn) return;
  pollingOn = true;
  checkLcu();
  schedulePoll();
  startHeartbeat();
  startPastRanks();
  startGamesSync();
}

async function startSignIn() {
  try {
    await invoke("start_auth_flow");
  } catch (_e) {
    return;
  }
  showView("view-waiting");
  stopAuthPoll();
  authPoll = setInterval(authPollTick, 500);
}

async function authPollTick() {
  let session;
  try { session = await invoke("get_session"); } catch (_e) { return; }
  if (!session) return;
  signedIn = true;
  accountToken = session.token || null;
  showConnectedView(session.display_name);
  if (document.body.classList.contains("maximized")) setMaximized(true);
}

async function signOutClicked() {
  try { await invoke("signout"); } catch (_e) { return; }
  await signedOut();
}
