// ---- Settings panel. It only shows the controls; each one calls the function that owns its setting.
function showSettings(on) { setShown($("settings-overlay"), !!on); }

// A drag that starts on the panel and ends on the dimmed area is not a click on the dimmed area.
let settingsPressOnBackdrop = false;

function wireSettingsPanel() {
  const overlay = $("settings-overlay");
  $("settings-btn").addEventListener("click", () => showSettings(true));
  $("settings-close").addEventListener("click", () => showSettings(false));
  overlay.addEventListener("mousedown", (ev) => { settingsPressOnBackdrop = ev.target === overlay; });
  overlay.addEventListener("click", (ev) => {
    if (ev.target === overlay && settingsPressOnBackdrop) showSettings(false);
    settingsPressOnBackdrop = false;
  });

  $("overlay-toggle").addEventListener("click", () => setOverlay(!overlayOn));
  $("open-with-league-toggle").addEventListener("click", () => setOpenWithLeague(!openWithLeague));
  applyOpenWithLeague();

  $("replays-toggle").addEventListener("click", () => setReplays(!replaysOn));
  applyReplays();
}
