'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, HOSTS } = require('./harness');

after(closeBrowser);

const PLAYER = { puuid: 'p-1', game_name: 'Ada', tag_line: 'EUW', summoner_level: 30 };
const CONNECTED = { get_lcu_status: { ok: true }, get_current_summoner: { ok: PLAYER } };
const SESSION = { display_name: 'Ada', token: 'tok-1', user_id: 7, username: 'ada' };

const CS = { phase: 'ChampSelect', champ_select_phase: 'BAN_PICK', data: { myTeam: [{ cellId: 1 }], timer: 12 } };
const LOADING = { phase: 'GameStart' };
const GAME_NO_DATA = { phase: 'InProgress', data: null };
const GAME = { phase: 'InProgress', data: { gameData: { gameTime: 61.5 } } };
const POST = { phase: 'WaitingForStats' };
const NONE = { phase: 'None' };
const LOBBY = { phase: 'Lobby' };
const upd = (state) => ({ type: 'session_update', sessionId: 'p-1', data: state });
const END = { type: 'session_end', sessionId: 'p-1' };

// Each case: the game states answered in order (after one "None" that lets the player link first),
// and the session messages expected on the relay.
const SEQUENCES = [
  ['champ select → loading → game without then with live data → post game',
    [CS, CS, LOADING, GAME_NO_DATA, GAME, GAME, POST],
    [upd(CS), upd(CS), END, upd(GAME), upd(GAME), END]],
  ['champ select → None → Lobby: the end waits for a displayed phase',
    [CS, NONE, LOBBY, LOBBY],
    [upd(CS), END]],
  ['champ select without data still updates; lobby alone sends nothing',
    [LOBBY, { phase: 'ChampSelect' }, LOBBY],
    [upd({ phase: 'ChampSelect' }), END]],
  ['a game without live data neither updates nor ends',
    [LOBBY, GAME_NO_DATA, GAME_NO_DATA],
    []],
  ['the phase after a game without live data still closes it, once',
    [LOBBY, GAME_NO_DATA, POST, { phase: 'EndOfGame' }],
    [END]],
  ['rehearsal is never sent',
    [{ phase: 'Rehearsal', data: { x: 1 } }, LOBBY],
    []],
];

test('session messages follow the phase sequence', async () => {
  for (const [name, states, expected] of SEQUENCES) {
    const h = await openPage({
      answers: { ...CONNECTED, get_game_state: { hold: true } },
      queues: { get_game_state: [{ ok: NONE }, ...states.map((s) => ({ ok: s }))] },
    });
    try {
      await h.run(2900);
      const got = (await h.sent()).filter((m) => m.type.startsWith('session_'));
      assert.deepEqual(got, expected, name);
    } finally { await h.close(); }
  }
});

test('client lost in champ select: one "account_disconnected"; the end waits for the return and a relink', async () => {
  const h = await openPage({
    answers: { ...CONNECTED, get_game_state: { ok: CS } },
    queues: { get_game_state: [{ ok: NONE }] },
  });
  try {
    await h.run(300);
    await h.setDefault('get_lcu_status', { err: 'gone' });
    await h.run(1000);
    await h.setDefault('get_game_state', { ok: LOBBY });
    assert.equal(await h.state(() => currentGamePhase), 'champselect', 'a loss keeps the phase');
    await h.setDefault('get_lcu_status', { ok: true });
    await h.run(3500);
    const types = (await h.sent()).map((m) => m.type).filter((t) => t !== 'account_linked' && t !== 'session_update');
    assert.deepEqual(types, ['account_disconnected', 'session_end']);
  } finally { await h.close(); }
});

test('a player lookup answered after the client was lost is dropped; the returning client\'s player is linked', async () => {
  const OTHER = { puuid: 'p-2', game_name: 'Bo', tag_line: 'NA1', summoner_level: 12 };
  const h = await openPage({ answers: { get_lcu_status: { ok: true }, get_current_summoner: { hold: true },
    get_game_state: { ok: LOBBY } } });
  try {
    assert.equal(await h.heldCount('get_current_summoner'), 1);
    await h.setDefault('get_lcu_status', { err: 'gone' });
    await h.run(400);
    assert.equal(await h.text('#status-text'), 'Disconnected');
    await h.release('get_current_summoner', { ok: PLAYER });
    await h.run(0);
    assert.equal(await h.state(() => linkedAccount), null);
    assert.equal(await h.shown('#riot-id'), false);

    // Another account is logged in when the client comes back.
    await h.setDefault('get_current_summoner', { ok: OTHER });
    await h.setDefault('get_lcu_status', { ok: true });
    await h.run(6000);
    assert.equal(await h.text('#riot-id-label'), 'Bo#NA1');
    const linked = (await h.calls('link_account')).map((c) => c.args.puuid);
    const announced = (await h.sent()).filter((m) => m.type === 'account_linked').map((m) => m.data.puuid);
    assert.ok(linked.length >= 1 && announced.length >= 1);
    assert.deepEqual([...new Set(linked)], ['p-2']);
    assert.deepEqual([...new Set(announced)], ['p-2']);
  } finally { await h.close(); }
});

