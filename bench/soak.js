// The soak's driver (started by bench/soak under its own X display): the real program against the loopback
// fakes for SOAK_MINUTES of churn. Prints the program's and its web processes' memory, descriptors and
// threads at the start, every ten minutes and at the end, and the relay frames lost or out of order.
'use strict';
const fs = require('node:fs');
const https = require('node:https');
const os = require('node:os');
const path = require('node:path');
const { startService, startRelay, startGameClient, startProgram, clickPage, pressKey, sleep } = require('../tests/e2e/fakes');

const BINARY = process.env.SOAK_BINARY;
const CERTS = process.env.SOAK_CERTS;
const MINUTES = Number(process.env.SOAK_MINUTES || 60);
const SAMPLE_MINUTES = Number(process.env.SOAK_SAMPLE_MINUTES || 10);
const PORTS = {
  service: Number(process.env.SOAK_SERVICE_PORT), relay: Number(process.env.SOAK_RELAY_PORT),
  live: Number(process.env.SOAK_LIVE_PORT), game: Number(process.env.SOAK_GAME_PORT),
};
const LCU_TOKEN = 'lcu-soak-token';

const t0 = Date.now();
const stamp = () => `[${((Date.now() - t0) / 60000).toFixed(1).padStart(5)} min]`;
const note = (...a) => console.log(stamp(), ...a);

// ---- process figures --------------------------------------------------------------------------------

function readStatus(pid) {
  try {
    const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const num = (k) => Number((new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(s) || [])[1] || 0);
    let fds = 0;
    try { fds = fs.readdirSync(`/proc/${pid}/fd`).length; } catch (_e) { fds = 0; }
    const name = (/^Name:\s+(.*)$/m.exec(s) || [])[1] || '?';
    return { pid, name, rssKb: num('VmRSS'), threads: num('Threads'), fds };
  } catch (_e) {
    return null;
  }
}

function descendants(root) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (_e) { /* gone */ }
  }
  const out = [];
  const walk = (p) => { for (const c of children.get(p) || []) { out.push(c); walk(c); } };
  walk(root);
  return out;
}

// Each figure is the lowest of readings a second apart over SAMPLE_SECONDS: a web process's memory
// rises and falls by tens of megabytes with its collector, and a request in flight holds a descriptor
// for a moment; what stays is what the process keeps.
const SAMPLE_SECONDS = Number(process.env.SOAK_SAMPLE_SECONDS || 30);
async function lowestOver(pid) {
  const lowest = new Map();
  for (let i = 0; i < SAMPLE_SECONDS; i++) {
    for (const p of [readStatus(pid), ...descendants(pid).map(readStatus)].filter(Boolean)) {
      const seen = lowest.get(p.pid);
      lowest.set(p.pid, seen ? { ...seen, rssKb: Math.min(seen.rssKb, p.rssKb), threads: Math.min(seen.threads, p.threads),
        fds: Math.min(seen.fds, p.fds) } : p);
    }
    if (i + 1 < SAMPLE_SECONDS) await sleep(1000);
  }
  return [...lowest.values()];
}

const samples = [];
async function sample(label, pid) {
  const procs = await lowestOver(pid);
  const total = procs.reduce((a, p) => ({ rssKb: a.rssKb + p.rssKb, fds: a.fds + p.fds, threads: a.threads + p.threads }),
    { rssKb: 0, fds: 0, threads: 0 });
  samples.push({ label, at: Date.now(), procs, total });
  note(`sample ${label}:`);
  for (const p of procs) {
    console.log(`    ${p.name.padEnd(22)} pid ${String(p.pid).padStart(7)}  RSS ${(p.rssKb / 1024).toFixed(1).padStart(7)} MB  fds ${String(p.fds).padStart(4)}  threads ${String(p.threads).padStart(3)}`);
  }
  console.log(`    ${'total'.padEnd(34)}  RSS ${(total.rssKb / 1024).toFixed(1).padStart(7)} MB  fds ${String(total.fds).padStart(4)}  threads ${String(total.threads).padStart(3)}`);
}

// ---- the fakes' churn ---------------------------------------------------------------------------------

