// ---- Self-update flow. Checks run in every phase; the update screen waits for a quiet moment
// (canShowUpdate) and, once shown, stays until the restart or "Exit".
const MANUAL_CHECK_COOLDOWN = 3000;
const UPDATE_CHECK_MS = 60000;
let lastManualCheck = 0;

function updateOverlayShown() { return $("update-overlay").style.display !== "none"; }

async function checkForUpdate(manual = false) {
  if (manual) {
    const now = Date.now();
    if (now - lastManualCheck < MANUAL_CHECK_COOLDOWN) return;
    lastManualCheck = now;
    setVersionLabel("checking");
  }
  let update;
  try {
    update = await updaterCheck();
  } catch (_e) {
    if (manual) setVersionLabel("check failed", 2000);
    return;
  }
  if (!update) {
    if (manual) setVersionLabel("up to date", 2000);
    return;
  }
  pendingUpdate = update;
  if (canShowUpdate()) {
    if (manual) setVersionLabel(null);
    // Checks can overlap: one that answers while the screen is already up must not show it again,
    // which would reset its buttons in the middle of a download.
    if (!updateOverlayShown()) showUpdateOverlay(update);
  } else if (manual) {
    setVersionLabel("v" + update.version + " ready", 4000);
  }
}

// Asks while nothing is pending; once something is, only waits for a quiet moment to show it.
function startUpdateTimer() {
  setInterval(async () => {
    if (updateOverlayShown()) return;
    if (!pendingUpdate) await checkForUpdate();
    offerPendingUpdate();
  }, UPDATE_CHECK_MS);
}

// A release found earlier comes up at a quiet moment, unless the screen is already there.
function offerPendingUpdate() {
  if (pendingUpdate && canShowUpdate() && !updateOverlayShown()) showUpdateOverlay(pendingUpdate);
}

function setUpdateBusy(busy) {
  setShown($("update-buttons"), !busy);
  setShown($("update-progress"), busy);
}

// Each showing has one automatic retry for a package that vanished between the check and the download.
function showUpdateOverlay(update) {
  const showing = { retry: true };
  setShown($("update-overlay"), true);
  // Nothing beneath is drawn while the screen is up (the style sheet says why); nothing hides it again.
  document.body.classList.add("update-shown");
  $("update-detail").textContent = "v" + update.version + " available";
  $("update-bar").style.width = "0%";
  setUpdateBusy(false);
  $("update-btn").onclick = () => installUpdate(update, showing);
  // The same close request as the title bar's close: hides while "Open with League" is on.
  $("update-skip-btn").onclick = () => { getCurrentWindow().close().catch(() => {}); };
  return showing;
}

async function installUpdate(update, showing) {
  const detail = $("update-detail");
  setUpdateBusy(true);
  detail.textContent = "Checking...";
  // The manifest names only the latest release: a newer one may have come out since the screen came up.
  let target = update;
  try {
    const fresh = await updaterCheck();
    if (fresh) target = fresh;
  } catch (_e) { /* install the release already held */ }
  pendingUpdate = target;
  detail.textContent = "v" + target.version + " — Downloading...";
  let downloaded = 0;
  let total = 0;
  try {
    await target.downloadAndInstall((ev) => {
      if (ev.event === "Started") {
        if (ev.data && ev.data.contentLength) total = ev.data.contentLength;
      } else if (ev.event === "Progress") {
        downloaded += (ev.data && ev.data.chunkLength) || 0;
        const percent = total ? Math.round(downloaded / total * 100) : 0;
        $("update-bar").style.width = percent + "%";
        detail.textContent = "v" + target.version + " — " + percent + "%";
      } else if (ev.event === "Finished") {
        detail.textContent = "Restarting...";
      }
    });
    await relaunchApp();
  } catch (e) {
    const text = errorText(e);
    if (/404|not found/i.test(text) && showing.retry) {
      showing.retry = false;
      detail.textContent = "Checking again...";
      let again = null;
      try { again = await updaterCheck(); } catch (_e) { again = null; }
      if (again && again.version !== target.version) {
        pendingUpdate = again;
        installUpdate(again, showUpdateOverlay(again));
        return;
      }
    }
    detail.textContent = "Update failed: " + text;
    setUpdateBusy(false);
  }
}