test('after a client loss the returning player is announced again, even when its first link fails', async () => {
  const h = await openPage({ answers: { ...CONNECTED, get_game_state: { ok: LOBBY } } });
  try {
    const announced = async () => (await h.sent()).filter((m) => m.type === 'account_linked');
    assert.equal((await announced()).length, 1);
    await h.setDefault('get_lcu_status', { err: 'gone' });
    await h.run(400);
    assert.equal(await h.text('#status-text'), 'Disconnected');

    await h.setDefault('link_account', { err: 'service down' });
    await h.setDefault('get_lcu_status', { ok: true });
    await h.run(6200);
    assert.ok((await h.calls('link_account')).length >= 2, 'the relink was tried');
    assert.deepEqual((await announced()).map((m) => m.data.puuid), ['p-1', 'p-1'], 'told again by the heartbeat');
    await h.run(6000);
    assert.equal((await announced()).length, 2, 'once per connection');
  } finally { await h.close(); }
});

test('detection: a failing lookup is retried at most every 3 s; link arguments and the announcement', async () => {
  const h = await openPage({
    answers: { get_lcu_status: { ok: true }, get_current_summoner: { err: 'no summoner' },
      get_game_state: { ok: LOBBY } },
    storage: { vostel_connector_require_code: 'true' },
  });
  try {
    await h.run(2900);
    assert.equal((await h.calls('get_current_summoner')).length, 1);
    await h.setDefault('get_current_summoner', { ok: { puuid: 'p-2', game_name: '', tag_line: 'X' } });
    await h.run(400);
    assert.equal((await h.calls('get_current_summoner')).length, 2);
    assert.equal(await h.state(() => linkedAccount), null, 'an empty game name is not a player');

    await h.setDefault('get_current_summoner', { ok: { puuid: 'p-3', game_name: 'Bo', tag_line: 'NA1' } });
    await h.run(3000);
    assert.equal((await h.calls('get_current_summoner')).length, 3);
    const link = (await h.calls('link_account'))[0].args;
    assert.deepEqual(link, { puuid: 'p-3', gameName: 'Bo', tagLine: 'NA1', summonerLevel: 0,
      gamePhase: 'lobby', requiresCode: true });
    assert.deepEqual((await h.sent()).filter((m) => m.type === 'account_linked'), [{ type: 'account_linked',
      data: { puuid: 'p-3', game_name: 'Bo', tag_line: 'NA1', summoner_level: 0 } }]);
    await h.run(3000);
    assert.equal((await h.calls('get_current_summoner')).length, 3, 'no lookups while a player is linked');
  } finally { await h.close(); }
});

test('heartbeat: link every 3 s, announce once per connection the heartbeat sees, and after a failed send', async () => {
  const h = await openPage({
    answers: { ...CONNECTED, link_account: { err: 'service down' }, relay_status: { ok: false },
      relay_last_error: { ok: 'TLS handshake failed' } },
  });
  try {
    const announced = async () => (await h.sent()).filter((m) => m.type === 'account_linked').length;
    await h.run(3000);
    assert.equal(await announced(), 0, 'the relay is down');
    assert.equal(await h.text('#sync-indicator'), 'relay disconnected');
    assert.equal(await h.page.getAttribute('#sync-indicator', 'title'), 'Relay disconnected: TLS handshake failed');
    assert.equal((await h.calls('link_account')).length, 2, 'detection plus the first heartbeat');

    await h.setDefault('relay_status', { ok: true });
    await h.run(3000);
    assert.equal(await announced(), 1);
    assert.equal(await h.page.getAttribute('#sync-indicator', 'title'), null);
    await h.run(6000);
    assert.equal(await announced(), 1, 'once per connection');

    await h.setDefault('relay_status', { ok: false });
    await h.setDefault('relay_last_error', { err: 'x' });
    await h.run(3000);
    assert.equal(await h.page.getAttribute('#sync-indicator', 'title'), 'Relay disconnected',
      'no reason: the plain text, as the connected state cleared the old one');
    await h.setDefault('relay_status', { ok: true });
    await h.queue('relay_send', { err: 'Not connected (closed)' });
    await h.run(3000);
    assert.equal(await announced(), 2, 'a new connection is told again');
    await h.run(3000);
    assert.equal(await announced(), 3, 'the failed announcement is repeated');
    await h.run(3000);
    assert.equal(await announced(), 3);
    await h.setDefault('relay_status', { err: 'boom' });
    await h.run(3000);
    assert.ok(await h.page.locator('#sync-indicator.relay-down').count());
    assert.equal((await h.calls('link_account')).length, 1 + 9, 'detection plus one per heartbeat');
  } finally { await h.close(); }
});

