'use strict';
// The update flow over a fake updater: when the page asks, when it shows the update screen, and how
// an install runs (re-check, progress, the one not-found retry, failures, restart).
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser } = require('./harness');

after(closeBrowser);

const release = (version, rid) => ({ ok: { version, currentVersion: '0.2.53', date: null, body: '', rid } });
const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const RESTART = 'plugin:process|restart';
const BASE = { [RESTART]: { ok: null }, 'plugin:window|close': { ok: null } };

async function inPhase(h, phase) {
  await h.setDefault('get_lcu_status', { ok: true });
  await h.setDefault('get_game_state', { ok: { phase } });
  await h.run(300);
}
const overlay = (h) => h.shown('#update-overlay');
const detail = (h) => h.text('#update-detail');
const label = (h) => h.text('#version-label');
const clickLabel = (h) => h.page.evaluate(() => document.getElementById('version-label').click());
const clickUpdate = (h) => h.page.evaluate(() => document.getElementById('update-btn').click());
// Lets the page run (no page time passes) until `cond` holds; bounded.
async function until(h, what, cond) {
  for (let i = 0; i < 100; i++) {
    if (await cond()) return;
    await h.run(0);
  }
  assert.fail('the page never got to ' + what);
}
// A download event for the install call under way (the page listens on the channel it sent).
async function emit(h, event, data = {}) {
  const calls = await h.calls(INSTALL);
  const channel = calls[calls.length - 1].args.onEvent;
  await h.page.evaluate(([c, e, d]) => window.__VOSTEL__.__emit('updater://download', { channel: c, event: e, data: d }),
    [channel, event, data]);
}

test('a release found in champ select waits for a quiet moment; the timer then stops asking', async () => {
  const h = await openPage({
    answers: { ...BASE, get_lcu_status: { ok: true }, get_game_state: { ok: { phase: 'ChampSelect' } } },
    queues: { [CHECK]: [{ hold: true }] },
  });
  try {
    await h.run(300);  // champ select before the check answers
    await h.release(CHECK, release('0.2.54', 1));
    await h.run(1000);
    assert.equal(await overlay(h), false, 'never during champ select');
    await inPhase(h, 'InProgress');
    await h.run(60000);
    assert.equal(await overlay(h), false, 'nor in a game');
    assert.equal((await h.calls(CHECK)).length, 1, 'a pending release stops the background checks');
    await inPhase(h, 'EndOfGame');
    assert.equal(await overlay(h), true, 'the first poll after the game shows it');
    assert.equal(await detail(h), 'v0.2.54 available');
    assert.equal(await h.shown('#update-btn'), true);
    assert.equal(await h.shown('#update-progress'), false);
    assert.equal(await h.state(() => pendingUpdate.version), '0.2.54');
  } finally { await h.close(); }
});

test('a release found before the first poll waits for the phase: not over champ select, up at the first lobby poll', async () => {
  const h = await openPage({
    answers: { ...BASE, [CHECK]: release('0.2.54', 1), get_lcu_status: { ok: true },
      get_game_state: { ok: { phase: 'ChampSelect' } } },
    queues: { get_lcu_status: [{ hold: true }] },
  });
  try {
    await until(h, 'the first status check', async () => (await h.heldCount('get_lcu_status')) === 1);
    await until(h, 'the check at load', async () => (await h.state(() => pendingUpdate && pendingUpdate.version)) === '0.2.54');
    assert.equal(await overlay(h), false, 'the phase is not known before the client has answered');
    await h.release('get_lcu_status', { ok: true });
    await until(h, 'the first game state', async () => (await h.state(() => currentGamePhase)) === 'champselect');
    await h.run(2000);
    assert.equal(await overlay(h), false, 'never over champ select');
    await h.setDefault('get_game_state', { ok: { phase: 'Lobby' } });
    await h.run(100);  // one poll in champ select's pace
    assert.equal(await overlay(h), true, 'the first poll in the lobby shows it');
    assert.equal(await detail(h), 'v0.2.54 available');
  } finally { await h.close(); }
});

