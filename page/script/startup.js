// ---- Start-up, in order.
loadStaticData();
wireBanner();

$("logo-btn").addEventListener("click", logoClicked);
$("version-label").addEventListener("click", (ev) => ev.stopPropagation());
window.addEventListener("resize", () => { applyUiScale(); fitLivePane(); });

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
  if (ev.ctrlKey && ev.shiftKey && ev.key.toUpperCase() === "B") runBenchmark();
});

setInterval(refreshSyncLabel, SYNC_LABEL_MS);

checkAuth();

wireTheme();
applyTheme();
$("settings-btn").addEventListener("click", () => showSettings(true));
$("settings-close").addEventListener("click", () => showSettings(false));
$("settings-overlay").addEventListener("click", (ev) => { if (ev.target === ev.currentTarget) showSettings(false); });

getAppVersion().then((v) => {
  appVersion = String(v);
  setVersionLabel(null);
}, () => {});