const certs = {
  caFile: path.join(CERTS, 'ca.pem'),
  key: fs.readFileSync(path.join(CERTS, 'leaf.key')),
  cert: fs.readFileSync(path.join(CERTS, 'leaf.pem')),
};

// The service takes turns: answering, answering slowly, failing, hanging.
const MODES = ['ok', 'slow', 'ok', 'fail', 'ok', 'hang'];
let modeTurn = 0;
let serviceMode = MODES[0];
let expireNext = false;  // the next account link answers "signed out"
const hanging = new Set();
const serviceCounts = {};
async function intercept(req, res) {
  serviceCounts[serviceMode] = (serviceCounts[serviceMode] || 0) + 1;
  if (expireNext && req.url.startsWith('/index.php?endpoint=link_account')) {
    expireNext = false;
    note('service: account link answers 401 (signed out elsewhere)');
    res.writeHead(401, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ error: 'expired' }));
    return true;
  }
  if (serviceMode === 'slow') { await sleep(2500); return false; }
  if (serviceMode === 'fail') { res.writeHead(500); res.end(); return true; }
  if (serviceMode === 'hang') {
    hanging.add(res);
    res.on('close', () => hanging.delete(res));
    return true;
  }
  return false;
}

// Every champ-select read gets the next version and every live-data read the next game time, so the
// relay's record shows each frame lost or reordered.
let version = 0;
let gameTime = 0;
const liveReads = [];
const champSelect = () => {
  version += 1;
  return { version, localPlayerCellId: 1, timer: { phase: 'BAN_PICK', adjustedTimeLeftInPhase: 30000 },
    myTeam: [{ cellId: 1, championId: 103, assignedPosition: 'middle' }], actions: [] };
};

async function startLiveData() {
  const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    if (!game || game.state.phase !== 'InProgress') { res.writeHead(404); return res.end(); }
    gameTime += 1;
    liveReads.push({ at: process.hrtime.bigint(), gameTime });
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ gameData: { gameTime, gameMode: 'CLASSIC' },
      activePlayer: { summonerName: 'Tester One' }, allPlayers: [], events: { Events: [] } }));
  });
  await new Promise((r) => server.listen(PORTS.live, '127.0.0.1', r));
  return server;
}

let game = null;
const sessionReads = [];
async function gameAppears() {
  // The port may still be held for a moment by the last run's connections.
  for (let i = 0; ; i++) {
    try {
      game = await startGameClient(LCU_TOKEN, { port: PORTS.game });
      break;
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || i === 40) throw e;
      await sleep(250);
    }
  }
  game.state.summoner = { puuid: 'puuid-soak-1', summonerLevel: 99 };
  game.state.chat = { gameName: 'Soak Tester', gameTag: 'SOAK' };
  game.state.sessionReads = sessionReads;
  note('game client appears');
}
async function gameDisappears() {
  if (!game) return;
  const g = game;
  game = null;
  await g.close();
  note('game client disappears');
}
function setPhase(phase) {
  if (!game) return;
  game.state.phase = phase;
  game.state.session = phase === 'ChampSelect' ? champSelect : null;
  note(`game client phase ${phase}`);
}

// ---- the program ---------------------------------------------------------------------------------------

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-soak-'));
let home = null;
function startSoakProgram() {
  // The recording opener stands in for the browser of the sign-in.
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(dir, 'opened.txt')}'\n`,
    { mode: 0o755 });
  const program = startProgram({ binary: BINARY, dir, certs },
    { PATH: `${bin}:${process.env.PATH}`, VOSTEL_MOCK_LCU: `${PORTS.game}:${LCU_TOKEN}` });
  home = program.home;
  program.exited = new Promise((r) => program.child.on('exit', (code, signal) => r({ code, signal })));
  return program;
}

