'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser } = require('./harness');

after(closeBrowser);

const PLAYER = { puuid: 'p-1', game_name: 'Ada', tag_line: 'EUW', summoner_level: 30 };
const gaps = (calls) => calls.slice(1).map((c, i) => c.at - calls[i].at);

test('poll pacing: 200 ms idle, 100 ms in champ select, never two status checks at once', async () => {
  const h = await openPage({ answers: { get_lcu_status: { ok: true } } });
  try {
    await h.clearCalls();
    await h.run(1000);
    const idle = gaps(await h.calls('get_lcu_status'));
    assert.ok(idle.length >= 4 && idle.every((g) => g === 200), String(idle));

    await h.setDefault('get_game_state', { ok: { phase: 'ChampSelect' } });
    await h.run(200);
    await h.clearCalls();
    await h.run(1000);
    const fast = gaps(await h.calls('get_lcu_status'));
    assert.ok(fast.length >= 8 && fast.every((g) => g === 100), String(fast));

    // A slow status check holds the chain: nothing new until it answers, then the wait starts over.
    await h.setDefault('get_lcu_status', { hold: true });
    await h.run(100);
    await h.clearCalls();
    await h.run(2000);
    assert.equal((await h.calls('get_lcu_status')).length, 0);
    assert.equal(await h.heldCount('get_lcu_status'), 1);
    await h.setDefault('get_lcu_status', { ok: true });
    await h.release('get_lcu_status', { ok: true });
    await h.run(99);
    assert.equal((await h.calls('get_lcu_status')).length, 0);
    await h.run(1);
    assert.equal((await h.calls('get_lcu_status')).length, 1);
  } finally { await h.close(); }
});

test('no client at start: "Disconnected" after the first poll, nothing sent to the relay', async () => {
  const h = await openPage();
  try {
    assert.equal(await h.text('#status-text'), 'Disconnected');
    assert.ok(await h.page.locator('#status-dot.status-dot.disconnected').count());
    await h.run(2000);
    assert.deepEqual(await h.sent(), []);
    assert.equal((await h.calls('get_game_state')).length, 0);
  } finally { await h.close(); }
});

test('client loss needs two failures in a row, sends one "account_disconnected", and a return relinks', async () => {
  const h = await openPage({
    answers: { get_lcu_status: { ok: true }, get_current_summoner: { ok: PLAYER },
      get_game_state: { ok: { phase: 'Lobby' } } },
  });
  try {
    assert.equal(await h.text('#status-text'), 'Connected');
    assert.ok(await h.page.locator('.header-center .logo-o.alive').count());
    assert.equal(await h.text('#riot-id-label'), 'Ada#EUW');
    await h.run(200);
    assert.ok(await h.shown('#game-phase'));
    await h.clearCalls();

    await h.queue('get_lcu_status', { err: 'gone' });
    await h.run(200);
    assert.equal(await h.text('#status-text'), 'Connected', 'one failure is not a loss');
    await h.queue('get_lcu_status', { err: 'gone' }, { err: 'gone' });
    await h.run(400);
    assert.equal(await h.text('#status-text'), 'Disconnected');
    assert.equal(await h.shown('#riot-id'), false);
    assert.equal(await h.shown('#game-phase'), false);
    assert.equal(await h.page.locator('.header-center .logo-o.alive').count(), 0);
    assert.equal(await h.state(() => linkedAccount), null);
    assert.deepEqual(await h.sent(), [{ type: 'account_disconnected' }]);

    await h.clearCalls();
    await h.run(3200); // past the detection cooldown
    assert.equal(await h.text('#status-text'), 'Connected');
    assert.ok((await h.calls('get_current_summoner')).length >= 1, 'the player is looked up again');
    assert.equal(await h.text('#riot-id-label'), 'Ada#EUW');
  } finally { await h.close(); }
});

const PHASES = [
  // phase, champ_select_phase, label (null: no pill), currentGamePhase
  ['Lobby', undefined, 'In Lobby', 'lobby'],
  ['Matchmaking', undefined, 'In Queue', 'matchmaking'],
  ['ReadyCheck', undefined, 'Match Found', 'readycheck'],
  ['ChampSelect', 'PLANNING', 'Declaring intent', 'champselect'],
  ['ChampSelect', 'BAN_PICK', 'Bans & Picks', 'champselect'],
  ['ChampSelect', 'FINALIZATION', 'Locked in', 'champselect'],
  ['ChampSelect', 'UNKNOWN', 'Champ Select', 'champselect'],
  ['ChampSelect', undefined, 'Champ Select', 'champselect'],
  ['GameStart', undefined, 'Loading', 'gamestart'],
  ['InProgress', undefined, 'In Game', 'inprogress'],
  ['WaitingForStats', undefined, 'Post Game', 'waitingforstats'],
  ['PreEndOfGame', undefined, 'Post Game', 'preendofgame'],
  ['EndOfGame', undefined, 'End of Game', 'endofgame'],
  ['Reconnect', undefined, 'Disconnected', 'reconnect'],
  ['Rehearsal', undefined, 'Rehearsal', 'rehearsal'],
  ['None', undefined, null, 'idle'],
  ['Unknown', undefined, null, 'unknown'],
  ['lobby', undefined, null, 'lobby'],
  ['', undefined, null, 'idle'],
];

