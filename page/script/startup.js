// ---- Start-up, in order.
loadStaticData();
wireBanner();
wireAck();

$("logo-btn").addEventListener("click", logoClicked);
$("version-label").addEventListener("click", (ev) => { ev.stopPropagation(); checkForUpdate(true); });
window.addEventListener("resize", () => { applyUiScale(); fitLivePane(); });
wireTitleBar();

$("signin-prompt").addEventListener("click", () => { showSettings(false); showView("view-signin"); });
$("signin-btn").addEventListener("click", startSignIn);
$("signup-btn").addEventListener("click", () => {
  invoke("open_browser", { url: SIGNIN_BASE + "/login/signup.php" }).catch(() => {});
});
$("cancel-btn").addEventListener("click", leaveSignin);
$("signin-later-btn").addEventListener("click", leaveSignin);
$("signout-btn").addEventListener("click", signOutClicked);
wireCodePanel();
document.addEventListener("keydown", (ev) => {
  if (ev.ctrlKey && ev.shiftKey && typeof ev.key === "string" && ev.key.toUpperCase() === "B") runBenchmark();
});

setInterval(refreshSyncLabel, SYNC_LABEL_MS);
startUpdateTimer();

checkAuth();
checkForUpdate();

wireTheme();
applyTheme();
wireSettingsPanel();

wireHotkey();

getAppVersion().then((v) => {
  appVersion = String(v);
  setVersionLabel(null);
}, () => {});
