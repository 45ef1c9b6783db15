// The main road end to end: the real program with its real page in WebKit under Xvfb, a fake game
// client moving Lobby → ChampSelect → InProgress → EndOfGame, a fake service and a fake TLS relay.
// The frames at the relay are the proof.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { e2eFixture, startService, startRelay, startGameClient, startProgram, waitFor, waitForDrawn, sleep, clickPage,
  mainWindow, veiled, unveiled, answerAcknowledgement } = require('./fakes');

const fx = e2eFixture();

const champSelect = (version) => ({
  version,
  localPlayerCellId: 1,
  timer: { phase: 'BAN_PICK', adjustedTimeLeftInPhase: 30000 - version * 100 },
  myTeam: [{ cellId: 1, championId: version > 3 ? 103 : 0, assignedPosition: 'middle' }],
  actions: [],
});

test('champ select streams to the relay: auth, updates with the game state, one end, the account', async () => {
  const service = await startService(fx.certs);
  const relay = await startRelay(fx.certs);
  const lcu = await startGameClient();
  const program = startProgram(fx, { VOSTEL_MOCK_LCU: lcu.mock });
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
    await waitFor('the client to tell the page it is in game', () => lcu.state.phaseReads.includes('InProgress'), 10000);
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

test('browser sign-in: the page notices the session and the relay comes back with the account', async () => {
  const opened = path.join(fx.dir, 'opened.txt');
  const bin = path.join(fx.dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  // The recording opener: notes the address it was given, like a browser would be handed it.
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const service = await startService(fx.certs);
  const relay = await startRelay(fx.certs);
  const program = startProgram(fx, { PATH: `${bin}:${process.env.PATH}` });
  try {
    await waitFor('the first authentication', () => relay.texts.length > 0, 60000);
    assert.equal(JSON.parse(relay.texts[0].text).deviceToken, 'device-token-e2e');
    await answerAcknowledgement();
    const id = mainWindow();
    clickPage(20, 20);     // the gear
    await waitForDrawn('the settings panel', id, veiled, 10000);
    clickPage(150, 38);    // "sign in to save preferences"
    // The panel goes in the same step that brings up the sign-in view.
    await waitForDrawn('the sign-in view', id, unveiled, 10000);
    clickPage(105, 125);   // "Sign In"
    await waitFor('the opener to be called', () => fs.existsSync(opened), 15000);
    const url = new URL(fs.readFileSync(opened, 'utf8').trim().split('\n')[0]);
    assert.equal(url.origin + url.pathname, 'https://127.0.0.1:47443/login/signin.php');
    const port = Number(url.searchParams.get('connector_port'));
    assert.ok(port > 0);

    // The site hands the sign-in back to the loopback listener.
    const res = await fetch(`http://127.0.0.1:${port}/callback?token=acct-token-9&user_id=4242&display_name=Tess%20Ter&username=tess`);
    assert.equal(res.status, 200);
    assert.match(await res.text(), /Signed in!/);
    const saved = JSON.parse(fs.readFileSync(path.join(program.home, '.config', 'vostel-connector', 'session.json'), 'utf8'));
    assert.equal(saved.token, 'acct-token-9');

    // The page's 500 ms poll picks it up and connects again; the live connection keeps its
    // credentials until it ends, so end it and look at the next one.
    await sleep(2000);
    const before = relay.connections();
    relay.dropAll();
    await waitFor('a new relay connection', () => relay.messages().some((m) => m.connection > before && m.type === 'auth'), 20000);
    const auth = relay.messages().find((m) => m.connection > before && m.type === 'auth');
    assert.equal(auth.token, 'acct-token-9');
    assert.equal(auth.userId, 4242);
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close()]);
  }
});
