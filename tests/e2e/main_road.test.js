// The main road end to end: the real program with its real page in WebKit under Xvfb, a fake game
// client moving Lobby → ChampSelect → InProgress → EndOfGame, a fake service and a fake TLS relay.
// The frames at the relay are the proof.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { makeCerts, startService, startRelay, startGameClient } = require('./fakes');

const ROOT = path.resolve(__dirname, '..', '..');
const BINARY = process.env.VOSTEL_E2E_BINARY;
const RUN_UNDER_X = path.join(ROOT, 'tests', 'x', 'run-under-x');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function waitFor(what, pred, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (pred()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

let dir; let certs;
before(() => {
  assert.ok(BINARY && fs.existsSync(BINARY), 'VOSTEL_E2E_BINARY must name the built program');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-e2e-'));
  certs = makeCerts(dir);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Starts the program under its own X server; the returned stop() ends the whole group.
function startProgram(env) {
  const log = fs.openSync(path.join(dir, `program-${Date.now()}.log`), 'w');
  const child = spawn(RUN_UNDER_X, ['--size', '1280x800', '--', BINARY], {
    detached: true,
    stdio: ['ignore', log, log],
    env: { ...process.env, SSL_CERT_FILE: certs.caFile, SSL_CERT_DIR: dir, ...env },
  });
  const exited = new Promise((r) => child.on('exit', r));
  return {
    child,
    stop: async () => {
      try { process.kill(-child.pid, 'SIGTERM'); } catch (_e) { /* already gone */ }
      await Promise.race([exited, sleep(5000)]);
      try { process.kill(-child.pid, 'SIGKILL'); } catch (_e) { /* already gone */ }
    },
  };
}

const champSelect = (version) => ({
  version,
  localPlayerCellId: 1,
  timer: { phase: 'BAN_PICK', adjustedTimeLeftInPhase: 30000 - version * 100 },
  myTeam: [{ cellId: 1, championId: version > 3 ? 103 : 0, assignedPosition: 'middle' }],
  actions: [],
});

test('champ select streams to the relay: auth, updates with the game state, one end, the account', async () => {
  const service = await startService(certs);
  const relay = await startRelay(certs);
  const lcu = await startGameClient();
  const program = startProgram({ VOSTEL_MOCK_LCU: lcu.mock });
  try {
    await waitFor('the relay authentication', () => relay.texts.length > 0, 60000);
    const auth = JSON.parse(relay.texts[0].text);
    assert.equal(auth.type, 'auth');
    assert.equal(auth.deviceToken, 'device-token-e2e');
    assert.match(auth.sessionCode, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/);

    await waitFor('the account announcement', () => relay.messages().some((m) => m.type === 'account_linked'));
    const linked = relay.messages().find((m) => m.type === 'account_linked');
    assert.deepEqual(linked.data, { game_name: 'Tester One', puuid: 'puuid-e2e-1', summoner_level: 321, tag_line: 'E2E' });

    lcu.state.phase = 'ChampSelect';
    for (let v = 1; v <= 6; v++) {
      lcu.state.session = champSelect(v);
      await waitFor(`session version ${v} at the relay`, () => relay.messages()
        .some((m) => m.type === 'session_update' && m.data.data && m.data.data.version === v), 10000);
    }
    lcu.state.phase = 'InProgress';
    await sleep(1500);
    lcu.state.phase = 'EndOfGame';
    await waitFor('the session end', () => relay.messages().some((m) => m.type === 'session_end'));
    await sleep(1500);

    const msgs = relay.messages();
    assert.equal(msgs[0].type, 'auth');
    const updates = msgs.filter((m) => m.type === 'session_update');
    for (const u of updates) {
      assert.equal(u.sessionId, 'puuid-e2e-1');
      assert.equal(u.data.phase, 'ChampSelect');
      assert.equal(u.data.champ_select_phase, 'BAN_PICK');
      assert.deepEqual(u.data.data, champSelect(u.data.data.version), 'the game state exactly as the client gave it');
    }
    const ends = msgs.filter((m) => m.type === 'session_end');
    assert.equal(ends.length, 1);
    assert.equal(ends[0].sessionId, 'puuid-e2e-1');
    assert.ok(msgs.indexOf(ends[0]) > msgs.lastIndexOf(updates[updates.length - 1]), 'the end follows the last update');
    // Keys of every object in ascending order on the wire.
    const raw = relay.texts.find((t) => JSON.parse(t.text).type === 'session_update').text;
    assert.ok(raw.startsWith('{"data":{"champ_select_phase":"BAN_PICK","data":{"actions":[]'), raw.slice(0, 80));
    assert.ok(service.requests.some((r) => r.url === '/auth/device.php'));
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close(), lcu.close()]);
  }
});