test('a client whose game state keeps failing: the last known phase decides, a quiet one lets the screen up', async () => {
  const FAIL = { err: 'League API not reachable' };
  const cases = [
    // what the client answered before its game state began failing, and whether the 60 s timer shows it
    { name: 'failing from the first poll', before: [], shows: true },
    { name: 'failing after champ select', before: [{ ok: { phase: 'ChampSelect' } }], shows: false },
    { name: 'failing in a game', before: [{ ok: { phase: 'InProgress' } }], shows: false },
  ];
  for (const c of cases) {
    const h = await openPage({
      answers: { ...BASE, [CHECK]: release('0.2.54', 1), get_lcu_status: { ok: true }, get_game_state: FAIL },
      queues: { get_game_state: c.before },
    });
    try {
      await h.run(1000);  // a few polls, the last ones failing
      assert.ok((await h.calls('get_game_state')).length > c.before.length + 1, c.name);
      assert.equal(await h.state(() => pendingUpdate && pendingUpdate.version), '0.2.54', c.name);
      assert.equal(await h.text('#status-text'), 'Connected', c.name);
      assert.equal(await overlay(h), false, `${c.name}: the poll offers only at an answer`);
      await h.run(60000);
      assert.equal(await overlay(h), c.shows, c.name);
      if (!c.shows) assert.notEqual(await h.state(() => currentGamePhase), 'idle', `${c.name}: the phase stays`);
    } finally { await h.close(); }
  }
});

test('overlapping checks: one that answers while the screen is up leaves it and its download alone', async () => {
  const h = await openPage({ answers: { ...BASE, [INSTALL]: { hold: true } }, queues: { [CHECK]: [{ hold: true }] } });
  try {
    await inPhase(h, 'Lobby');
    await h.setDefault(CHECK, { hold: true });
    await clickLabel(h);  // a manual check while the one from the load still runs
    await until(h, 'two checks under way', async () => (await h.heldCount(CHECK)) === 2);
    await h.release(CHECK, release('0.2.54', 1));  // the load's
    await until(h, 'the update screen', () => overlay(h));
    await h.setDefault(CHECK, release('0.2.54', 1));  // the re-check before the download
    await clickUpdate(h);
    await until(h, 'the download', async () => (await h.heldCount(INSTALL)) === 1);
    await h.release(CHECK, release('0.2.54', 2));  // the manual one answers in the middle of it
    await h.run(0);
    await emit(h, 'Started', { contentLength: 1000 });
    await emit(h, 'Progress', { chunkLength: 500 });
    assert.equal(await detail(h), 'v0.2.54 — 50%', 'the download goes on under the first showing');
    assert.equal(await h.shown('#update-buttons'), false, 'no "Update" to press a second time');
    assert.equal(await h.shown('#update-progress'), true);
    assert.equal(await h.page.evaluate(() => document.getElementById('update-bar').style.width), '50%');
    assert.equal((await h.calls(INSTALL)).length, 1);
    assert.equal(await label(h), 'v0.2.53', 'the manual check puts the version back');
  } finally { await h.close(); }
});

test('first launch: nothing beneath the update screen is drawn; the acknowledgement opens at its title', async () => {
  const cases = [
    { name: 'a release pending', answer: release('0.2.54', 1), screen: true },
    { name: 'no release', answer: { ok: null }, screen: false },
  ];
  for (const c of cases) {
    const h = await openPage({ storage: { vostel_connector_ack: null }, answers: { ...BASE, [CHECK]: c.answer } });
    try {
      await until(h, 'the check at load and the first poll', async () =>
        (await h.calls(CHECK)).length === 1 && (await h.state(() => gamePhaseKnown)));
      await h.run(300);
      assert.equal(await overlay(h), c.screen, c.name);
      const seen = await h.page.evaluate(() => {
        const panel = document.querySelector('.ack-panel');
        const title = document.getElementById('ack-title').getBoundingClientRect();
        const screen = document.getElementById('update-overlay');
        return {
          overflows: panel.scrollHeight > panel.clientHeight,
          scrollTop: panel.scrollTop,
          title: [title.top, title.bottom],
          // What the engine draws beneath the screen (WebKit paints a scrolling panel's bar over it).
          drawnBeneath: [...document.body.querySelectorAll('*')]
            .filter((el) => !screen.contains(el) && el.checkVisibility({ visibilityProperty: true }))
            .map((el) => el.id || el.className),
          rightEdge: [10, 150, 290].map((y) => {
            const el = document.elementFromPoint(window.innerWidth - 2, y);
            return el && screen.contains(el);
          }),
        };
      });
      assert.equal(seen.overflows, true, `${c.name}: the panel scrolls in a 300 x 300 window`);
      assert.equal(seen.scrollTop, 0, `${c.name}: the panel opens at its top`);
      assert.ok(seen.title[0] >= 0 && seen.title[1] <= 300, `${c.name}: title in view at ${seen.title}`);
      if (c.screen) {
        assert.deepEqual(seen.drawnBeneath, [], c.name);
        assert.deepEqual(seen.rightEdge, [true, true, true], `${c.name}: the right edge is the screen's`);
        continue;
      }
      assert.equal(await h.state(() => document.activeElement.id), 'ack-ok', `${c.name}: "Got it" has the focus`);
      await h.page.locator('#ack-ok').click();  // scrolled into view and pressed like a user would
      assert.equal(await h.shown('#ack-overlay'), false, c.name);
    } finally { await h.close(); }
  }
});