const sessionFile = () => path.join(home, '.config', 'vostel-connector', 'session.json');
let signIns = 0; let signInFailures = 0; let signOuts = 0;
async function signIn() {
  const opened = path.join(dir, 'opened.txt');
  fs.rmSync(opened, { force: true });
  try {
    clickPage(20, 20);
    await sleep(700);
    clickPage(150, 38);
    await sleep(700);
    clickPage(105, 125);
    for (let i = 0; i < 100 && !fs.existsSync(opened); i++) await sleep(100);
    const url = new URL(fs.readFileSync(opened, 'utf8').trim().split('\n')[0]);
    const port = Number(url.searchParams.get('connector_port'));
    const res = await fetch(`http://127.0.0.1:${port}/callback?token=acct-soak-${signIns + 1}&user_id=4242&display_name=Soak&username=soak`);
    await res.text();
    if (res.status !== 200 || !fs.existsSync(sessionFile())) throw new Error(`call-back answered ${res.status}`);
    signIns += 1;
    note('signed in');
  } catch (e) {
    signInFailures += 1;
    note(`sign-in failed: ${e.message}`);
    clickPage(600, 500);  // closes an open menu
  }
}
async function signOut() {
  expireNext = true;
  for (let i = 0; i < 300 && fs.existsSync(sessionFile()); i++) await sleep(100);
  if (fs.existsSync(sessionFile())) { note('sign-out not seen yet'); return; }
  signOuts += 1;
  note('signed out');
}

// ---- the relay's record --------------------------------------------------------------------------------

// A value read by the program and missing at the relay although the same connection carried an earlier
// and a later one counts as lost while the relay was up; a value below its predecessor counts as out of order.
function frameFigures(relay) {
  const got = { session: [], live: [] };
  for (const t of relay.texts) {
    let m;
    try { m = JSON.parse(t.text); } catch (_e) { continue; }
    if (m.type !== 'session_update' || !m.data || !m.data.data) continue;
    if (m.data.phase === 'ChampSelect') got.session.push({ c: t.connection, v: m.data.data.version });
    else if (m.data.phase === 'InProgress') got.live.push({ c: t.connection, v: m.data.data.gameData.gameTime });
  }
  const figures = (received, readValues) => {
    const seen = new Set(received.map((r) => r.v));
    let outOfOrder = 0;
    for (let i = 1; i < received.length; i++) if (received[i].v < received[i - 1].v) outOfOrder += 1;
    const byConn = new Map();
    for (const r of received) {
      const span = byConn.get(r.c) || { lo: Infinity, hi: -Infinity };
      span.lo = Math.min(span.lo, r.v);
      span.hi = Math.max(span.hi, r.v);
      byConn.set(r.c, span);
    }
    const lost = [];
    for (const v of readValues) {
      if (seen.has(v)) continue;
      for (const span of byConn.values()) if (v > span.lo && v < span.hi) { lost.push(v); break; }
    }
    return { read: readValues.length, received: received.length, lost, outOfOrder };
  };
  return {
    session: figures(got.session, sessionReads.map((r) => r.version)),
    live: figures(got.live, liveReads.map((r) => r.gameTime)),
  };
}

// ---- the run ---------------------------------------------------------------------------------------------

