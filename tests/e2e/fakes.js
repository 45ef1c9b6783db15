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
const { execFileSync } = require('node:child_process');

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
// opts.port replaces the fixed port; opts.intercept(req, res, body) answers first when it returns true.
async function startService(certs, opts = {}) {
  const requests = [];
  const server = https.createServer({ key: certs.key, cert: certs.cert }, async (req, res) => {
    const body = await readBody(req);
    requests.push({ method: req.method, url: req.url, headers: req.headers, body });
    if (opts.intercept && await opts.intercept(req, res, body)) return undefined;
    const json = (status, value) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.url === '/auth/device.php' && req.method === 'POST') return json(200, { token: 'device-token-e2e' });
    if (req.url.startsWith('/index.php?endpoint=rehearsal_active')) return json(200, { active: false });
    if (req.url.startsWith('/index.php?endpoint=link_account')) return json(200, { ok: true });
    if (req.url.startsWith('/login/signin.php') && opts.onSignin) return opts.onSignin(req, res);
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
    requests: 0,
    sessionReads: [],  // times the champ-select session was read, with the version served
  };
  const expected = 'Basic ' + Buffer.from('riot:' + token).toString('base64');
  const server = http.createServer((req, res) => {
    state.requests++;
    if (req.headers.authorization !== expected) { res.writeHead(401); return res.end(); }
    const json = (value) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(value)); };
    const url = req.url.split('?')[0];
    if (url === '/lol-gameflow/v1/gameflow-phase') return json(state.phase);
    if (url === '/lol-champ-select/v1/session' && state.session) {
      const session = typeof state.session === 'function' ? state.session() : state.session;
      state.sessionReads.push({ at: process.hrtime.bigint(), version: session.version });
      return json(session);
    }
    if (url === '/lol-summoner/v1/current-summoner') return json(state.summoner);
    if (url === '/lol-chat/v1/me') return json(state.chat);
    res.writeHead(404);
    return res.end();
  });
  const port = await listen(server, opts.port ?? 0);
  return { state, port, token, mock: `${port}:${token}`, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

module.exports = { makeCerts, startService, startRelay, startGameClient, SERVICE_PORT, RELAY_PORT };
