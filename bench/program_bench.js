// The whole program under X against the loopback fakes (the e2e build): CPU of the program and every
// web process it starts while it streams champ select and a game, idle without a game client, the time
// from a change in the client to its frame at the relay, and start-up to the window shown with the
// first client poll answered. Each scenario is bounded in time; nothing here fails on a figure.
//   node bench/program_bench.js build/e2e [scenario ...]
// Prints one line per figure: "@row <json>" (bench/run_all.js gathers them into the table).
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const { spawn, execFileSync } = require('node:child_process');
const { makeCerts, startService, startRelay, startGameClient } = require('../tests/e2e/fakes');

const BUILD = path.resolve(process.argv[2] || 'build/e2e');
const BINARY = path.join(BUILD, 'vostel-connector');
const ROOT_DIR = path.join(BUILD, 'test-game-client-root');
const RUN_UNDER_X = path.join(__dirname, '..', 'tests', 'x', 'run-under-x');
const LIVE_PORT = 2999;
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const row = (r) => console.log('@row ' + JSON.stringify({ load: os.loadavg()[0], ...r }));

function descendants(pid) {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (_e) { /* gone */ }
  }
  const out = [];
  const walk = (p) => { for (const [c, pp] of parent) if (pp === p) { out.push(c); walk(c); } };
  walk(pid);
  return out;
}

// CPU ticks (user + system) of the program and the web processes it started, in all and by process.
function cpuByProcess(rootPid) {
  const by = {};
  for (const p of descendants(rootPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!/vostel|WebKit/i.test(name)) continue;
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      by[name] = (by[name] || 0) + Number(f[11]) + Number(f[12]);
    } catch (_e) { /* gone */ }
  }
  return by;
}

// Share of one core over `ms`, and the same split by process ("name 1.2 %, ...").
async function cpuOver(child, ms) {
  const c0 = cpuByProcess(child.pid);
  const t0 = Date.now();
  await sleep(ms);
  const c1 = cpuByProcess(child.pid);
  const secs = (Date.now() - t0) / 1000;
  const share = (ticks) => (ticks / TICK) / secs * 100;
  const split = Object.keys(c1).map((n) => `${n} ${share(c1[n] - (c0[n] || 0)).toFixed(1)}`).join(', ');
  return { cpu: share(Object.keys(c1).reduce((a, n) => a + c1[n] - (c0[n] || 0), 0)), split };
}

const pct = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const until = async (pred, ms) => {
  const end = Date.now() + ms;
  while (!pred()) { if (Date.now() > end) throw new Error('timed out'); await sleep(5); }
};

// A live-data document of about 300 KB shaped like the game's: ten players with items and scores,
// and a long event list; `tick` changes it the way a running game does.
function liveDocument(tick) {
  const players = [];
  for (let p = 0; p < 10; p++) {
    const items = [];
    for (let i = 0; i < 6; i++) {
      items.push({ canUse: false, consumable: false, count: 1, displayName: `Item ${3000 + i}`, itemID: 3000 + i,
        price: 1100, rawDescription: `GeneratedTip_Item_${3000 + i}_Description`, rawDisplayName: `Item_${3000 + i}_Name`, slot: i });
    }
    players.push({ championName: `Champion${p}`, isBot: false, isDead: false, items, level: 11 + (tick % 5),
      position: p % 5 === 0 ? 'TOP' : 'JUNGLE', rawChampionName: `game_character_displayname_Champion${p}`,
      respawnTimer: 0, riotId: `Player${p}#EUW`, riotIdGameName: `Player${p}`, riotIdTagLine: 'EUW',
      runes: { keystone: { displayName: 'Conqueror', id: 8010 }, primaryRuneTree: { displayName: 'Precision', id: 8000 } },
      scores: { assists: 3, creepScore: 120 + tick, deaths: 2, kills: 4, wardScore: 11.5 },
      skinID: 0, summonerName: `Player${p}#EUW`, team: p < 5 ? 'ORDER' : 'CHAOS' });
  }
  const events = [];
  let doc;
  for (let i = 0; ; i++) {
    events.push({ EventID: i, EventName: 'ChampionKill', EventTime: 100.25 + i * 3.5, KillerName: 'Player1#EUW',
      VictimName: 'Player7#EUW', Assisters: ['Player2#EUW', 'Player3#EUW'] });
    if (i % 100 === 99) {
      doc = JSON.stringify({ activePlayer: { currentGold: 812.5 + tick, level: 11, riotId: 'Player0#EUW',
        championStats: { attackDamage: 120.5, armor: 60.25, abilityHaste: 10, moveSpeed: 345 } },
        allPlayers: players, events: { Events: events },
        gameData: { gameMode: 'CLASSIC', gameTime: 1234.5 + tick, mapName: 'Map11', mapNumber: 11, mapTerrain: 'Default' } });
      if (doc.length >= 300 * 1024) return doc;
    }
  }
}

