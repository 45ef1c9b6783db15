// ---- Settings panel.
function showSettings(on) { setShown($("settings-overlay"), on); }

// The window-mode switches and the "Open with League" choice applied at every launch.
function wireSettingsPanel() {
  $("overlay-toggle").addEventListener("click", () => setOverlay(!overlayOn));
  $("open-with-league-toggle").addEventListener("click", () => setOpenWithLeague(!openWithLeague));
  applyOpenWithLeague();
}
