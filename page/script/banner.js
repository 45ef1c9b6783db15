// ---- Champion banner, builds and enemy board.
// Painted at every client poll from the game state already fetched, two service endpoints and the
// publisher's static data. Outside text only ever reaches the page as text or attributes.

const CDN = API_BASE + "/champ_icon.php?px=32&id=";
const RUNE_CDN = STATIC_DATA_BASE + "/cdn/img/";
const ITEM_BUILD_URL = API_BASE + "/?endpoint=item_build&champion=";
const RUNE_BUILD_URL = API_BASE + "/?endpoint=rune_build&champion=";
const DEFAULT_DD_VERSION = "15.1.1";
const POSITION_LABELS = { top: "TOP", jungle: "JGL", middle: "MID", bottom: "ADC", utility: "SUP" };
const BUILD_ITEMS_SHOWN = 6;
// Nothing here may wait forever: a host that never answers must leave the painting as on a failure.
const STATIC_DATA_TIMEOUT_MS = 10000;
const BUILD_TIMEOUT_MS = 8000;

// Static data, null until its chain has succeeded (and for good when it failed).
let runeIconMap = null;    // Map: rune or tree id -> {icon, name}
let ddVersion = null;
let champDataMap = null;   // Map: champion key -> {slug, name}
let champIdByName = null;  // Map: champion name or id text -> champion key

const buildCache = new Map();
let buildKey = null;
let lastBuildIds = null;
const runeCache = new Map();
let runeChampKey = null;
let lastRuneBuild = null;
let enemyCast = null;

// The item icons follow the game version, which may arrive after the first icons are drawn.
function ITEM_CDN() {
  return STATIC_DATA_BASE + "/cdn/" + (ddVersion || DEFAULT_DD_VERSION) + "/img/item/";
}

function buildGuideUrl(slug) {
  return BUILD_GUIDE_BASE + "/lol/champions/" + encodeURIComponent(slug) + "/build?region=kr";
}

// The answer read as JSON whatever its status; a time-out aborts the body read as well.
async function fetchJsonWithin(url, ms, init) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), ms);
  try {
    const res = await fetch(url, { ...init, signal: ctl.signal });
    return await res.json();
  } finally {
    clearTimeout(timer);
  }
}

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isId = (v) => Number.isInteger(v) && v > 0;
const nonEmpty = (v) => typeof v === "string" && v !== "";
function positionLabel(pos) {
  const k = typeof pos === "string" ? pos.toLowerCase() : "";
  return Object.prototype.hasOwnProperty.call(POSITION_LABELS, k) ? POSITION_LABELS[k] : "";
}

// ---- Static data: two independent chains at page load, no retry.
async function currentDdVersion() {
  const list = await fetchJsonWithin(STATIC_DATA_BASE + "/api/versions.json", STATIC_DATA_TIMEOUT_MS);
  const v = Array.isArray(list) ? list[0] : null;
  // The version becomes part of every static-data path.
  if (typeof v !== "string" || !/^[0-9A-Za-z._-]+$/.test(v)) throw new Error("no game version");
  return v;
}

function dataUrl(version, file) {
  return STATIC_DATA_BASE + "/cdn/" + version + "/data/en_US/" + file;
}

async function loadRuneMap() {
  const version = await currentDdVersion();
  const trees = await fetchJsonWithin(dataUrl(version, "runesReforged.json"), STATIC_DATA_TIMEOUT_MS);
  if (!Array.isArray(trees)) throw new Error("no rune trees");
  const map = new Map();
  const add = (r) => {
    if (isObject(r) && isId(r.id) && typeof r.icon === "string") {
      map.set(r.id, { icon: r.icon, name: typeof r.name === "string" ? r.name : "" });
    }
  };
  for (const tree of trees) {
    add(tree);
    const slots = isObject(tree) && Array.isArray(tree.slots) ? tree.slots : [];
    for (const slot of slots) {
      if (isObject(slot) && Array.isArray(slot.runes)) slot.runes.forEach(add);
    }
  }
  runeIconMap = map;
  // A rune page fetched before the map came is painted now rather than at the next champion change.
  if (lastRuneBuild) paintRunes(lastRuneBuild);
}