// The game's live-data API on 127.0.0.1:2999, trusted through the build's test game-client root.
async function startLiveData(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  run('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', 'live.key',
    '-out', 'live.csr', '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(path.join(dir, 'live.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  run('x509', '-req', '-in', 'live.csr', '-CA', path.join(ROOT_DIR, 'root.pem'), '-CAkey', path.join(ROOT_DIR, 'root.key'),
    '-CAcreateserial', '-CAserial', path.join(dir, 'live.srl'), '-out', 'live.pem', '-days', '2', '-extfile', 'live.ext');
  const started = Date.now();
  let body = liveDocument(0), at = 0;
  let served = 0;
  const server = https.createServer({ key: fs.readFileSync(path.join(dir, 'live.key')), cert: fs.readFileSync(path.join(dir, 'live.pem')) },
    (req, res) => {
      const tick = Math.floor((Date.now() - started) / 1000);
      if (tick !== at) { at = tick; body = liveDocument(tick); }  // the game moves on every second
      served++;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(body);
    });
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(LIVE_PORT, '127.0.0.1', resolve); });
  return { size: body.length, served: () => served, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

// The program with the fakes; `lcu: false` runs it with no game client at all (real discovery).
async function withProgram({ hidden = false, lcu = true, live = false, certs, dir }, body) {
  const service = await startService(certs);
  const relay = await startRelay(certs);
  const client = lcu ? await startGameClient() : null;
  const liveData = live ? await startLiveData(dir) : null;
  const env = { ...process.env, SSL_CERT_FILE: certs.caFile, SSL_CERT_DIR: dir };
  delete env.VOSTEL_MOCK_LCU;
  if (client) env.VOSTEL_MOCK_LCU = client.mock;
  const child = spawn(RUN_UNDER_X, ['--', BINARY, ...(hidden ? ['--quiet'] : [])], { detached: true, stdio: 'ignore', env });
  try {
    return await body({ child, relay, client, liveData, service });
  } finally {
    try { process.kill(-child.pid, 'SIGTERM'); } catch (_e) { /* gone */ }
    await sleep(1500);
    try { process.kill(-child.pid, 'SIGKILL'); } catch (_e) { /* gone */ }
    await Promise.all([service.close(), relay.close(), client && client.close(), liveData && liveData.close()]);
  }
}

const linked = (relay) => until(() => relay.messages().some((m) => m.type === 'account_linked'), 60000);
const shownText = (hidden) => (hidden ? 'hidden' : 'shown');

async function champSelect(ctx, hidden) {
  await withProgram({ ...ctx, hidden }, async ({ child, relay, client }) => {
    await linked(relay);
    client.state.phase = 'ChampSelect';
    const latencies = [];
    const c0 = cpuByProcess(child.pid);
    const t0 = Date.now();
    for (let v = 1; v <= 200; v++) {
      client.state.session = { version: v, localPlayerCellId: 1, myTeam: [{ cellId: 1, championId: 0 }], actions: [] };
      const changed = process.hrtime.bigint();
      const seen = relay.texts.length;
      const mine = (t) => t.text.includes(`"version":${v}`);
      await until(() => relay.texts.slice(seen).some(mine), 10000);
      latencies.push(Number(relay.texts.slice(seen).find(mine).at - changed) / 1e6);
      await sleep(Math.random() * 50);
    }
    const c1 = cpuByProcess(child.pid);
    const share = (ticks) => (ticks / TICK) / ((Date.now() - t0) / 1000) * 100;
    const cpu = share(Object.keys(c1).reduce((a, n) => a + c1[n] - (c0[n] || 0), 0));
    const split = Object.keys(c1).map((n) => `${n} ${share(c1[n] - (c0[n] || 0)).toFixed(1)}`).join(', ');
    row({ figure: `champ select streaming, window ${shownText(hidden)}: CPU % of one core`, ours: cpu, target: hidden ? 2 : 5, better: 'lower', note: split });
    row({ figure: `change in client -> frame at relay p99, ${shownText(hidden)} (ms)`, ours: pct(latencies, 0.99),
      target: 130, better: 'lower', note: `p50 ${pct(latencies, 0.5).toFixed(1)} ms` });
  });
}

async function inGame(ctx, hidden) {
  await withProgram({ ...ctx, hidden, live: true }, async ({ child, relay, client, liveData }) => {
    await linked(relay);
    client.state.phase = 'InProgress';
    const seen = relay.texts.length;
    await until(() => relay.texts.slice(seen).some((t) => t.text.includes('"phase":"InProgress"') && t.text.length > 200000), 20000);
    await sleep(1000);
    const f0 = relay.texts.length;
    const t0 = Date.now();
    const { cpu, split } = await cpuOver(child, 20000);
    const frames = (relay.texts.length - f0) / ((Date.now() - t0) / 1000);
    row({ figure: `in game, 300 KB live data, window ${shownText(hidden)}: CPU % of one core`, ours: cpu, target: hidden ? 3 : 5,
      better: 'lower', note: `${frames.toFixed(1)} frames/s of ${liveData.size} B; ${split}` });
  });
}

async function idle(ctx) {
  await withProgram({ ...ctx, lcu: false }, async ({ child, relay }) => {
    await until(() => relay.connections() > 0, 60000);
    await sleep(3000);
    const { cpu, split } = await cpuOver(child, 20000);
    const processes = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).length;
    row({ figure: 'idle, no game client, window shown: CPU % of one core', ours: cpu, target: 1, better: 'lower',
      note: `${processes} processes on the machine; ${split}` });
  });
}

