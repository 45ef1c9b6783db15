// Drives the real page with the real page-interface script in Debian's Chromium. The native side
// is a fake transport inside the page that records every call and answers from a script; every
// timer runs on Playwright's fake clock; every outside host is served from fixtures.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
// The served page is joined from page/index.html and page/script/*.js when the build is configured;
// the tests load that joined page (CTest names its folder), never the sources.
const PAGE_DIR = process.env.VOSTEL_PAGE_DIR || path.join(ROOT, 'build', 'default', 'page');
const INTERFACE = path.join(ROOT, 'src', 'shell', 'page_interface.js');
const CHROMIUM = process.env.VOSTEL_CHROMIUM || '/usr/bin/chromium';

const HOSTS = {
  API_BASE: 'https://api.vostel.test',
  SITE_BASE: 'https://www.vostel.test',
  SIGNIN_BASE: 'https://signin.vostel.test',
  LIVE_BASE: 'https://live.vostel.test',
  STATIC_DATA_BASE: 'https://static.vostel.test',
  BUILD_GUIDE_BASE: 'https://guide.vostel.test',
  FONT_CSS_BASE: 'https://fonts.vostel.test',
  FONT_FILE_BASE: 'https://fontfiles.vostel.test',
};
const PAGE_ORIGIN = 'https://page.vostel.test';
const T0 = Date.parse('2030-01-01T12:00:00Z');
const ACK_VERSION = '2026-11-replays';

// The font host's answer: one face per family and weight the page asks for, each file served from
// a system font (fonts-dejavu-core) under the family's name.
const FONT_FILE = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
const FONT_FACES = [['Indie Flower', 400], ['Nothing You Could Do', 400], ['Caveat', 700],
  ['JetBrains Mono', 400], ['JetBrains Mono', 500]];
function fontCss() {
  return FONT_FACES.map(([family, weight], i) => `@font-face { font-family: '${family}'; font-style: normal; ` +
    `font-weight: ${weight}; font-display: swap; src: url(${HOSTS.FONT_FILE_BASE}/f${i}.ttf) format('truetype'); }`).join('\n');
}

function pageHtml() {
  if (!fs.existsSync(path.join(PAGE_DIR, 'index.html'))) {
    throw new Error(`no joined page in ${PAGE_DIR}: configure the build first (cmake --preset default) or set VOSTEL_PAGE_DIR`);
  }
  let html = fs.readFileSync(path.join(PAGE_DIR, 'index.html'), 'utf8');
  for (const [k, v] of Object.entries(HOSTS)) html = html.split(`@${k}@`).join(v);
  return html.split('@VERSION@').join('0.2.53');
}

// Runs in the page before anything else: the recording transport. Rules per command:
// an array of one-shot answers consumed first, then the default answer.
// An answer is {ok: value} | {err: "text"} | {hold: true} (settled later by release()).
function installFakeTransport(initial) {
  const fake = {
    calls: [],
    defaults: initial.defaults || {},
    queues: initial.queues || {},
    held: [],
  };
  window.__fake = fake;
  function answer(cmd) {
    const q = fake.queues[cmd];
    if (q && q.length) return q.shift();
    if (Object.prototype.hasOwnProperty.call(fake.defaults, cmd)) return fake.defaults[cmd];
    return { err: 'no answer scripted for ' + cmd };
  }
  window.webkit = {
    messageHandlers: {
      vostel: {
        postMessage(text) {
          const msg = JSON.parse(text);
          fake.calls.push({ cmd: msg.cmd, args: msg.args, at: Date.now(), secret: msg.secret });
          const a = answer(msg.cmd);
          if (a.hold) {
            return new Promise((resolve) => fake.held.push({ cmd: msg.cmd, resolve }));
          }
          return Promise.resolve(JSON.stringify(a));
        },
      },
    },
  };
}