test('background checks: at load and every 60 s while nothing is pending; none while the screen is up', async () => {
  const h = await openPage({ answers: { ...BASE } });
  try {
    assert.equal((await h.calls(CHECK)).length, 1, 'the check at load');
    await h.setDefault(CHECK, { err: 'update check failed: HTTP 500 from x' });
    await h.run(60000);
    assert.equal((await h.calls(CHECK)).length, 2);
    assert.equal(await label(h), 'v0.2.53', 'a failed background check is silent');
    await h.setDefault(CHECK, release('0.2.54', 7));
    await h.run(60000);
    assert.equal(await overlay(h), true, 'idle is a quiet moment');
    await h.run(180000);
    assert.equal((await h.calls(CHECK)).length, 3);
    await h.state(() => { pendingUpdate = null; });
    await h.run(60000);
    assert.equal((await h.calls(CHECK)).length, 3, 'the timer leaves the shown screen alone');
  } finally { await h.close(); }
});

test('manual checks from the version label: texts, durations and the 3 s cooldown', async () => {
  const cases = [
    { name: 'no release', answer: { ok: null }, phase: 'Lobby', text: 'up to date', lasts: 2000, shows: false },
    { name: 'check fails', answer: { err: 'this build has no update key' }, phase: 'Lobby', text: 'check failed', lasts: 2000, shows: false },
    { name: 'release during a game', answer: release('0.2.54', 3), phase: 'InProgress', text: 'v0.2.54 ready', lasts: 4000, shows: false },
    { name: 'release at a quiet moment', answer: release('0.2.54', 3), phase: 'Lobby', text: 'v0.2.53', lasts: 0, shows: true },
  ];
  for (const c of cases) {
    const h = await openPage({ answers: { ...BASE } });
    try {
      await inPhase(h, c.phase);
      await h.setDefault(CHECK, { hold: true });
      await h.clearCalls();
      await clickLabel(h);
      await h.run(0);
      assert.equal(await label(h), 'checking', c.name);
      await h.run(10000);
      assert.equal(await label(h), 'checking', `${c.name}: no revert while the check runs`);
      await h.release(CHECK, c.answer);
      await h.run(0);
      assert.equal(await label(h), c.text, c.name);
      if (c.lasts) {
        await h.run(c.lasts - 1);
        assert.equal(await label(h), c.text, c.name);
        await h.run(1);
        assert.equal(await label(h), 'v0.2.53', c.name);
      }
      assert.equal(await overlay(h), c.shows, c.name);
      assert.equal((await h.calls('get_lcu_status')).length > 0, true);
    } finally { await h.close(); }
  }

  const h = await openPage({ answers: { ...BASE } });
  try {
    await h.clearCalls();
    await clickLabel(h);
    await h.run(2999);
    await clickLabel(h);
    await h.run(0);
    assert.equal((await h.calls(CHECK)).length, 1, 'a second click within 3 s does nothing');
    assert.equal(await label(h), 'v0.2.53', 'and shows nothing ("up to date" has gone back after 2 s)');
    await h.run(1);
    await clickLabel(h);
    await h.run(0);
    assert.equal((await h.calls(CHECK)).length, 2, 'and 3 s later it checks again');
    assert.equal((await h.calls('open_browser')).length + (await h.calls('plugin:window|close')).length, 0);
  } finally { await h.close(); }
});

test('install: the re-check wins, progress in percent, "Restarting...", then the restart', async () => {
  const h = await openPage({ answers: { ...BASE, [CHECK]: release('0.2.54', 1), [INSTALL]: { hold: true } } });
  try {
    assert.equal(await detail(h), 'v0.2.54 available');
    await h.setDefault(CHECK, release('0.2.55', 2));
    await clickUpdate(h);
    await h.run(0);
    assert.equal(await h.shown('#update-buttons'), false);
    assert.equal(await h.shown('#update-progress'), true);
    assert.equal(await detail(h), 'v0.2.55 — Downloading...', 'a release published since the check is installed');
    assert.equal((await h.calls(INSTALL))[0].args.rid, 2);
    assert.equal(await h.state(() => pendingUpdate.version), '0.2.55');
    await emit(h, 'Started', { contentLength: 3000 });
    await emit(h, 'Progress', { chunkLength: 1000 });
    assert.equal(await detail(h), 'v0.2.55 — 33%');
    assert.equal(await h.page.evaluate(() => document.getElementById('update-bar').style.width), '33%');
    await emit(h, 'Progress', { chunkLength: 2000 });
    assert.equal(await detail(h), 'v0.2.55 — 100%');
    await emit(h, 'Finished');
    assert.equal(await detail(h), 'Restarting...');
    assert.equal((await h.calls(RESTART)).length, 0, 'no restart before the install has answered');
    await h.release(INSTALL, { ok: null });
    await h.run(0);
    assert.equal((await h.calls(RESTART)).length, 1);
  } finally { await h.close(); }
});