async function main() {
  if (!BINARY || !fs.existsSync(BINARY)) throw new Error('SOAK_BINARY must name the built program');
  const service = await startService(certs, { port: PORTS.service, intercept });
  const relay = await startRelay(certs, { port: PORTS.relay });
  const live = await startLiveData();
  const program = startSoakProgram();
  const pid = program.child.pid;
  let ended = null;
  program.exited.then((r) => { ended = r; note(`program exited: ${JSON.stringify(r)}`); });
  note(`program pid ${pid}; ${MINUTES} minutes; home ${home}`);

  const end = t0 + MINUTES * 60000;
  const at = (sec) => t0 + sec * 1000;
  // The schedule, in seconds from the start; every event repeats with its period.
  const events = [];
  const every = (first, period, what, fn) => { for (let s = first; at(s) < end; s += period) events.push({ s, what, fn }); };
  every(5, 300, 'game appears', gameAppears);
  every(25, 300, 'champ select', () => setPhase('ChampSelect'));
  every(85, 300, 'in game', () => setPhase('InProgress'));
  every(175, 300, 'end of game', () => setPhase('EndOfGame'));
  every(195, 300, 'lobby', () => setPhase('Lobby'));
  every(245, 300, 'game disappears', gameDisappears);
  every(150, 150, 'service mode', () => {
    modeTurn += 1;
    serviceMode = MODES[modeTurn % MODES.length];
    if (serviceMode !== 'hang') for (const r of hanging) r.destroy();
    note(`service: ${serviceMode}`);
  });
  every(110, 180, 'relay drop', () => { note(`relay drops ${relay.open()} connection(s)`); relay.dropAll(); });
  if (MINUTES >= 30) events.push({ s: 27 * 60 + 20, what: 'relay stall', fn: () => { note('relay stalls 75 s'); relay.stall(75000); } });
  else events.push({ s: Math.floor(MINUTES * 30) + 20, what: 'relay stall', fn: () => { note('relay stalls 75 s'); relay.stall(75000); } });
  // "Got it" on the first launch's acknowledgement, which covers the window until answered.
  events.push({ s: 20, what: 'acknowledgement', fn: () => pressKey('Return') });
  every(40, 600, 'sign in', signIn);
  every(400, 600, 'sign out', signOut);
  for (let m = SAMPLE_MINUTES; m < MINUTES; m += SAMPLE_MINUTES) {
    events.push({ s: m * 60, what: 'sample', fn: () => { sample(`${m} min`, pid).catch(() => {}); } });
  }
  events.sort((a, b) => a.s - b.s);

  await sleep(3000);
  sample('start', pid).catch(() => {});
  for (const e of events) {
    if (ended) break;
    const wait = at(e.s) - Date.now();
    if (wait > 0) await sleep(wait);
    if (ended) break;
    try { await e.fn(); } catch (err) { note(`${e.what} failed: ${err.message}`); }
  }
  if (Date.now() < end && !ended) await sleep(end - Date.now());
  // The end is taken as the ten-minute samples are: with the service answering, so the requests a hang
  // held open have ended and only what the program keeps is counted.
  if (serviceMode !== 'ok') {
    serviceMode = 'ok';
    for (const r of hanging) r.destroy();
    note('service: ok (for the end sample)');
    await sleep(20000);
  }
  if (!ended) await sample('end', pid);

  const frames = frameFigures(relay);
  console.log('');
  console.log(`relay: ${relay.connections()} connections, ${relay.texts.length} frames`);
  for (const [k, f] of Object.entries(frames)) {
    console.log(`  ${k}: ${f.read} read from the fakes, ${f.received} at the relay, lost while up ${f.lost.length}` +
      `${f.lost.length ? ` (${f.lost.slice(0, 20).join(' ')})` : ''}, out of order ${f.outOfOrder}`);
  }
  console.log(`service requests: ${service.requests.length} (${JSON.stringify(serviceCounts)})`);
  console.log(`sign-ins ${signIns} (failed ${signInFailures}), sign-outs ${signOuts}`);

  let ok = !ended;
  const base = samples.find((s) => s.label === `${SAMPLE_MINUTES} min`) || samples[0];
  const last = samples[samples.length - 1];
  if (base && last && base !== last) {
    const mainOf = (s) => s.procs[0];
    const growth = (last.total.rssKb - base.total.rssKb) / 1024;
    const mainGrowth = (mainOf(last).rssKb - mainOf(base).rssKb) / 1024;
    console.log(`RSS growth since ${base.label}: program ${mainGrowth.toFixed(1)} MB, with web processes ${growth.toFixed(1)} MB (target <= 5 MB)`);
    console.log(`descriptors ${base.total.fds} -> ${last.total.fds}, threads ${base.total.threads} -> ${last.total.threads} (target: flat)`);
    if (growth > 5) ok = false;
    if (last.total.fds > base.total.fds + 2 || last.total.threads > base.total.threads + 2) ok = false;
  }
  if (frames.session.lost.length || frames.live.lost.length || frames.session.outOfOrder || frames.live.outOfOrder) ok = false;
  console.log(ok ? 'soak: targets met' : 'soak: TARGETS MISSED');

  await program.stop();
  for (const r of hanging) r.destroy();
  await gameDisappears();
  live.close();
  await Promise.all([service.close(), relay.close()]);
  if (process.env.SOAK_KEEP) console.log(`kept ${dir}`); else fs.rmSync(dir, { recursive: true, force: true });
  process.exit(ok ? 0 : 1);
}

main().catch((e) => { console.error(e); process.exit(2); });
