// ---- Theme, scale and the live pane's room.
function lightSchemeQuery() {
  try { return window.matchMedia ? window.matchMedia("(prefers-color-scheme: light)") : null; } catch (_e) { return null; }
}

function applyTheme() {
  const q = lightSchemeQuery();
  const light = connectorTheme === "light" || (connectorTheme === "system" && !!q && q.matches);
  document.documentElement.setAttribute("data-theme", light ? "light" : "dark");
  for (const opt of document.querySelectorAll("[data-theme-opt]")) {
    opt.classList.toggle("active", opt.getAttribute("data-theme-opt") === connectorTheme);
  }
  const pos = Math.max(0, THEME_ORDER.indexOf(connectorTheme));
  const pill = $("theme-pill");
  if (pill) pill.style.transform = "translateX(" + (pos * THEME_OPT_WIDTH) + "px)";
  const frame = $("live-frame");
  if (document.body.classList.contains("maximized") && frame && frame.getAttribute("src")) setMaximized(true);
}

function wireTheme() {
  $("theme-switch").addEventListener("click", (ev) => {
    const opt = ev.target.closest("[data-theme-opt]");
    if (!opt) return;
    connectorTheme = opt.getAttribute("data-theme-opt");
    localStorage.setItem(KEY_THEME, connectorTheme);
    applyTheme();
  });
  const q = lightSchemeQuery();
  if (q && q.addEventListener) {
    q.addEventListener("change", () => { if (connectorTheme === "system") applyTheme(); });
  }
}

function applyUiScale() {
  const root = document.documentElement;
  if (!document.body.classList.contains("maximized")) {
    root.style.removeProperty("font-size");
    return;
  }
  const scale = Math.min(2.2, Math.max(1, window.innerWidth / 1920));
  root.style.fontSize = (16 * scale).toFixed(2) + "px";
}

function fitLivePane() {
  const height = window.innerHeight;
  let lowest = height;
  for (const id of ["session-code", "bottom-bar"]) {
    const el = $(id);
    if (!el || el.style.display === "none") continue;
    const top = el.getBoundingClientRect().top;
    if (top > 0 && top < lowest) lowest = top;
  }
  const gap = Math.max(0, height - lowest) + 6;
  document.documentElement.style.setProperty("--pane-bottom", gap + "px");
}