test('install: a size that is not announced shows 0% until the end; a failed re-check installs the held release', async () => {
  const h = await openPage({ answers: { ...BASE, [CHECK]: release('0.2.54', 1), [INSTALL]: { hold: true } } });
  try {
    await h.setDefault(CHECK, { err: 'error sending request' });
    await clickUpdate(h);
    await h.run(0);
    assert.equal((await h.calls(INSTALL))[0].args.rid, 1);
    await emit(h, 'Started', {});
    await emit(h, 'Progress', { chunkLength: 5000 });
    assert.equal(await detail(h), 'v0.2.54 — 0%');
    await emit(h, 'Finished');
    assert.equal(await detail(h), 'Restarting...');
  } finally { await h.close(); }
});

test('install failures: one not-found retry that switches version, otherwise "Update failed: "', async () => {
  const cases = [
    { name: 'not found, another version on offer', error: 'download failed: HTTP 404 from https://x/p',
      recheck: release('0.2.56', 9), switched: true },
    { name: 'Not Found in any case', error: 'package Not Found', recheck: release('0.2.56', 9), switched: true },
    { name: 'not found, same version still named', error: 'download failed: HTTP 404 from https://x/p',
      recheck: release('0.2.54', 4), switched: false },
    { name: 'not found, re-check fails', error: 'download failed: HTTP 404 from https://x/p',
      recheck: { err: 'offline' }, switched: false },
    { name: 'bad signature', error: 'signature does not verify', recheck: release('0.2.56', 9), switched: false,
      noRetry: true },
  ];
  for (const c of cases) {
    const h = await openPage({ answers: { ...BASE, [CHECK]: release('0.2.54', 1), [INSTALL]: { hold: true } } });
    try {
      await clickUpdate(h);
      await h.run(0);
      await h.setDefault(CHECK, c.recheck);
      await h.release(INSTALL, { err: c.error });
      await h.run(0);
      const installs = await h.calls(INSTALL);
      if (c.switched) {
        assert.equal(installs.length, 2, `${c.name}: installs the new version without a click`);
        assert.equal(installs[1].args.rid, 9, c.name);
        assert.equal(await detail(h), 'v0.2.56 — Downloading...', c.name);
        assert.equal(await h.state(() => pendingUpdate.version), '0.2.56', c.name);
        // A new showing has a retry of its own.
        await h.setDefault(CHECK, release('0.2.57', 10));
        await h.release(INSTALL, { err: c.error });
        await h.run(0);
        assert.equal((await h.calls(INSTALL)).length, 3, c.name);
        continue;
      }
      assert.equal(installs.length, 1, c.name);
      assert.equal(await detail(h), 'Update failed: ' + c.error, c.name);
      assert.equal(await h.shown('#update-buttons'), true, c.name);
      assert.equal(await h.shown('#update-progress'), false, c.name);
      assert.equal((await h.calls(CHECK)).length, c.noRetry ? 2 : 3, `${c.name}: checks at load, before the install, retry`);
    } finally { await h.close(); }
  }

  // "Update" again on the same showing: a second not-found is reported, not retried.
  const h = await openPage({ answers: { ...BASE, [CHECK]: release('0.2.54', 1), [INSTALL]: { hold: true } } });
  try {
    await clickUpdate(h);
    await h.run(0);
    await h.release(INSTALL, { err: 'HTTP 404' });
    await h.run(0);
    assert.equal(await detail(h), 'Update failed: HTTP 404');
    await clickUpdate(h);
    await h.run(0);
    await h.setDefault(CHECK, release('0.2.56', 9));
    await h.release(INSTALL, { err: 'HTTP 404' });
    await h.run(0);
    assert.equal(await detail(h), 'Update failed: HTTP 404');
    assert.equal((await h.calls(INSTALL)).length, 2);
  } finally { await h.close(); }
});

test('"Exit" is a close request; the screen stays for when the window comes back', async () => {
  const h = await openPage({ answers: { ...BASE, [CHECK]: release('0.2.54', 1) } });
  try {
    await h.page.evaluate(() => document.getElementById('update-skip-btn').click());
    await h.run(0);
    const closes = await h.calls('plugin:window|close');
    assert.equal(closes.length, 1);
    assert.equal(closes[0].args.label, 'main');
    await h.run(120000);
    assert.equal(await overlay(h), true);
    assert.equal(await detail(h), 'v0.2.54 available');
  } finally { await h.close(); }
});