async function loadChampionData() {
  const version = await currentDdVersion();
  const doc = await fetchJsonWithin(dataUrl(version, "champion.json"), STATIC_DATA_TIMEOUT_MS);
  if (!isObject(doc) || !isObject(doc.data)) throw new Error("no champion data");
  const byKey = new Map();
  const byName = new Map();
  for (const c of Object.values(doc.data)) {
    if (!isObject(c) || typeof c.key !== "string" || !/^[0-9]+$/.test(c.key) || !nonEmpty(c.id)) continue;
    const key = parseInt(c.key, 10);
    if (!isId(key)) continue;
    const lower = c.id.toLowerCase();
    const name = nonEmpty(c.name) ? c.name : c.id;
    byKey.set(key, { slug: lower === "monkeyking" ? "wukong" : lower, name });
    byName.set(name, key);
    byName.set(c.id, key);
  }
  ddVersion = version;
  champDataMap = byKey;
  champIdByName = byName;
}

function loadStaticData() {
  loadRuneMap().catch(() => {});
  loadChampionData().catch(() => {});
}

function wireBanner() {
  $("picked-champ-line").addEventListener("click", () => {
    const slug = $("picked-champ-line").dataset.slug;
    if (slug) invoke("open_browser", { url: buildGuideUrl(slug) }).catch(() => {});
  });
}

// ---- Banner.
function setBackground(el, url) {
  const want = url ? 'url("' + url + '")' : "";
  if (el.dataset.picture !== (url || "")) {
    el.dataset.picture = url || "";
    el.style.backgroundImage = want;
  }
}

function setSlug(slug) {
  const line = $("picked-champ-line");
  if (slug) {
    if (line.dataset.slug !== slug) line.dataset.slug = slug;
  } else if (line.hasAttribute("data-slug")) {
    line.removeAttribute("data-slug");
  }
}

function setHovering(on) {
  const banner = $("champ-picked-banner");
  if (banner.classList.contains("hovering") !== on) banner.classList.toggle("hovering", on);
}

function hideBannerAndBoxes() {
  setShown($("champ-picked-banner"), false);
  setShown($("item-strip"), false);
  setShown($("enemy-board"), false);
  setShown($("my-build"), false);
  buildKey = null;
  setShown($("idle-hint"), true);
  loadRunes("", "");
}

function updateChampPickedBanner(phase, state) {
  // A fault in painting must never keep the answer from reaching the relay.
  try {
    paintBanner(phase, state);
  } catch (e) {
    console.error("banner:", errorText(e));
  }
}

function paintBanner(phase, state) {
  const data = isObject(state) && isObject(state.data) ? state.data : null;
  if (phase === "InProgress" && data) {
    paintInGame(data);
    return;
  }
  if (phase !== "ChampSelect" || !data) {
    hideBannerAndBoxes();
    return;
  }
  setShown($("item-strip"), false);
  const team = Array.isArray(data.myTeam) ? data.myTeam : [];
  const me = team.find((p) => isObject(p) && Number.isInteger(p.cellId) && p.cellId === data.localPlayerCellId);
  let champId = me && isId(me.championId) ? me.championId : 0;
  const hovering = !!me && champId === 0;
  if (hovering) champId = getHoverChampionId(data, me.cellId);
  if (!me || champId === 0) {
    setShown($("champ-picked-banner"), false);
    loadRunes("", "");
    return;
  }
  const pos = typeof me.assignedPosition === "string" ? me.assignedPosition : "";
  const champ = champDataMap ? champDataMap.get(champId) : null;
  setBackground($("picked-icon"), CDN + champId + ".png");
  setHovering(hovering);
  setText($("picked-position"), positionLabel(pos));
  setText($("picked-champ-name"), champ ? champ.name : "...");
  setSlug(champ ? champ.slug : null);
  setShown($("champ-picked-banner"), true);
  loadRunes(champ ? champ.name : "", pos.toUpperCase());
}

function getHoverChampionId(data, cellId) {
  const groups = isObject(data) && Array.isArray(data.actions) ? data.actions : [];
  for (const group of groups) {
    if (!Array.isArray(group)) continue;
    for (const a of group) {
      if (isObject(a) && a.actorCellId === cellId && a.type === "pick" && a.completed === false &&
          isId(a.championId)) {
        return a.championId;
      }
    }
  }
  return 0;
}

// ---- In game.
function localLivePlayer(data) {
  if (!isObject(data)) return null;
  const players = Array.isArray(data.allPlayers) ? data.allPlayers.filter(isObject) : [];
  const active = isObject(data.activePlayer) ? data.activePlayer : {};
  const keys = [active.riotId, active.summonerName].filter(nonEmpty);
  for (const key of keys) {
    const p = players.find((e) => e.riotId === key || e.summonerName === key);
    if (p) return p;
  }
  // The live data sometimes names the local player without the tag: match on the part before "#".
  const bare = keys.length ? keys[0].split("#")[0] : "";
  if (bare === "") return null;
  return players.find((e) => {
    const id = nonEmpty(e.riotId) ? e.riotId : e.summonerName;
    return typeof id === "string" && id.split("#")[0] === bare;
  }) || null;
}

