// ---- Settings panel.
function showSettings(on) { setShown($("settings-overlay"), on); }
