// ---- Self-update flow. Placeholder until the update flow is built.
function showUpdateOverlay(_update) {}
function updateOverlayShown() { return $("update-overlay").style.display !== "none"; }
