// ---- Client polling and phase machine.
function canShowUpdate() { return gamePhaseKnown && !BUSY_PHASES.includes(currentGamePhase); }

function schedulePoll() {
  const delay = currentGamePhase === "champselect" ? POLL_FAST : POLL_NORMAL;
  // The chain re-arms whatever a check throws: a fault in one answer's handling must not end polling.
  setTimeout(async () => {
    try {
      await checkLcu();
    } catch (e) {
      console.error(e);
    } finally {
      schedulePoll();
    }
  }, delay);
}

function setStatus(connected, text) {
  const cls = "status-dot " + (connected ? "connected" : "disconnected");
  if ($("status-dot").className !== cls) $("status-dot").className = cls;
  setText($("status-text"), text);
}

function logoO() { return document.querySelector(".header-center .logo-o"); }

// The wordmark's hop is for a window someone looks at: it stands still while the page is hidden.
function followPageVisibility() { document.documentElement.classList.toggle("page-hidden", document.hidden); }
document.addEventListener("visibilitychange", followPageVisibility);
followPageVisibility();

async function checkLcu() {
  try {
    await invoke("get_lcu_status");
  } catch (_e) {
    lcuFailCount += 1;
    if (lcuFailCount >= LCU_FAIL_THRESHOLD) {
      if (lcuConnected) {
        lcuConnected = false;
        lcuGeneration += 1;
        linkedAccount = null;
        // The returning client's player is announced afresh, whatever became of its first link.
        relayAnnounced = false;
        setShown($("riot-id"), false);
        hidePhasePill();
        setShown($("champ-picked-banner"), false);
        setShown($("connector-middle"), true);
        setShown($("idle-hint"), true);
        logoO().classList.remove("alive");
        invoke("relay_send", { message: { type: "account_disconnected" } }).catch(() => {});
      }
      setStatus(false, "Disconnected");
      // No client, no game: the phase is known (a loss keeps the phase from before it).
      gamePhaseKnown = true;
      offerPendingUpdate();
    }
    return;
  }
  lcuFailCount = 0;
  if (!lcuConnected) {
    lcuConnected = true;
    setStatus(true, "Connected");
    logoO().classList.add("alive");
    openForLeague();
  }
  if (!linkedAccount) detectAndLink();
  checkGameState();
}

function hidePhasePill() {
  const pill = $("game-phase");
  setShown(pill, false);
  if (pill.hasAttribute("data-phase")) pill.removeAttribute("data-phase");
}

// Takes a game-state answer only when it was asked of the current client connection and no newer
// answer has been applied: a late one would bring back a stale phase.
function gameStateIsCurrent(generation, asked) {
  if (generation !== lcuGeneration || asked < gameStateApplied) return false;
  gameStateApplied = asked;
  return true;
}

async function checkGameState() {
  const generation = lcuGeneration;
  const asked = ++gameStateAsked;
  let state;
  try {
    state = await invoke("get_game_state");
  } catch (_e) {
    if (!gameStateIsCurrent(generation, asked)) return;
    // A client that cannot tell its game is at the phase it last told: a quiet one lets an update up
    // (the fix may be in it), a busy one keeps it away.
    gamePhaseKnown = true;
    hidePhasePill();
    setShown($("champ-picked-banner"), false);
    setShown($("connector-middle"), true);
    setShown($("idle-hint"), true);
    return;
  }
  if (!gameStateIsCurrent(generation, asked)) return;
  const phase = state && typeof state.phase === "string" ? state.phase : "";
  const display = Object.prototype.hasOwnProperty.call(PHASE_DISPLAY, phase) ? PHASE_DISPLAY[phase] : "";
  const previous = currentGamePhase;
  currentGamePhase = (!phase || phase === "None") ? "idle" : phase.toLowerCase();
  gamePhaseKnown = true;

  if (SURFACE_PHASES.includes(currentGamePhase) && currentGamePhase !== previous) surfaceIfBuried();
  if (IN_GAME_PHASES.includes(previous) && !IN_GAME_PHASES.includes(currentGamePhase)) gamesSyncSoon();
  offerPendingUpdate();
  checkPerformanceRefresh(previous, currentGamePhase);

  if (!display) {
    hidePhasePill();
    setShown($("champ-picked-banner"), false);
    return;
  }
  const pill = $("game-phase");
  setShown(pill, true);
  if (pill.getAttribute("data-phase") !== phase) pill.setAttribute("data-phase", phase);
  setShown($("idle-hint"), false);
  let label = display;
  if (phase === "ChampSelect" && state.champ_select_phase) {
    const sub = state.champ_select_phase;
    label = Object.prototype.hasOwnProperty.call(CS_PHASE_DISPLAY, sub) ? CS_PHASE_DISPLAY[sub] : "Champ Select";
  }
  setText($("phase-label"), label);
  updateChampPickedBanner(phase, state);
  pushToRelay(phase, state);
}

async function runBenchmark() {
  let r;
  try { r = await invoke("bench_lcu"); } catch (_e) { return; }
  alert("LCU Benchmark\n\nAvg: " + r.avg_ms + "ms\nMin: " + r.min_ms + "ms | Max: " + r.max_ms +
        "ms\nRAM: " + r.process_memory_mb + "MB");
}
