// Loopback peers of the end-to-end runs: a test authority made with the openssl tool, the service's
// HTTPS API, the relay (TLS WebSocket, frames recorded as received) and the game client's local API in
// its plain-HTTP developer form. The program under test is built with these fixed loopback addresses.
'use strict';
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const tls = require('node:tls');
const zlib = require('node:zlib');
const { before, after } = require('node:test');
const { execFileSync, spawn } = require('node:child_process');

const SERVICE_PORT = 47443;
// The publisher's static data as the page tests serve it (a trimmed version list, champions and runes).
const STATIC_DATA_DIR = path.join(__dirname, '..', 'page', 'fixtures', 'static-data');
const RELAY_PORT = 47444;

// A root and one leaf for localhost / 127.0.0.1, written to `dir`; the root goes to SSL_CERT_FILE.
function makeCerts(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  run('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'ca.key',
    '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Vostel E2E Root',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'leaf.key',
    '-out', 'leaf.csr', '-subj', '/CN=localhost');
  fs.writeFileSync(path.join(dir, 'leaf.ext'),
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'leaf.pem',
    '-days', '2', '-extfile', 'leaf.ext');
  return {
    caFile: path.join(dir, 'ca.pem'),
    key: fs.readFileSync(path.join(dir, 'leaf.key')),
    cert: fs.readFileSync(path.join(dir, 'leaf.pem')),
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

// A square PNG of one colour shading to darker towards the bottom right: enough to tell icons apart on
// a screenshot without any picture files.
function crc32(buf) {
  let c = ~0;
  for (const b of buf) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function iconPng(seed, size = 32) {
  const h = crypto.createHash('sha256').update(String(seed)).digest();
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 3);
    for (let x = 0; x < size; x++) {
      const f = 1 - (x + y) / (4 * size);
      for (let ch = 0; ch < 3; ch++) row[1 + x * 3 + ch] = Math.round((60 + (h[ch] % 180)) * f);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0); ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// What the page asks of the static-data host and of the service's build endpoints; null when the
// path is none of those. builds / runes: champion name -> answer (absent: 404).
function pageAsset(req, opts) {
  const url = new URL(req.url, 'https://127.0.0.1');
  const p = url.pathname;
  // The page's own origin may send cookies, so it is named rather than "*".
  const cors = { 'access-control-allow-origin': req.headers.origin || '*', 'access-control-allow-credentials': 'true' };
  const png = (seed) => ({ status: 200, headers: { 'content-type': 'image/png' }, body: iconPng(seed) });
  if (p === '/champ_icon.php') return png('champ' + url.searchParams.get('id'));
  if (p.startsWith('/cdn/img/') || /^\/cdn\/[^/]+\/img\//.test(p)) return png(p);
  if (p === '/api/versions.json' || p.startsWith('/cdn/')) {
    const file = path.join(STATIC_DATA_DIR, p);
    if (!file.startsWith(STATIC_DATA_DIR + path.sep) || !fs.existsSync(file)) return { status: 404, headers: cors, body: '' };
    return { status: 200, headers: { ...cors, 'content-type': 'application/json' }, body: fs.readFileSync(file) };
  }
  const endpoint = url.searchParams.get('endpoint');
  if (p === '/' && (endpoint === 'item_build' || endpoint === 'rune_build')) {
    const table = (endpoint === 'item_build' ? opts.builds : opts.runes) || {};
    const answer = table[url.searchParams.get('champion')];
    if (answer === undefined) return { status: 404, headers: cors, body: '' };
    return { status: 200, headers: { ...cors, 'content-type': 'application/json' }, body: JSON.stringify(answer) };
  }
  return null;
}

// The service: device registration, the operations the native side calls and what the page fetches
// (static data, icons, builds); everything recorded.
// opts.port replaces the fixed port; opts.intercept(req, res, body) answers first when it returns true.
async function startService(certs, opts = {}) {
  const requests = [];
  const server = https.createServer({ key: certs.key, cert: certs.cert }, async (req, res) => {
    const body = await readBody(req);
    requests.push({ method: req.method, url: req.url, headers: req.headers, body, at: Date.now() });
    if (opts.intercept && await opts.intercept(req, res, body)) return undefined;
    const json = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.url === '/auth/device.php' && req.method === 'POST') return json(200, { token: 'device-token-e2e' });
    if (req.url.startsWith('/index.php?endpoint=rehearsal_active')) return json(200, { active: false });
    if (req.url.startsWith('/index.php?endpoint=link_account')) return json(200, { ok: true });
    // The history sync's operations: the service wants nothing, so each run ends after its first request.
    const op = /^\/index\.php\?endpoint=(\w+)/.exec(req.url);
    if (op && ['games_wanted', 'replay_wanted', 'rank_past_wanted'].includes(op[1])) return json(200, { wanted: [] });
    if (op && ['game_seen', 'replay_note', 'rank_past', 'replay_put'].includes(op[1])) return json(200, { ok: true });
    if (req.url.startsWith('/login/signin.php') && opts.onSignin) return opts.onSignin(req, res);
    if (opts.onRequest && opts.onRequest(req, res)) return undefined;
    const asset = pageAsset(req, opts);
    if (asset) {
      res.writeHead(asset.status, asset.headers);
      return res.end(asset.body);
    }
    res.writeHead(404);
    return res.end();
  });
  await listen(server, opts.port ?? SERVICE_PORT);
  return { requests, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// The relay: TLS, the WebSocket upgrade, and every client frame decoded (client frames are masked).
// stall(ms) stops reading and answering on every open connection for that long.
async function startRelay(certs, opts = {}) {
  const texts = [];   // {connection, text, at}
  const upgrades = [];
  let connections = 0;
  const sockets = new Set();
  const server = tls.createServer({ key: certs.key, cert: certs.cert }, (sock) => {
    sockets.add(sock);
    sock.on('close', () => sockets.delete(sock));
    sock.on('error', () => {});
    let buf = Buffer.alloc(0);
    let upgraded = false;
    let conn = 0;
    sock.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      if (!upgraded) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buf.subarray(0, end).toString('latin1');
        buf = buf.subarray(end + 4);
        const key = /sec-websocket-key:\s*(\S+)/i.exec(head);
        if (!key) { sock.end('HTTP/1.1 400 Bad Request\r\n\r\n'); return; }
        upgrades.push(head);
        const accept = crypto.createHash('sha1').update(key[1] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        sock.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
          `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        upgraded = true;
        conn = ++connections;
      }
      for (;;) {
        if (buf.length < 2) return;
        const opcode = buf[0] & 0x0f;
        const masked = (buf[1] & 0x80) !== 0;
        let len = buf[1] & 0x7f;
        let off = 2;
        if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); off = 4; }
        else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); off = 10; }
        const maskOff = off;
        if (masked) off += 4;
        if (buf.length < off + len) return;
        const payload = Buffer.from(buf.subarray(off, off + len));
        if (masked) for (let i = 0; i < len; i++) payload[i] ^= buf[maskOff + (i % 4)];
        buf = buf.subarray(off + len);
        if (opcode === 1) texts.push({ connection: conn, text: payload.toString('utf8'), at: process.hrtime.bigint() });
        else if (opcode === 9) sock.write(Buffer.concat([Buffer.from([0x8a, payload.length]), payload]));
        else if (opcode === 8) { sock.end(Buffer.from([0x88, 0])); return; }
      }
    });
  });
  await listen(server, opts.port ?? RELAY_PORT);
  return {
    texts,
    upgrades,
    open: () => sockets.size,
    stall: (ms) => { for (const s of sockets) { s.pause(); setTimeout(() => s.resume(), ms); } },
    messages: () => texts.map((t) => ({ connection: t.connection, ...JSON.parse(t.text) })),
    connections: () => connections,
    dropAll: () => { for (const s of sockets) s.destroy(); },
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }),
  };
}

// The game client's local API over plain HTTP (the developer override form), Basic "riot:<token>".
// state.session may be a function giving the session of each read; opts.port fixes the port.
async function startGameClient(token = 'lcu-e2e-token', opts = {}) {
  const state = {
    phase: 'Lobby',
    session: null,
    summoner: { puuid: 'puuid-e2e-1', summonerLevel: 321 },
    chat: { gameName: 'Tester One', gameTag: 'E2E' },
    history: [],       // match-history entries of the player
    requests: 0,
    firstRequestAt: null,
    sessionReads: [],  // times the champ-select session was read, with the version served
    phaseReads: [],    // the phases served, in order
  };
  const expected = 'Basic ' + Buffer.from('riot:' + token).toString('base64');
  const server = http.createServer((req, res) => {
    state.requests++;
    if (state.firstRequestAt === null) state.firstRequestAt = Date.now();
    if (req.headers.authorization !== expected) { res.writeHead(401); return res.end(); }
    const json = (value) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(value)); };
    const url = req.url.split('?')[0];
    if (url === '/lol-gameflow/v1/gameflow-phase') { state.phaseReads.push(state.phase); return json(state.phase); }
    if (url === '/lol-champ-select/v1/session' && state.session) {
      const session = typeof state.session === 'function' ? state.session() : state.session;
      state.sessionReads.push({ at: process.hrtime.bigint(), version: session.version });
      return json(session);
    }
    if (url === '/lol-summoner/v1/current-summoner') return json(state.summoner);
    if (url === '/lol-chat/v1/me') return json(state.chat);
    if (/^\/lol-match-history\/v1\/products\/lol\/[^/]+\/matches$/.test(url)) return json({ games: { games: state.history } });
    res.writeHead(404);
    return res.end();
  });
  const port = await listen(server, opts.port ?? 0);
  return { state, port, token, mock: `${port}:${token}`, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// The web view checks TLS against the system's fixed bundle file and nothing in the environment moves it,
// so a page that fetches from the fakes runs the program in a mount namespace (bubblewrap) where that
// file also holds the test root. The machine's own bundle is not touched.
const SYSTEM_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';
function webViewTrustWrapper(dir, certs) {
  const bundle = path.join(dir, 'webview-trust.crt');
  const system = fs.existsSync(SYSTEM_BUNDLE) ? fs.readFileSync(SYSTEM_BUNDLE) : Buffer.alloc(0);
  fs.writeFileSync(bundle, Buffer.concat([system, Buffer.from('\n'), fs.readFileSync(certs.caFile)]));
  return ['bwrap', '--dev-bind', '/', '/', '--ro-bind', bundle, SYSTEM_BUNDLE, '--die-with-parent', '--'];
}

// Per test file: the built program, and a temporary folder with a fresh test authority made before
// the file's tests and removed after them.
function e2eFixture() {
  const fx = { binary: process.env.VOSTEL_E2E_BINARY, dir: null, certs: null };
  before(() => {
    assert.ok(fx.binary && fs.existsSync(fx.binary), 'VOSTEL_E2E_BINARY must name the built program');
    assert.ok(process.env.DISPLAY, 'run under tests/x/run-under-x');
    fx.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-e2e-'));
    fx.certs = makeCerts(fx.dir);
  });
  after(() => fs.rmSync(fx.dir, { recursive: true, force: true }));
  return fx;
}

// Starts the program with a home and runtime folder of its own under the fixture's folder; stop()
// ends it, `exited` gives its exit code. opts.trustInWebView: the page's own requests to the fakes
// pass TLS as well (see above).
let programRuns = 0;
function startProgram(fx, env = {}, opts = {}) {
  const { binary, dir, certs } = fx;
  const run = ++programRuns;
  const home = path.join(dir, `home-${run}`);
  const runtime = path.join(dir, `runtime-${run}`);
  fs.mkdirSync(home);
  fs.mkdirSync(runtime, { mode: 0o700 });
  const log = fs.openSync(path.join(dir, `program-${run}.log`), 'w');
  const argv = [...(opts.trustInWebView ? webViewTrustWrapper(dir, certs) : []), binary];
  const programEnv = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: runtime, SSL_CERT_FILE: certs.caFile, SSL_CERT_DIR: dir, ...env };
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', log, log], env: programEnv });
  const exited = new Promise((r) => child.on('exit', r));
  return {
    child,
    home,
    env: programEnv,  // for a second launch of the same user
    exited,           // the exit code
    log: path.join(dir, `program-${run}.log`),
    stop: async () => {
      child.kill('SIGTERM');
      if (await Promise.race([exited.then(() => true), sleep(5000).then(() => false)])) return;
      child.kill('SIGKILL');
      await exited;
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(what, pred, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (pred()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// What window `id` shows, as the X server has it (xwd's dump of the window): pixel(x, y) gives
// [r, g, b] of a point in the window, null outside it; null for the whole picture while the window is
// not there to read.
function windowImage(id) {
  let d;
  try { d = execFileSync('xwd', ['-id', String(id), '-silent'], { stdio: ['ignore', 'pipe', 'ignore'] }); } catch (_e) { return null; }
  if (d.length < 100) return null;
  const f = (i) => d.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, ncolors] = [f(0), f(4), f(5), f(7), f(11), f(12), f(19)];
  const masks = [f(14), f(15), f(16)];
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd gave ${bitsPerPixel} bits a pixel; 24 or 32 are read`);
  const bytes = bitsPerPixel / 8;
  const start = headerSize + ncolors * 12;
  if (d.length < start + bytesPerLine * height) return null;
  const channel = (v, mask) => {
    let shift = 0;
    while (mask && !((mask >>> shift) & 1)) shift++;
    return (v & mask) >>> shift;
  };
  return {
    width,
    height,
    pixel(x, y) {
      if (x < 0 || y < 0 || x >= width || y >= height) return null;
      const at = start + y * bytesPerLine + x * bytes;
      const v = byteOrder === 0 ? d.readUIntLE(at, bytes) : d.readUIntBE(at, bytes);
      return masks.map((m) => channel(v, m));
    },
  };
}

// Waits until window `id` draws what `pred(image)` looks for.
async function waitForDrawn(what, id, pred, ms = 30000) {
  await waitFor(what, () => { const image = windowImage(id); return !!image && pred(image); }, ms);
}

// Window main: the one that carries the product name.
function mainWindow() {
  try {
    return execFileSync('xdotool', ['search', '--name', '^Vostel Connector$'], { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString().trim().split('\n')[0];
  } catch (_e) { return ''; }
}

// The page's light background against the dark veil that the acknowledgement and the settings panel
// lay over the window: told apart at a point of the left edge, which no panel covers.
const veiled = (image) => { const p = image.pixel(4, 150); return !!p && Math.max(...p) < 110; };
const unveiled = (image) => { const p = image.pixel(4, 150); return !!p && Math.min(...p) > 200; };

// On a first launch the acknowledgement covers the window with "Got it" focused: waits for it to be
// drawn, answers it with Return and waits for the page to come out from under it.
async function answerAcknowledgement(ms = 30000) {
  await waitFor('window main', () => mainWindow() !== '', ms);
  const id = mainWindow();
  await waitForDrawn('the acknowledgement over the window', id, veiled, ms);
  pressKey('Return');
  await waitForDrawn('the acknowledgement to go', id, unveiled, ms);
}

// A click at a point of the page: the program's window is the active one under the window manager.
// Buttons 4 and 5 turn the mouse wheel.
function clickPage(x, y, button = 1) {
  const geo = execFileSync('xdotool', ['getactivewindow', 'getwindowgeometry', '--shell']).toString();
  const num = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
  execFileSync('xdotool', ['mousemove', String(num('X') + x), String(num('Y') + y), 'click', String(button)]);
}

// A key to whatever has the focus in the active window. On a first launch the replay acknowledgement
// covers the window with "Got it" focused: pressKey('Return') answers it.
function pressKey(key) { execFileSync('xdotool', ['key', key]); }

module.exports = { e2eFixture, waitFor, waitForDrawn, windowImage, mainWindow, veiled, unveiled, answerAcknowledgement, sleep, clickPage, pressKey, makeCerts, startService, startRelay, startGameClient, startProgram, iconPng, SERVICE_PORT, RELAY_PORT };
