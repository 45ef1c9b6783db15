// Main-road benchmark: from the fake game client changing the champ-select session to the matching
// "session_update" frame at the fake relay, p50 and p99 over 200 changes, with the window shown and
// hidden; and the CPU of the program plus its web processes while champ select streams.
// Needs the program built with the loopback settings of tests/e2e/CMakeLists.txt:
//   node bench/page_main_road.js build/dev/vostel-connector [shown|hidden]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');
const { makeCerts, startService, startRelay, startGameClient } = require('../tests/e2e/fakes');

const BINARY = path.resolve(process.argv[2] || process.env.VOSTEL_E2E_BINARY || '');
const RUN_UNDER_X = path.join(__dirname, '..', 'tests', 'x', 'run-under-x');
const CHANGES = 200;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICK = os.constants ? Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) : 100;

function descendants(pid) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d));
  const parent = new Map();
  for (const d of all) {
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

// CPU ticks (user + system) of the program and the web processes it started, by name.
function cpuTicks(rootPid) {
  let ticks = 0;
  for (const p of descendants(rootPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (!/vostel|WebKit/i.test(name)) continue;
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch (_e) { /* gone */ }
  }
  return ticks;
}

const pct = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };

async function run(hidden, certs, dir) {
  const service = await startService(certs);
  const relay = await startRelay(certs);
  const lcu = await startGameClient();
  const child = spawn(RUN_UNDER_X, ['--', BINARY, ...(hidden ? ['--quiet'] : [])], {
    detached: true, stdio: 'ignore',
    env: { ...process.env, SSL_CERT_FILE: certs.caFile, SSL_CERT_DIR: dir, VOSTEL_MOCK_LCU: lcu.mock },
  });
  try {
    const until = async (pred, ms) => { const end = Date.now() + ms; while (!pred()) { if (Date.now() > end) throw new Error('timed out'); await sleep(5); } };
    await until(() => relay.messages().some((m) => m.type === 'account_linked'), 60000);
    lcu.state.phase = 'ChampSelect';
    const latencies = [];
    const cpuStart = cpuTicks(child.pid);
    const t0 = Date.now();
    for (let v = 1; v <= CHANGES; v++) {
      lcu.state.session = { version: v, localPlayerCellId: 1, myTeam: [{ cellId: 1, championId: 0 }], actions: [] };
      const changed = process.hrtime.bigint();
      const seen = relay.texts.length;
      await until(() => relay.texts.slice(seen).some((t) => t.text.includes(`"version":${v}`)), 10000);
      const hit = relay.texts.slice(seen).find((t) => t.text.includes(`"version":${v}`));
      latencies.push(Number(hit.at - changed) / 1e6);
      await sleep(Math.random() * 50);
    }
    const cpu = ((cpuTicks(child.pid) - cpuStart) / TICK) / ((Date.now() - t0) / 1000) * 100;
    return { hidden, p50: pct(latencies, 0.5), p99: pct(latencies, 0.99), max: Math.max(...latencies), cpu };
  } finally {
    try { process.kill(-child.pid, 'SIGTERM'); } catch (_e) { /* gone */ }
    await sleep(1500);
    try { process.kill(-child.pid, 'SIGKILL'); } catch (_e) { /* gone */ }
    await Promise.all([service.close(), relay.close(), lcu.close()]);
  }
}

(async () => {
  if (!fs.existsSync(BINARY)) throw new Error('usage: node bench/page_main_road.js <program>');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-bench-'));
  const certs = makeCerts(dir);
  const only = process.argv[3];
  for (const hidden of [false, true]) {
    if (only && only !== (hidden ? 'hidden' : 'shown')) continue;
    const r = await run(hidden, certs, dir);
    console.log(`window ${r.hidden ? 'hidden' : 'shown '}: change→frame p50 ${r.p50.toFixed(1)} ms, ` +
      `p99 ${r.p99.toFixed(1)} ms, max ${r.max.toFixed(1)} ms (target p99 <= 130 ms); ` +
      `CPU ${r.cpu.toFixed(1)} % of one core (target <= 5 %)`);
  }
  fs.rmSync(dir, { recursive: true, force: true });
})().catch((e) => { console.error(e); process.exit(1); });
