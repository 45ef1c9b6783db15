'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, ACK_VERSION, HOSTS } = require('./harness');

after(closeBrowser);

const PLAYER = { puuid: 'p-1', game_name: 'Ada', tag_line: 'EUW', summoner_level: 30 };
const CONNECTED = { get_lcu_status: { ok: true }, get_current_summoner: { ok: PLAYER } };
const SESSION = { display_name: 'Ada', token: 'tok-1', user_id: 7, username: 'ada' };
const LONG = 'x'.repeat(5000);

// Seconds since the loops started (the first status check) of each call of `cmd`.
async function times(h, cmd) {
  const all = await h.calls();
  const start = all.find((c) => c.cmd === 'get_lcu_status').at;
  return all.filter((c) => c.cmd === cmd).map((c) => Math.round((c.at - start) / 100) / 10);
}

async function ackState(h) {
  return h.page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('ack-overlay')).display !== 'none',
    ticked: document.getElementById('ack-replays').checked,
    replaysOn,
    toggle: document.getElementById('replays-toggle').getAttribute('aria-checked'),
  }));
}

const AT_LOAD = [
  // name, stored keys, acknowledgement shown, its box ticked, replays sent
  ['first launch', { vostel_connector_ack: null }, true, true, false],
  ['other version, replays "1"', { vostel_connector_ack: '2025-01-replays', vostel_connector_replays: '1' }, true, true, false],
  ['other version, replays "0"', { vostel_connector_ack: '2025-01-replays', vostel_connector_replays: '0' }, true, false, false],
  ['acknowledgement "", replays ""', { vostel_connector_ack: '', vostel_connector_replays: '' }, true, true, false],
  ['acknowledgement a long text', { vostel_connector_ack: LONG, vostel_connector_replays: '1' }, true, true, false],
  ['answered, replays "1"', { vostel_connector_replays: '1' }, false, null, true],
  ['answered, replays "0"', { vostel_connector_replays: '0' }, false, null, false],
  ['answered, replays "yes"', { vostel_connector_replays: 'yes' }, false, null, false],
  ['answered, replays a long text', { vostel_connector_replays: LONG }, false, null, false],
];

test('at load: the acknowledgement, its box and the replay choice; the first games sync after 8 s', async () => {
  for (const [name, storage, shown, ticked, on] of AT_LOAD) {
    const h = await openPage({ answers: CONNECTED, storage });
    try {
      const s = await ackState(h);
      assert.equal(s.shown, shown, name);
      if (shown) assert.equal(s.ticked, ticked, name);
      assert.equal(s.replaysOn, on, name);
      assert.equal(s.toggle, on ? 'true' : 'false', name);
      await h.run(7900);
      assert.deepEqual(await times(h, 'games_sync'), [], name);
      await h.run(200);
      assert.deepEqual((await h.calls('games_sync')).map((c) => c.args), [{ puuid: 'p-1' }], name);
      assert.deepEqual((await h.calls('replays_sync')).map((c) => c.args), on ? [{ puuid: 'p-1', enabled: true }] : [], name);
    } finally { await h.close(); }
  }
});

test('"Got it": stores the version and the box; ticked, a games sync 30 s later and a replay sync after it', async () => {
  for (const ticked of [true, false]) {
    const h = await openPage({ answers: CONNECTED, storage: { vostel_connector_ack: null } });
    try {
      await h.run(31000); // past the first sync (8 s) and the one the found account asked for (30 s)
      assert.equal(await h.page.evaluate(() => document.activeElement.id), 'ack-ok');
      if (!ticked) await h.page.click('#ack-replays');
      await h.page.click('#ack-ok');
      const stored = await h.page.evaluate(() => [localStorage.getItem('vostel_connector_ack'),
        localStorage.getItem('vostel_connector_replays')]);
      assert.deepEqual(stored, [ACK_VERSION, ticked ? '1' : '0']);
      const s = await ackState(h);
      assert.equal(s.shown, false);
      assert.equal(s.replaysOn, ticked);
      assert.equal(s.toggle, ticked ? 'true' : 'false');
      assert.equal(await h.page.evaluate(() => document.getElementById('replays-toggle').classList.contains('on')), ticked);
      await h.run(31000);
      const name = `ticked ${ticked}`;
      assert.deepEqual(await times(h, 'games_sync'), ticked ? [8, 30, 60, 61] : [8, 30, 60], name);
      assert.deepEqual(await times(h, 'replays_sync'), ticked ? [60, 61] : [], name);
    } finally { await h.close(); }
  }
});