// Runs in the page before anything else: notes every load the page starts towards another host, so that
// the harness can wait, after each step, until the router in the test process has seen it and, once
// answered, until the page has taken the answer. Moving the fake clock does not move the browser's
// network: a request reaches the router some real time after the page made it. A fetch is open until
// it settles and its body has been read; a picture, the frame or a style sheet until its load or
// error event (that also ends the ones Chromium serves from its memory cache without asking the
// network). Loads that style sheets start (fonts, background pictures) are not noted.
function installNetWatch() {
  const net = { doc: Math.random(), list: [], reads: 0 };
  window.__net = net;
  const outsideUrl = (raw) => {
    try {
      const url = new URL(raw, document.baseURI);
      if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.origin === location.origin) return null;
      url.hash = '';
      return url.href;
    } catch (_e) {
      return null;
    }
  };
  // end: null while open; "done" once settled, which a load that went out does only after the router
  // saw it; "dropped" when the page gave it up, perhaps before it went out.
  const note = (type, method, url) => {
    const e = { key: `${type} ${method} ${url}`, end: null };
    net.list.push(e);
    return e;
  };

  const bodies = new WeakSet();
  const fetch = window.fetch;
  window.fetch = function (input, init) {
    const request = input instanceof Request ? input : null;
    const url = outsideUrl(request ? request.url : String(input));
    let method = (init && init.method) || (request ? request.method : 'GET');
    if (/^(delete|get|head|options|post|put)$/i.test(method)) method = method.toUpperCase();
    const p = fetch.apply(this, arguments);
    if (url) {
      const e = note('fetch', method, url);
      p.then((res) => { bodies.add(res); e.end = 'done'; },
        (err) => { e.end = err && err.name === 'AbortError' ? 'dropped' : 'done'; });
    }
    return p;
  };
  for (const m of ['arrayBuffer', 'blob', 'formData', 'json', 'text']) {
    const read = Response.prototype[m];
    Response.prototype[m] = function () {
      const p = read.apply(this, arguments);
      if (bodies.has(this)) {
        net.reads += 1;
        const end = () => { net.reads -= 1; };
        p.then(end, end);
      }
      return p;
    };
  }

  // One open load per element: a new address replaces the old load, which may never have gone out.
  const current = new WeakMap();
  const ended = (el) => {
    const e = current.get(el);
    if (e) { e.end = 'done'; current.delete(el); }
  };
  function watchSrc(proto, type, listen) {
    const d = Object.getOwnPropertyDescriptor(proto, 'src');
    const listening = new WeakSet();
    Object.defineProperty(proto, 'src', {
      ...d,
      set(v) {
        const before = current.get(this);
        if (before) { before.end = 'dropped'; current.delete(this); }
        d.set.call(this, v);
        const url = outsideUrl(d.get.call(this));
        if (!url) return;
        current.set(this, note(type, 'GET', url));
        if (!listening.has(this)) { listening.add(this); listen(this); }
      },
    });
  }
  // A style sheet of another host (the web fonts' sheet of the markup) is noted as the parser adds it.
  new MutationObserver((records) => {
    for (const r of records) {
      for (const el of r.addedNodes) {
        const url = el instanceof HTMLLinkElement && /(^|\s)stylesheet(\s|$)/i.test(el.rel) && outsideUrl(el.href);
        if (!url) continue;
        const e = note('stylesheet', 'GET', url);
        const end = () => { e.end = 'done'; };
        el.addEventListener('load', end);
        el.addEventListener('error', end);
      }
    }
  }).observe(document, { childList: true, subtree: true });
  watchSrc(HTMLImageElement.prototype, 'image', (el) => {
    el.addEventListener('load', () => ended(el));
    el.addEventListener('error', () => ended(el));
  });
  // The frame's load event comes for an error page too, and for a change of the fragment alone, which
  // loads nothing. A document of the page's own origin (about:blank) is not the outside one.
  watchSrc(HTMLIFrameElement.prototype, 'document', (el) => {
    el.addEventListener('load', () => {
      try {
        if (el.contentWindow.location.href) return;
      } catch (_e) { /* another origin: the outside page or its error page */ }
      ended(el);
    });
  });
}