function champKeyOf(name) {
  const key = champIdByName && typeof name === "string" ? champIdByName.get(name) : undefined;
  return isId(key) ? key : 0;
}

function heldItemIds(items) {
  return (Array.isArray(items) ? items : []).filter((it) => isObject(it) && isId(it.itemID));
}

function paintInGame(data) {
  const me = localLivePlayer(data);
  if (!me || !nonEmpty(me.championName)) {
    setShown($("champ-picked-banner"), false);
    setShown($("item-strip"), false);
    setShown($("my-build"), false);
    buildKey = null;
    loadRunes("", "");
    return;
  }
  const key = champKeyOf(me.championName);
  const champ = key && champDataMap ? champDataMap.get(key) : null;
  if (key) setBackground($("picked-icon"), CDN + key + ".png");
  setHovering(false);

  const scores = isObject(me.scores) ? me.scores : {};
  const parts = [positionLabel(me.position)];
  if (typeof me.level === "number" && me.level > 0) parts.push("Lv " + me.level);
  if (scores.kills !== undefined && scores.kills !== null) {
    parts.push([scores.kills, scores.deaths, scores.assists].map((n) => n ?? 0).join("/"));
  }
  setText($("picked-position"), parts.filter((p) => p !== "").join("  "));
  const name = champ ? champ.name : me.championName;
  setText($("picked-champ-name"), name);
  setSlug(champ ? champ.slug : null);
  setShown($("champ-picked-banner"), true);

  loadRunes("", "");
  paintHeldItems(me.items);
  loadMyBuild(name, typeof me.position === "string" ? me.position.toUpperCase() : "");
  paintEnemies(data, me);
}

function itemImg(id, title) {
  const img = document.createElement("img");
  img.className = "item-icon";
  img.alt = "";
  if (title) img.title = String(title);
  // Trinkets and removed items have no picture on some versions: no empty frame for them.
  img.addEventListener("error", () => img.remove(), { once: true });
  img.src = ITEM_CDN() + id + ".png";
  return img;
}

function paintHeldItems(items) {
  const row = $("item-held");
  const held = heldItemIds(items);
  // The poll repaints several times a second: new pictures only when the items change, so an
  // unchanged strip costs the web view no requests (and a picture that failed is not asked again).
  const ids = held.map((it) => it.itemID + ":" + (it.displayName ?? "")).join(",");
  if (row.dataset.ids !== ids) {
    row.dataset.ids = ids;
    row.replaceChildren(...held.map((it) => itemImg(it.itemID, it.displayName)));
  }
  setShown($("item-strip"), held.length > 0);
}

// ---- Build box.
function loadMyBuild(champName, role) {
  const key = champName + "|" + role;
  if (key === buildKey) return;
  buildKey = key;
  if (!champName) {
    setShown($("my-build"), false);
    return;
  }
  if (buildCache.has(key)) {
    paintBuild(buildCache.get(key));
    return;
  }
  // The role only separates cache entries; the service answers per champion.
  fetchJsonWithin(ITEM_BUILD_URL + encodeURIComponent(champName), BUILD_TIMEOUT_MS, { credentials: "include" })
    .then((answer) => {
      buildCache.set(key, answer);
      if (buildKey === key) paintBuild(answer);
    }, () => {
      if (buildKey === key) setShown($("my-build"), false);
    })
    .catch((e) => console.error("build:", errorText(e)));
}

// The service may write an item id as a number or as its decimal text; anything else names no item.
function winnerItemId(w) {
  const id = typeof w.id === "string" && /^[0-9]{1,9}$/.test(w.id) ? Number(w.id) : w.id;
  return isId(id) ? id : 0;
}

function paintBuild(answer) {
  const winners = (isObject(answer) && Array.isArray(answer.winners) ? answer.winners : [])
    .filter(isObject).map((w) => ({ ...w, id: winnerItemId(w) })).filter((w) => w.id);
  if (!winners.length) {
    setShown($("my-build"), false);
    return;
  }
  setShown($("my-build"), true);
  const ids = winners.map((w) => w.id).join(",");
  if (ids !== lastBuildIds) {
    lastBuildIds = ids;
    $("build-items").replaceChildren(...winners.slice(0, BUILD_ITEMS_SHOWN).map((w) =>
      itemImg(w.id, typeof w.winrate === "number" && typeof w.games === "number"
        ? w.winrate + "% over " + w.games + " games" : "")));
  }
  const games = answer.games;
  setText($("build-meta"), typeof games === "number" && games !== 0 ? games + " games" : "");
}