test('phase table: pill label, data-phase and the page phase', async () => {
  const h = await openPage({ answers: { get_lcu_status: { ok: true } } });
  try {
    for (const [phase, cs, label, current] of PHASES) {
      // Start each case from a shown pill so hiding is observable.
      await h.setDefault('get_game_state', { ok: { phase: 'Lobby' } });
      await h.run(200);
      const state = { phase };
      if (cs !== undefined) state.champ_select_phase = cs;
      await h.setDefault('get_game_state', { ok: state });
      await h.run(200);
      const got = await h.page.evaluate(() => {
        const pill = document.getElementById('game-phase');
        return { shown: pill.style.display !== 'none', dataPhase: pill.getAttribute('data-phase'),
          label: document.getElementById('phase-label').textContent, current: currentGamePhase };
      });
      const name = `${phase}/${cs}`;
      assert.equal(got.current, current, name);
      if (label === null) {
        assert.equal(got.shown, false, name);
        assert.equal(got.dataPhase, null, name);
      } else {
        assert.deepEqual([got.shown, got.dataPhase, got.label], [true, phase, label], name);
      }
    }
  } finally { await h.close(); }
});

test('a failed game-state poll hides the pill, shows the idle hint and keeps the phase', async () => {
  const h = await openPage({ answers: { get_lcu_status: { ok: true }, get_game_state: { ok: { phase: 'ChampSelect', data: {} } } } });
  try {
    await h.run(100);
    assert.equal(await h.shown('#idle-hint'), false);
    await h.setDefault('get_game_state', { err: 'timeout' });
    await h.run(100);
    assert.equal(await h.shown('#game-phase'), false);
    assert.equal(await h.shown('#idle-hint'), true);
    assert.equal(await h.state(() => currentGamePhase), 'champselect');
  } finally { await h.close(); }
});

test('a game-state answer older than an applied answer or than a client loss is dropped', async () => {
  // Each case holds one poll's answer, lets the page move on, then delivers it as "ChampSelect".
  const CASES = {
    'overtaken by a newer answer': async (h) => {
      await h.run(200); // the next poll's "Lobby" is applied meanwhile
    },
    'asked before the client was lost': async (h) => {
      await h.setDefault('get_lcu_status', { err: 'gone' });
      await h.run(400);
      assert.equal(await h.text('#status-text'), 'Disconnected');
    },
  };
  const got = {};
  const want = {};
  for (const [name, moveOn] of Object.entries(CASES)) {
    const h = await openPage({ answers: { get_lcu_status: { ok: true }, get_game_state: { ok: { phase: 'Lobby' } } } });
    try {
      await h.run(200);
      await h.queue('get_game_state', { hold: true });
      await h.run(200);
      assert.equal(await h.heldCount('get_game_state'), 1, name);
      await moveOn(h);
      const before = await h.state(() => [document.getElementById('game-phase').style.display,
        document.getElementById('phase-label').textContent, currentGamePhase]);
      await h.release('get_game_state', { ok: { phase: 'ChampSelect' } });
      await h.run(0);
      want[name] = before;
      got[name] = await h.state(() => [document.getElementById('game-phase').style.display,
        document.getElementById('phase-label').textContent, currentGamePhase]);
    } finally { await h.close(); }
  }
  assert.deepEqual(got, want);
});

test('benchmark key shows the five-line report; a failure shows nothing', async () => {
  const h = await openPage();
  try {
    const dialogs = [];
    h.page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    await h.page.keyboard.press('Control+Shift+B');
    await h.run(0);
    assert.deepEqual(dialogs, ['LCU Benchmark\n\nAvg: 1.5ms\nMin: 1ms | Max: 2ms\nRAM: 40MB']);
    await h.page.keyboard.press('Control+B');
    await h.setDefault('bench_lcu', { err: 'League client not detected' });
    await h.page.keyboard.press('Control+Shift+B');
    await h.run(0);
    assert.equal(dialogs.length, 1);
    assert.equal((await h.calls('bench_lcu')).length, 2);
  } finally { await h.close(); }
});

test('the wordmark hops only while the page is visible', async () => {
  const h = await openPage({ answers: { get_lcu_status: { ok: true }, get_game_state: { ok: { phase: 'Lobby' } } } });
  try {
    const playState = () => h.page.evaluate(() => getComputedStyle(document.querySelector('.header-center .logo-o')).animationPlayState);
    const setHidden = (hidden) => h.page.evaluate((v) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => v });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    assert.ok(await h.page.locator('.header-center .logo-o.alive').count());
    assert.equal(await playState(), 'running');
    await setHidden(true);
    assert.equal(await playState(), 'paused');
    await setHidden(false);
    assert.equal(await playState(), 'running');
  } finally { await h.close(); }
});