const DEFAULT_ANSWERS = {
  get_session: { ok: null },
  relay_connect: { ok: null },
  relay_disconnect: { ok: null },
  relay_update_code: { ok: null },
  relay_send: { ok: null },
  relay_status: { ok: true },
  relay_last_error: { ok: null },
  get_lcu_status: { err: 'League client not detected' },
  get_game_state: { ok: { phase: 'None' } },
  get_current_summoner: { err: 'League client not detected' },
  link_account: { ok: null },
  start_auth_flow: { ok: 51234 },
  signout: { ok: null },
  open_browser: { ok: null },
  set_close_hides: { ok: null },
  games_sync: { ok: 0 },
  rank_past_sync: { ok: 0 },
  replays_sync: { ok: 0 },
  bench_lcu: { ok: { avg_ms: 1.5, min_ms: 1, max_ms: 2, process_memory_mb: 40 } },
  'plugin:app|version': { ok: '0.2.53' },
  'plugin:updater|check': { ok: null },
  // The shell registers the stored hotkey at every load, as the real one does.
  'plugin:global-shortcut|unregister_all': { ok: null },
  'plugin:global-shortcut|register': { ok: null },
};

let browser = null;
async function launch() {
  if (browser) return browser;
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return browser;
}
async function closeBrowser() {
  if (browser) await browser.close();
  browser = null;
}

// The outside hosts' answers: the fonts as the options say, then the test's own onRequest, else
// nothing is reachable.
async function serveOutside(route, url, opts) {
  if (url.startsWith(HOSTS.FONT_CSS_BASE)) {
    if (opts.fonts === 'hang') return undefined; // never answered: the page must not wait for it
    if (opts.fonts === 'serve') return route.fulfill({ contentType: 'text/css', body: fontCss() });
    return route.abort('internetdisconnected');
  }
  if (url.startsWith(HOSTS.FONT_FILE_BASE) && opts.fonts === 'serve') {
    return route.fulfill({ contentType: 'font/ttf', headers: { 'access-control-allow-origin': '*' },
      body: fs.readFileSync(FONT_FILE) });
  }
  if (opts.onRequest) {
    const handled = await opts.onRequest(route);
    if (handled) return undefined;
  }
  return route.abort('internetdisconnected');
}

// Real time the harness waits, at most, for the page's outside requests to reach the router and for
// the page to take the answers given; only a fault gets near it.
const OUTSIDE_LIMIT_MS = 15000;
const ANSWERS = ['fulfill', 'abort', 'continue', 'fallback'];

// The test process's half of the watch (installNetWatch is the page's): pairs each load the page
// noted with a request the router saw, by type, method and address, in order.
function outsideWatch(page) {
  const seen = [];      // {key, state: "handling" | "held" | "answered"} in the order they came
  const taken = new Set();
  let doc = null;
  let base = 0;         // index in the page's list of the first load not yet settled and paired
  let paired = [];      // from base on: the record each load was paired with, null for none
  return {
    // Runs the router's answer for one request, noting whether it was answered or kept unanswered.
    async routed(route, serve) {
      const rec = { key: `${route.request().resourceType()} ${route.request().method()} ${route.request().url()}`,
        state: 'handling' };
      seen.push(rec);
      for (const m of ANSWERS) {
        const answer = route[m];
        route[m] = (...args) => { rec.state = 'answered'; return answer.apply(route, args); };
      }
      try {
        return await serve();
      } finally {
        if (rec.state === 'handling') rec.state = 'held';
      }
    },
    // Waits until every load the page has started reached the router and every answer given to an
    // open one was taken; a load the router keeps unanswered holds nothing up.
    async wait(step) {
      const until = Date.now() + OUTSIDE_LIMIT_MS;
      for (;;) {
        await settle(page);
        const snap = await page.evaluate((from) => {
          const n = window.__net;
          return n && { doc: n.doc, reads: n.reads, list: n.list.slice(from).map((e) => ({ key: e.key, end: e.end })) };
        }, base);
        if (!snap) return;
        if (snap.doc !== doc) {
          // A new document (a reload) starts its list afresh: pair it from its start.
          const whole = base === 0;
          doc = snap.doc; base = 0; paired = [];
          if (!whole) continue;
        }
        const waiting = [];
        snap.list.forEach((e, i) => {
          if (paired[i] === undefined) {
            const rec = seen.find((r) => r.key === e.key && !taken.has(r));
            if (rec) { taken.add(rec); paired[i] = rec; }
            else if (e.end) paired[i] = null;
            else { waiting.push(`${e.key}: not at the router yet`); return; }
          }
          if (!e.end && paired[i] && paired[i].state !== 'held') {
            waiting.push(`${e.key}: ${paired[i].state === 'answered' ? 'answered, not yet taken by the page' : 'being answered'}`);
          }
        });
        if (snap.reads) waiting.push(`${snap.reads} answer bodies being read`);
        let done = 0;
        while (done < snap.list.length && snap.list[done].end && paired[done] !== undefined) done += 1;
        base += done;
        paired = paired.slice(done);
        if (!waiting.length) return;
        if (Date.now() > until) {
          throw new Error(`${step}: after ${OUTSIDE_LIMIT_MS / 1000} s of real time the page's outside requests ` +
            `still wait: ${waiting.join('; ')}`);
        }
        await new Promise((r) => setTimeout(r, 10));
      }
    },
  };
}