// ---- Enemy board.
function paintEnemies(data, me) {
  const enemies = (Array.isArray(data.allPlayers) ? data.allPlayers : []).filter((p) =>
    isObject(p) && nonEmpty(p.team) && p.team !== me.team && heldItemIds(p.items).length > 0);
  setShown($("idle-hint"), false);
  const board = $("enemy-board");
  if (!enemies.length) {
    setShown(board, false);
    enemyCast = null;
    return;
  }
  setShown(board, true);
  const cast = enemies.map((e) => String(e.championName)).join("|");
  if (cast !== enemyCast) {
    enemyCast = cast;
    board.replaceChildren(...enemies.map(() => {
      const row = document.createElement("div");
      row.className = "enemy-row";
      const icon = document.createElement("div");
      icon.className = "enemy-icon";
      const score = document.createElement("span");
      score.className = "enemy-score";
      const items = document.createElement("div");
      items.className = "enemy-items";
      row.append(icon, score, items);
      return row;
    }));
  }
  enemies.forEach((e, i) => {
    const row = board.children[i];
    const [icon, score, items] = row.children;
    const key = champKeyOf(e.championName);
    setBackground(icon, key ? CDN + key + ".png" : "");
    const title = typeof e.championName === "string" ? e.championName : "";
    if (icon.title !== title) icon.title = title;
    const s = isObject(e.scores) ? e.scores : {};
    const level = e.level ?? 1;
    setText(score, (s.kills ?? 0) + "/" + (s.deaths ?? 0) + "/" + (s.assists ?? 0) + " · " +
      (s.creepScore ?? 0) + "cs · " + level);
    const held = heldItemIds(e.items);
    const ids = held.map((it) => it.itemID).join(",");
    if (items.dataset.ids !== ids) {
      items.dataset.ids = ids;
      items.replaceChildren(...held.map((it) => itemImg(it.itemID, it.displayName)));
    }
  });
}

// ---- Rune strip (champ select only).
function loadRunes(champName, role) {
  const key = champName + "|" + role;
  if (key === runeChampKey) return;
  runeChampKey = key;
  if (!champName) {
    lastRuneBuild = null;
    setShown($("rune-strip"), false);
    return;
  }
  if (runeCache.has(key)) {
    lastRuneBuild = runeCache.get(key);
    paintRunes(lastRuneBuild);
    return;
  }
  lastRuneBuild = null;
  let url = RUNE_BUILD_URL + encodeURIComponent(champName);
  if (role) url += "&role=" + encodeURIComponent(role);
  fetchJsonWithin(url, BUILD_TIMEOUT_MS, { credentials: "include" })
    .then((answer) => {
      const page = isObject(answer) && Array.isArray(answer.pages) && answer.pages.length ? answer.pages[0] : null;
      runeCache.set(key, page);
      if (runeChampKey !== key) return;
      lastRuneBuild = page;
      paintRunes(page);
    }, () => {
      if (runeChampKey === key) setShown($("rune-strip"), false);
    })
    .catch((e) => console.error("runes:", errorText(e)));
}

function runeImg(el, id) {
  const rune = runeIconMap ? runeIconMap.get(Number(id)) : undefined;
  if (!rune) {
    setShown(el, false);
    return;
  }
  el.src = RUNE_CDN + rune.icon;
  el.title = rune.name;
  setShown(el, true);
}

function runeRow(ids) {
  const imgs = [];
  for (const id of Array.isArray(ids) ? ids : []) {
    if (!runeIconMap.has(Number(id))) continue;
    const img = document.createElement("img");
    img.alt = "";
    runeImg(img, id);
    imgs.push(img);
  }
  return imgs;
}

function paintRunes(page) {
  const strip = $("rune-strip");
  if (!isObject(page) || !runeIconMap || !isObject(page.primary) || !isObject(page.sub)) {
    setShown(strip, false);
    return;
  }
  runeImg($("rune-keystone"), page.keystone);
  runeImg($("rune-sub-style"), page.sub.style);
  const primary = Array.isArray(page.primary.perks) ? page.primary.perks.slice(1) : [];
  $("rune-perks").replaceChildren(...runeRow(primary));
  $("rune-subs").replaceChildren(...runeRow(page.sub.perks));
  const meta = [];
  if (typeof page.winrate === "number") meta.push(page.winrate + "%");
  if (typeof page.games === "number") meta.push(page.games + (page.games === 1 ? " game" : " games"));
  setText($("rune-meta"), meta.join(" · "));
  setShown(strip, true);
}