test('"AUTH_EXPIRED" signs out, draws a new code and reconnects', async () => {
  const h = await openPage({ answers: { ...CONNECTED, get_session: { ok: SESSION }, link_account: { hold: true } } });
  try {
    const before = await h.state(() => sessionCode);
    await h.clearCalls();
    await h.release('link_account', { err: 'AUTH_EXPIRED' });
    await h.run(0);
    const cmds = (await h.calls()).map((c) => c.cmd).filter((c) => ['signout', 'relay_disconnect', 'relay_connect'].includes(c));
    assert.deepEqual(cmds, ['signout', 'relay_disconnect', 'relay_connect']);
    const code = await h.state(() => sessionCode);
    assert.notEqual(code, before);
    assert.deepEqual((await h.calls('relay_connect'))[0].args, { sessionCode: code });
    assert.equal(await h.text('#user-display-header'), 'Not signed in');
    assert.equal(await h.state(() => linkedAccount.puuid), 'p-1', 'the linked account survives');
  } finally { await h.close(); }
});

test('sync label: empty without client, then syncing, seconds, minutes', async () => {
  const h = await openPage({ answers: { get_lcu_status: { ok: true }, get_current_summoner: { err: 'not yet' },
    link_account: { ok: null } } });
  try {
    await h.run(1000);
    assert.equal(await h.text('#sync-indicator'), 'relay disconnected', 'the relay is not reported up yet');
    await h.run(3100);
    assert.equal(await h.text('#sync-indicator'), 'syncing...');
    // The link lands between two label ticks.
    await h.setDefault('get_current_summoner', { hold: true });
    for (let i = 0; i < 40 && (await h.heldCount('get_current_summoner')) === 0; i++) await h.run(100);
    await h.run(350);
    await h.release('get_current_summoner', { ok: PLAYER });
    await h.run(1000);
    assert.equal(await h.text('#sync-indicator'), 'synced 0s ago', 'the first label after the link');
    await h.run(58600);
    assert.match(await h.text('#sync-indicator'), /^synced [0-5]s ago$/, 'the heartbeat keeps it fresh');
    await h.setDefault('link_account', { err: 'service down' });
    const seen = [];
    for (let i = 0; i < 70 && seen[seen.length - 1] !== 'synced 1m ago'; i++) {
      await h.run(1000);
      seen.push(await h.text('#sync-indicator'));
    }
    assert.deepEqual(seen.slice(-2), ['synced 59s ago', 'synced 1m ago']);
    await h.setDefault('get_lcu_status', { err: 'gone' });
    await h.run(1500);
    assert.equal(await h.text('#sync-indicator'), '');
  } finally { await h.close(); }
});

test('a failed session send is logged and marks the relay down', async () => {
  const h = await openPage({ answers: { ...CONNECTED, get_game_state: { ok: CS }, relay_send: { err: 'Not connected (eof)' } } });
  try {
    await h.run(300);
    assert.ok(h.consoleLines.some((l) => l.startsWith('relay_send session_update failed:') && l.includes('Not connected (eof)')));
    assert.equal(await h.page.getAttribute('#sync-indicator', 'title'), 'Relay disconnected: Not connected (eof)');
    assert.equal(await h.state(() => relayConnected), false);
  } finally { await h.close(); }
});

test('post-game refresh: 30 s after the game when signed in, then not again for 15 min; none signed out', async () => {
  for (const signed of [true, false]) {
    const h = await openPage({
      answers: { ...CONNECTED, get_game_state: { ok: GAME }, get_session: { ok: signed ? SESSION : null } },
      onRequest: async (route) => {
        if (!route.request().url().startsWith(HOSTS.API_BASE)) return false;
        await route.fulfill({ status: 200, body: '{}', headers: { 'access-control-allow-origin': '*',
          'access-control-allow-headers': '*', 'content-type': 'application/json' } });
        return true;
      },
    });
    try {
      const posts = () => h.outside.filter((r) => r.url.includes('endpoint=refresh_performance') && r.method === 'POST');
      await h.run(400);
      await h.setDefault('get_game_state', { ok: NONE });
      await h.run(29500);
      assert.equal(posts().length, 0, 'not before 30 s');
      await h.run(1000);
      if (!signed) { assert.equal(posts().length, 0); continue; }
      assert.equal(posts().length, 1);
      const p = posts()[0];
      assert.equal(p.url, HOSTS.API_BASE + '/?endpoint=refresh_performance');
      assert.equal(p.headers.authorization, 'Bearer tok-1');
      assert.equal(p.body, '{"source":"connector"}');
      // Another game ends inside the cooldown.
      await h.setDefault('get_game_state', { ok: GAME });
      await h.run(1000);
      await h.setDefault('get_game_state', { ok: NONE });
      await h.run(60000);
      assert.equal(posts().length, 1);
    } finally { await h.close(); }
  }
});
