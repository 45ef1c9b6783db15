// Loopback peers of the end-to-end runs: a test authority made with the openssl tool, the service's
// HTTPS API, the relay (TLS WebSocket, frames recorded as received) and the game client's local API in
// its plain-HTTP developer form. The program under test is built with these fixed loopback addresses.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const tls = require('node:tls');
const { execFileSync, spawn } = require('node:child_process');

const SERVICE_PORT = 47443;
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

// The service: device registration and the operations the native side calls; everything recorded.
async function startService(certs, opts = {}) {
  const requests = [];
  const server = https.createServer({ key: certs.key, cert: certs.cert }, async (req, res) => {
    const body = await readBody(req);
    requests.push({ method: req.method, url: req.url, headers: req.headers, body, at: Date.now() });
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
    res.writeHead(404);
    return res.end();
  });
  await listen(server, SERVICE_PORT);
  return { requests, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// The relay: TLS, the WebSocket upgrade, and every client frame decoded (client frames are masked).
async function startRelay(certs) {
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
  await listen(server, RELAY_PORT);
  return {
    texts,
    upgrades,
    messages: () => texts.map((t) => ({ connection: t.connection, ...JSON.parse(t.text) })),
    connections: () => connections,
    dropAll: () => { for (const s of sockets) s.destroy(); },
    close: () => new Promise((r) => { for (const s of sockets) s.destroy(); server.close(r); }),
  };
}

// The game client's local API over plain HTTP (the developer override form), Basic "riot:<token>".
async function startGameClient(token = 'lcu-e2e-token') {
  const state = {
    phase: 'Lobby',
    session: null,
    summoner: { puuid: 'puuid-e2e-1', summonerLevel: 321 },
    chat: { gameName: 'Tester One', gameTag: 'E2E' },
    history: [],       // match-history entries of the player
    requests: 0,
    firstRequestAt: null,
    sessionReads: [],  // times the champ-select session was read, with the version served
  };
  const expected = 'Basic ' + Buffer.from('riot:' + token).toString('base64');
  const server = http.createServer((req, res) => {
    state.requests++;
    if (state.firstRequestAt === null) state.firstRequestAt = Date.now();
    if (req.headers.authorization !== expected) { res.writeHead(401); return res.end(); }
    const json = (value) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(value)); };
    const url = req.url.split('?')[0];
    if (url === '/lol-gameflow/v1/gameflow-phase') return json(state.phase);
    if (url === '/lol-champ-select/v1/session' && state.session) {
      state.sessionReads.push({ at: process.hrtime.bigint(), version: state.session.version });
      return json(state.session);
    }
    if (url === '/lol-summoner/v1/current-summoner') return json(state.summoner);
    if (url === '/lol-chat/v1/me') return json(state.chat);
    if (/^\/lol-match-history\/v1\/products\/lol\/[^/]+\/matches$/.test(url)) return json({ games: { games: state.history } });
    res.writeHead(404);
    return res.end();
  });
  const port = await listen(server, 0);
  return { state, port, token, mock: `${port}:${token}`, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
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

// Starts the program (VOSTEL_E2E_BINARY) with a home and runtime folder of its own under `dir`,
// trusting the test authority; stop() ends it.
let runs = 0;
function startProgram(dir, certs, env = {}) {
  const binary = process.env.VOSTEL_E2E_BINARY;
  if (!binary || !fs.existsSync(binary)) throw new Error('VOSTEL_E2E_BINARY must name the built program');
  const home = path.join(dir, `home-${++runs}`);
  const runtime = path.join(dir, `runtime-${runs}`);
  fs.mkdirSync(home);
  fs.mkdirSync(runtime, { mode: 0o700 });
  const log = fs.openSync(path.join(dir, `program-${runs}.log`), 'w');
  const child = spawn(binary, [], {
    stdio: ['ignore', log, log],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_RUNTIME_DIR: runtime, SSL_CERT_FILE: certs.caFile, SSL_CERT_DIR: dir, ...env },
  });
  const exited = new Promise((r) => child.on('exit', r));
  return {
    child,
    home,
    stop: async () => {
      child.kill('SIGTERM');
      if (await Promise.race([exited.then(() => true), sleep(5000).then(() => false)])) return;
      child.kill('SIGKILL');
      await exited;
    },
  };
}

// Input to the program's window, the active one under the window manager: a click at a point of the
// page, or a key to whatever has the focus.
function clickPage(x, y) {
  const geo = execFileSync('xdotool', ['getactivewindow', 'getwindowgeometry', '--shell']).toString();
  const num = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
  execFileSync('xdotool', ['mousemove', String(num('X') + x), String(num('Y') + y), 'click', '1']);
}
function pressKey(key) { execFileSync('xdotool', ['key', key]); }

module.exports = { makeCerts, startService, startRelay, startGameClient, startProgram, waitFor, sleep, clickPage, pressKey,
  SERVICE_PORT, RELAY_PORT };