test('a storage that refuses writes: "Got it" still answers for this run', async () => {
  const h = await openPage({ answers: CONNECTED, storage: { vostel_connector_ack: null } });
  try {
    await h.page.evaluate(() => { Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); }; });
    await h.page.click('#ack-ok');
    const s = await ackState(h);
    assert.equal(s.shown, false);
    assert.equal(s.replaysOn, true);
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('"Privacy policy" opens the policy and leaves the acknowledgement up; a failure changes nothing', async () => {
  const h = await openPage({ storage: { vostel_connector_ack: null }, queues: { open_browser: [{ err: 'no opener' }] } });
  try {
    await h.page.click('#ack-privacy');
    await h.page.click('#ack-privacy');
    await h.run(10);
    assert.deepEqual((await h.calls('open_browser')).map((c) => c.args.url),
      [HOSTS.SITE_BASE + '/privacy#connector', HOSTS.SITE_BASE + '/privacy#connector']);
    assert.equal((await ackState(h)).shown, true);
    assert.equal(await h.page.evaluate(() => localStorage.getItem('vostel_connector_ack')), null);
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('texts of the acknowledgement', async () => {
  const h = await openPage({ storage: { vostel_connector_ack: null } });
  try {
    const t = await h.page.evaluate(() => ({
      title: document.getElementById('ack-title').textContent,
      role: document.querySelector('#ack-overlay [role="dialog"]').getAttribute('aria-labelledby'),
      items: [...document.querySelectorAll('#ack-overlay li')].map((li) => li.textContent),
      box: document.getElementById('ack-replays').closest('label').textContent.trim(),
      ok: document.getElementById('ack-ok').textContent,
      privacy: document.getElementById('ack-privacy').textContent,
      note: document.getElementById('ack-privacy').parentElement.firstChild.textContent.trim(),
    }));
    assert.deepEqual(t, {
      title: 'What the Connector reads and sends',
      role: 'ack-title',
      items: ['Your League client: the game you are in, for the live view.',
        'The accounts you play on this client, so your games match your Vostel account.',
        "Your custom games, as the client holds them, for the split's results and Kelda."],
      box: 'Send replays of my custom games to the site, for highlights and casts.',
      ok: 'Got it',
      privacy: 'Privacy policy',
      note: 'Change it any time in Settings.',
    });
  } finally { await h.close(); }
});

test('games sync: 8 s, then every 60 s from the start; soon-calls debounce to one tick 30 s after the last', async () => {
  const h = await openPage({ answers: CONNECTED });
  try {
    await h.run(61000);
    // The account found at the first status check asks for one more sync 30 s later.
    assert.deepEqual(await times(h, 'games_sync'), [8, 30, 60]);
    for (let i = 0; i < 3; i++) {
      await h.page.evaluate(() => gamesSyncSoon());
      await h.run(10000);
    }
    await h.run(19900);
    assert.deepEqual(await times(h, 'games_sync'), [8, 30, 60]);
    await h.run(200);
    assert.deepEqual(await times(h, 'games_sync'), [8, 30, 60, 111]);
    await h.run(10000);
    assert.deepEqual(await times(h, 'games_sync'), [8, 30, 60, 111, 120]);
    // Leaving a game asks for one as well.
    await h.setDefault('get_game_state', { ok: { phase: 'InProgress' } });
    await h.run(400);
    await h.setDefault('get_game_state', { ok: { phase: 'EndOfGame' } });
    await h.run(29000);
    assert.equal((await h.calls('games_sync')).length, 5);
    await h.run(1500);
    assert.equal((await h.calls('games_sync')).length, 6);
  } finally { await h.close(); }
});

test('no account in the client: the ticks call nothing', async () => {
  const h = await openPage({ answers: { get_lcu_status: { ok: true } }, storage: { vostel_connector_replays: '1' } });
  try {
    await h.page.evaluate(() => gamesSyncSoon());
    await h.run(130000);
    assert.deepEqual(await h.calls('games_sync'), []);
    assert.deepEqual(await h.calls('replays_sync'), []);
  } finally { await h.close(); }
});

test('replay syncs never overlap; a failure clears the guard; switching off mid-run stops the next one', async () => {
  const h = await openPage({ answers: { ...CONNECTED, replays_sync: { hold: true } },
    storage: { vostel_connector_replays: '1' } });
  try {
    await h.run(8100);
    assert.equal(await h.heldCount('replays_sync'), 1);
    await h.run(22000); // the tick 30 s after the account was found
    assert.deepEqual(await times(h, 'games_sync'), [8, 30]);
    assert.equal((await h.calls('replays_sync')).length, 1, 'skipped, not queued');
    await h.release('replays_sync', { err: 'the service went away' });
    await h.run(0);
    assert.equal(await h.state(() => replaysBusy), false);
    await h.run(30000);
    assert.equal((await h.calls('replays_sync')).length, 2, 'the next tick starts one after a failure');

    // Switched off while it runs: the run is left alone, the next tick starts none.
    await h.page.evaluate(() => { setReplays(false); });
    await h.release('replays_sync', { ok: 1 });
    await h.run(60000);
    assert.equal((await h.calls('replays_sync')).length, 2);
    assert.equal((await h.calls('games_sync')).length, 4);
  } finally { await h.close(); }
});

test('a tick takes the puuid once; the replay sync waits for games_sync, failed or not, and reads the choice then', async () => {
  const h = await openPage({ answers: { ...CONNECTED, games_sync: { hold: true } },
    storage: { vostel_connector_replays: '1' } });
  try {
    await h.run(8100);
    await h.page.evaluate(() => { linkedAccount = { ...linkedAccount, puuid: 'p-2' }; });
    await h.run(100);
    assert.deepEqual(await h.calls('replays_sync'), [], 'not before games_sync settles');
    await h.release('games_sync', { err: 'no client' });
    await h.run(0);
    assert.deepEqual((await h.calls('replays_sync')).map((c) => c.args), [{ puuid: 'p-1', enabled: true }]);

    // Switched off while games_sync runs: the choice is read when it settles.
    await h.run(22000); // the tick 30 s after the account was found
    assert.equal(await h.heldCount('games_sync'), 1);
    await h.page.evaluate(() => { setReplays(false); });
    await h.release('games_sync', { ok: 0 });
    await h.run(0);
    assert.equal((await h.calls('replays_sync')).length, 1);
  } finally { await h.close(); }
});

test('past ranks: 5 s then every 20 s while signed in; the own account goes along until an answered call', async () => {
  const h = await openPage({ answers: { ...CONNECTED, rank_past_sync: { err: 'service down' } } });
  try {
    await h.run(30000);
    assert.deepEqual(await h.calls('rank_past_sync'), [], 'signed out: nothing');
    await h.page.evaluate(() => { signedIn = true; });
    await h.run(10000); // tick at 40 s fails
    await h.setDefault('rank_past_sync', { ok: 2 });
    await h.run(20000); // 60 s: answered
    await h.page.evaluate(() => { linkedAccount = { ...linkedAccount, puuid: 'p-2' }; });
    await h.run(20000); // 80 s: another account in the client now
    assert.deepEqual(await times(h, 'rank_past_sync'), [40, 60, 80]);
    assert.deepEqual((await h.calls('rank_past_sync')).map((c) => c.args.extra), [['p-1'], ['p-1'], []]);
    assert.equal(await h.state(() => pastRanksOwnSent), true);
  } finally { await h.close(); }
});

test('past ranks signed in from the start: first tick after 5 s; without an account the list is empty', async () => {
  const h = await openPage({ answers: { get_session: { ok: SESSION } } });
  try {
    await h.run(4900);
    assert.deepEqual(await h.calls('rank_past_sync'), []);
    await h.run(20200);
    assert.deepEqual(await times(h, 'rank_past_sync'), [5, 20]);
    assert.deepEqual((await h.calls('rank_past_sync')).map((c) => c.args.extra), [[], []]);
    assert.equal(await h.state(() => pastRanksOwnSent), false);
  } finally { await h.close(); }
});
