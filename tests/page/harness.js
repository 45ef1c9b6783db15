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

// Opens the page. opts: answers (defaults to override), queues, storage (localStorage keys),
// colorScheme, viewport, clipboard ("allow" | "refuse" | "missing"), fonts ("abort" | "hang" | "serve"),
// beforeLoad(page) for extra set-up. The replay acknowledgement counts as answered unless the
// storage names its key (null: absent, a first launch).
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
  await context.route('**/*', async (route) => {
    const url = route.request().url();
    if (url === PAGE_ORIGIN + '/index.html') return route.fulfill({ contentType: 'text/html', body: html });
    if (url === PAGE_ORIGIN + '/style.css') return route.fulfill({ contentType: 'text/css', body: css });
    outside.push({ url, method: route.request().method(), headers: route.request().headers(),
      body: route.request().postData() });
    if (url.startsWith(HOSTS.FONT_CSS_BASE)) {
      if (opts.fonts === 'hang') return; // never answered: the page must not wait for it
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
  });

  const initial = {
    defaults: { ...DEFAULT_ANSWERS, ...(opts.answers || {}) },
    queues: opts.queues || {},
  };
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
  await settle(page);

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
    }, [cmd, answer]),
    run: async (ms) => { await page.clock.runFor(ms); await settle(page); },
    state: (expr) => page.evaluate(expr),
    text: (sel) => page.locator(sel).textContent(),
    shown: (sel) => page.locator(sel).isVisible(),
    close: () => context.close(),
  };
  return h;
}

// Lets pending promise chains of the page finish (fake answers resolve as microtasks and tasks).
async function settle(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

function tmpDir() { return fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-page-')); }

module.exports = { openPage, closeBrowser, HOSTS, PAGE_ORIGIN, DEFAULT_ANSWERS, ACK_VERSION, FONT_FACES, tmpDir };