// Real time the harness waits, at most, for the page's style transitions and finite animations to end.
const DRAWN_LIMIT_MS = 15000;

// Waits until no style transition or finite animation of the page is running, so that what a test reads
// of visibility, colour or geometry is where the style sheet ends, not a frame on the way there. These
// run on the document's own timeline, in real time: the fake clock does not move them. Asking for the
// animations brings the styles up to date first, so a change just made starts its transitions here.
// Endless animations (the wordmark's hop, a spinner) are left running; paused ones hold nothing up.
async function drawnSettled(page, step) {
  // In the page: the running ones, described, or (wait) a promise that holds until each has ended.
  const running = (wait) => page.evaluate((w) => {
    const list = document.getAnimations().filter((a) => a.playState === 'running' && a.effect &&
      Number.isFinite(a.effect.getComputedTiming().endTime));
    if (w) return Promise.all(list.map((a) => a.finished.catch(() => {}))).then(() => []);
    return list.map((a) => {
      const el = a.effect.target;
      const what = a.transitionProperty ? `transition of ${a.transitionProperty}` : `animation ${a.animationName || a.id}`;
      return `${what} on ${el ? el.id || el.className || el.tagName : 'nothing'}`;
    });
  }, wait);
  const until = Date.now() + DRAWN_LIMIT_MS;
  for (;;) {
    const left = await running(false);
    if (!left.length) return;
    if (Date.now() > until) {
      throw new Error(`${step}: after ${DRAWN_LIMIT_MS / 1000} s of real time the page still animates: ${left.join('; ')}`);
    }
    // Each ends (or is cancelled) by itself; the ones that their ending starts are looked at again.
    await Promise.race([
      running(true).catch(() => {}),
      new Promise((r) => setTimeout(r, Math.max(0, until - Date.now()) + 1)),
    ]);
  }
}