// Start to the window mapped with the first client poll answered. Runs inside one X session (the
// scenario calls itself under run-under-x), so later runs find the caches of the first: warm.
async function startUp(ctx) {
  await new Promise((resolve) => {
    const inner = spawn(RUN_UNDER_X, ['--', process.execPath, __filename, BUILD, 'startup-under-x'], { stdio: 'inherit' });
    inner.on('exit', resolve);
  });
}

async function startUpUnderX(ctx) {
  const times = [];
  for (let run = 0; run < 5; run++) {
    const client = await startGameClient();
    let firstPoll = 0n;
    const watch = setInterval(() => { if (!firstPoll && client.state.requests > 0) firstPoll = process.hrtime.bigint(); }, 1);
    const env = { ...process.env, VOSTEL_MOCK_LCU: client.mock, SSL_CERT_FILE: ctx.certs.caFile };
    const t0 = process.hrtime.bigint();
    const child = spawn(BINARY, [], { detached: true, stdio: 'ignore', env });
    let shown = 0n;
    const end = Date.now() + 30000;
    while ((!shown || !firstPoll) && Date.now() < end) {
      if (!shown) {
        try {
          execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)], { stdio: 'pipe' });
          shown = process.hrtime.bigint();
        } catch (_e) { /* not mapped yet */ }
      }
      await sleep(5);
    }
    clearInterval(watch);
    try { process.kill(-child.pid, 'SIGKILL'); } catch (_e) { /* gone */ }
    await client.close();
    await sleep(1000);
    if (run > 0 && shown && firstPoll) times.push(Number((shown > firstPoll ? shown : firstPoll) - t0) / 1e6);
  }
  if (times.length) row({ figure: 'start to window shown + first client poll answered, warm (ms)', ours: pct(times, 0.5), target: 1000, better: 'lower',
    note: `runs ${times.map((t) => t.toFixed(0)).join(', ')} ms` });
  else row({ figure: 'start to window shown + first client poll answered, warm (ms)', error: 'no run saw both' });
}

const SCENARIOS = {
  'champselect-shown': (c) => champSelect(c, false),
  'champselect-hidden': (c) => champSelect(c, true),
  'ingame-shown': (c) => inGame(c, false),
  'ingame-hidden': (c) => inGame(c, true),
  idle,
  startup: startUp,
  'startup-under-x': startUpUnderX,
};

(async () => {
  if (!fs.existsSync(BINARY)) throw new Error(`no program at ${BINARY}: build the e2e preset first`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-bench-'));
  const certs = makeCerts(dir);
  const names = process.argv.slice(3).length ? process.argv.slice(3) : Object.keys(SCENARIOS).filter((n) => n !== 'startup-under-x');
  for (const name of names) {
    try {
      await SCENARIOS[name]({ certs, dir });
    } catch (e) {
      row({ figure: name, error: String(e && e.message || e) });
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
