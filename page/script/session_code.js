// ---- Session code and watch link.
function generateSessionCode() {
  // 32 symbols divide 256 evenly, so masking a random byte keeps every symbol equally likely.
  const bytes = new Uint8Array(CODE_LENGTH);
  crypto.getRandomValues(bytes);
  let code = "";
  for (const b of bytes) code += CODE_ALPHABET[b & 31];
  return code;
}

function effectiveSessionCode() { return requireCode ? (sessionCode || "") : ""; }

function watchUrl() {
  if (!linkedAccount) return null;
  let url = LIVE_BASE + "/" + linkedAccount.game_name + "-" + linkedAccount.tag_line;
  // Edited codes may hold any character; encoding keeps them inside the query value.
  if (requireCode && sessionCode) url += "?code=" + encodeURIComponent(sessionCode);
  return url;
}

function updateCodeUI() {
  const toggle = $("require-code-toggle");
  toggle.classList.toggle("off", !requireCode);
  toggle.setAttribute("aria-checked", requireCode ? "true" : "false");
  setShown($("code-main"), requireCode);
  $("session-code").classList.toggle("collapsed", !requireCode);
  const display = $("code-display");
  display.textContent = codeVisible ? (sessionCode || "") : "******";
  display.classList.toggle("masked", !codeVisible);
  const show = $("code-show");
  show.textContent = codeVisible ? "hide" : "show";
  show.classList.toggle("active", codeVisible);
  requestAnimationFrame(fitLivePane);
}

function updateRelayCode() {
  invoke("relay_update_code", { sessionCode: effectiveSessionCode() }).catch(() => {});
}

function toggleRequireCode() {
  if (!signedIn) return;
  requireCode = !requireCode;
  localStorage.setItem(KEY_REQUIRE_CODE, requireCode ? "true" : "false");
  if (requireCode && !sessionCode) sessionCode = generateSessionCode();
  codeVisible = false;
  updateCodeUI();
  updateRelayCode();
}

let copyRevertTimer = null;
function copyWatchLink() {
  const url = watchUrl();
  if (!url) return;
  // A web view without the clipboard interface still answers the click.
  try { navigator.clipboard.writeText(url).catch(() => {}); } catch (_e) { /* no clipboard here */ }
  const btn = $("code-copy");
  btn.textContent = "copied!";
  btn.classList.add("copied");
  if (copyRevertTimer) clearTimeout(copyRevertTimer);
  copyRevertTimer = setTimeout(() => {
    copyRevertTimer = null;
    btn.textContent = "copy";
    btn.classList.remove("copied");
  }, 3000);
}

function enterEdit() {
  editing = true;
  const btn = $("code-edit");
  btn.textContent = "editing";
  btn.classList.add("editing");
  setShown($("code-display"), false);
  const input = $("code-edit-input");
  input.value = sessionCode || "";
  setShown(input, true);
  input.focus();
  input.select();
  $("code-refresh").classList.add("visible");
  setShown($("code-info"), false);
}

function saveCode() {
  const text = $("code-edit-input").value.trim().toUpperCase();
  if (text.length >= 4 && text.length <= 12 && text !== sessionCode) {
    sessionCode = text;
    updateRelayCode();
  }
  exitEdit();
}

function exitEdit() {
  editing = false;
  setShown($("code-edit-input"), false);
  setShown($("code-display"), true);
  updateCodeUI();
  const btn = $("code-edit");
  btn.textContent = "edit";
  btn.classList.remove("editing");
  $("code-refresh").classList.remove("visible");
  setShown($("code-info"), true);
}

function refreshCode() {
  if (!editing) return;
  sessionCode = generateSessionCode();
  const input = $("code-edit-input");
  input.value = sessionCode;
  input.focus();
  input.select();
  updateRelayCode();
}

async function logoClicked() {
  const url = watchUrl() || SITE_BASE;
  try {
    await navigator.clipboard.writeText(url);
  } catch (_e) {
    invoke("open_browser", { url }).catch(() => {});
    return;
  }
  setVersionLabel("copied", 2000);
}

function wireCodePanel() {
  $("require-code-toggle").addEventListener("click", toggleRequireCode);
  $("code-show").addEventListener("click", () => {
    if (editing) return;
    codeVisible = !codeVisible;
    updateCodeUI();
  });
  $("code-copy").addEventListener("click", copyWatchLink);
  // Keep focus in the field so a click on "editing" or the refresh button is not also a blur-save.
  for (const id of ["code-edit", "code-refresh"]) {
    $(id).addEventListener("mousedown", (ev) => { if (editing) ev.preventDefault(); });
  }
  $("code-edit").addEventListener("click", () => { if (editing) saveCode(); else enterEdit(); });
  $("code-refresh").addEventListener("click", refreshCode);
  const input = $("code-edit-input");
  input.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter") { ev.preventDefault(); saveCode(); }
    else if (ev.key === "Escape") { ev.preventDefault(); exitEdit(); }
  });
  input.addEventListener("blur", () => { setTimeout(() => { if (editing) saveCode(); }, 150); });
  $("code-info").addEventListener("click", () => setShown($("info-overlay"), true));
  $("info-close").addEventListener("click", () => setShown($("info-overlay"), false));
  $("info-overlay").addEventListener("click", (ev) => {
    if (ev.target === ev.currentTarget) setShown($("info-overlay"), false);
  });
}