// Opens the page. opts: answers (defaults to override), queues, storage (localStorage keys),
// colorScheme, viewport, clipboard ("allow" | "refuse" | "missing"), fonts ("abort" | "hang" | "serve"),
// beforeLoad(page) for extra set-up, onRequest(route) for the outside hosts: it answers a request and
// gives true, or gives false to leave it unreachable; a request to be answered later is kept by
// giving true without answering. The replay acknowledgement counts as answered unless the storage
// names its key (null: absent, a first launch). Every step that moves the page (opening it, run(),
// release()) ends once the page's outside requests have reached the router and the answers given
// have been taken, so h.outside is complete when a step returns, and once the style transitions and
// finite animations that the step started have ended. A test that changes the page by itself (a click,
// an evaluate) calls h.drawn() before it reads what is drawn.
async function openPage(opts = {}) {
  const b = await launch();
  const context = await b.newContext({
    viewport: opts.viewport || { width: 300, height: 300 },
    colorScheme: opts.colorScheme || 'dark',
    serviceWorkers: 'block',
  });
  if (opts.clipboard !== 'refuse') {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: PAGE_ORIGIN });
  }
  const page = await context.newPage();
  const outside = [];
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(m.text()));
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));

  const html = pageHtml();
  const css = fs.readFileSync(path.join(PAGE_DIR, 'style.css'), 'utf8');
  const net = outsideWatch(page);
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url === PAGE_ORIGIN + '/index.html') return route.fulfill({ contentType: 'text/html', body: html });
    if (url === PAGE_ORIGIN + '/style.css') return route.fulfill({ contentType: 'text/css', body: css });
    outside.push({ url, method: route.request().method(), headers: route.request().headers(),
      body: route.request().postData() });
    return net.routed(route, () => serveOutside(route, url, opts));
  });

  const initial = {
    defaults: { ...DEFAULT_ANSWERS, ...(opts.answers || {}) },
    queues: opts.queues || {},
  };
  await page.addInitScript(installNetWatch);
  await page.addInitScript(installFakeTransport, initial);
  const storage = { vostel_connector_ack: ACK_VERSION, ...(opts.storage || {}) };
  await page.addInitScript((s) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(s)) if (v !== null) localStorage.setItem(k, v);
  }, storage);
  if (opts.clipboard === 'missing') {
    await page.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'clipboard', { value: undefined, configurable: true });
    });
  }
  if (opts.clipboard === 'refuse') {
    await page.addInitScript(() => {
      Object.defineProperty(navigator, 'clipboard', {
        value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) },
      });
    });
  }
  await page.addInitScript({ content: fs.readFileSync(INTERFACE, 'utf8') });
  // Paused from the start: only run() moves page time, so every wait is exact.
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 60000);
  if (opts.beforeLoad) await opts.beforeLoad(page);
  await page.goto(PAGE_ORIGIN + '/index.html', { waitUntil: 'domcontentloaded' });
  // One step's ending: the outside requests it started have been seen, and what it drew has settled.
  const stepDone = async (step) => { await net.wait(step); await drawnSettled(page, step); };
  await stepDone('opening the page');

  const h = {
    page, context, outside, consoleLines, pageErrors,
    // Every recorded call, optionally of one command.
    calls: async (cmd) => {
      const all = await page.evaluate(() => window.__fake.calls);
      return cmd ? all.filter((c) => c.cmd === cmd) : all;
    },
    clearCalls: () => page.evaluate(() => { window.__fake.calls.length = 0; }),
    // Relay messages handed to relay_send, in order.
    sent: async () => (await h.calls('relay_send')).map((c) => c.args.message),
    setDefault: (cmd, answer) => page.evaluate(([c, a]) => { window.__fake.defaults[c] = a; }, [cmd, answer]),
    queue: (cmd, ...answers) => page.evaluate(([c, a]) => {
      (window.__fake.queues[c] = window.__fake.queues[c] || []).push(...a);
    }, [cmd, answers]),
    heldCount: (cmd) => page.evaluate((c) => window.__fake.held.filter((x) => x.cmd === c).length, cmd),
    release: (cmd, answer) => page.evaluate(([c, a]) => {
      const i = window.__fake.held.findIndex((x) => x.cmd === c);
      if (i < 0) throw new Error('nothing held for ' + c);
      const [x] = window.__fake.held.splice(i, 1);
      x.resolve(JSON.stringify(a));
    }, [cmd, answer]).then(() => stepDone(`release(${cmd})`)),
    run: async (ms) => { await page.clock.runFor(ms); await stepDone(`run(${ms})`); },
    // Waits, without moving the page's clock, until the answers the test gave outside requests
    // (a held route answered later) have been taken and what the page asked for in turn has arrived.
    outsideSettled: () => stepDone('outsideSettled()'),
    // Waits, without moving the page's clock, until the page's style transitions and finite animations
    // have ended: after a change made other than through a step, before reading what is drawn.
    drawn: () => drawnSettled(page, 'drawn()'),
    state: (expr) => page.evaluate(expr),
    text: (sel) => page.locator(sel).textContent(),
    shown: async (sel) => { await drawnSettled(page, `shown(${sel})`); return page.locator(sel).isVisible(); },
    close: () => context.close(),
  };
  return h;
}

// Lets pending promise chains of the page finish (fake answers resolve as microtasks and tasks).
async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

// Waits for an event the test looks for (a promise), failing after the harness's limit of real time.
async function bounded(what, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: not after ${OUTSIDE_LIMIT_MS / 1000} s of real time`)), OUTSIDE_LIMIT_MS);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

function tmpDir() { return fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-page-')); }

module.exports = { openPage, closeBrowser, bounded, HOSTS, PAGE_ORIGIN, DEFAULT_ANSWERS, ACK_VERSION, FONT_FACES, tmpDir };
