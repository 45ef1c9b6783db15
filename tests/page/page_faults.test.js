'use strict';
// Faults found in the page as it stood, one test each (the web fonts: layout_theme.test.js).
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, HOSTS } = require('./harness');

after(closeBrowser);

const PLAYER = { puuid: 'p-1', game_name: 'Ada', tag_line: 'EUW', summoner_level: 30 };
const CONNECTED = { get_lcu_status: { ok: true }, get_current_summoner: { ok: PLAYER } };
const SESSION = { display_name: 'Ada', token: 'tok-1', user_id: 7, username: 'ada' };

test('signed out, "AUTH_EXPIRED" from the heartbeat changes nothing', async () => {
  const h = await openPage({ answers: { ...CONNECTED, link_account: { err: 'AUTH_EXPIRED' } } });
  try {
    await h.run(500);
    const code = await h.state(() => sessionCode);
    await h.clearCalls();
    await h.run(10000); // three heartbeats, each answered "AUTH_EXPIRED"
    assert.ok((await h.calls('link_account')).length >= 3);
    for (const cmd of ['signout', 'relay_disconnect', 'relay_connect']) assert.deepEqual(await h.calls(cmd), [], cmd);
    assert.equal(await h.state(() => sessionCode), code);
  } finally { await h.close(); }
});

test('a performance refresh the service never answers gives up after its time-out; the cooldown follows', async () => {
  const h = await openPage({
    answers: { ...CONNECTED, get_game_state: { ok: { phase: 'InProgress', data: null } }, get_session: { ok: SESSION } },
    onRequest: async (route) => route.request().url().startsWith(HOSTS.API_BASE), // held: never answered
  });
  try {
    const asks = () => h.outside.filter((r) => r.url.includes('endpoint=refresh_performance')).length;
    await h.run(400);
    await h.setDefault('get_game_state', { ok: { phase: 'None' } });
    await h.run(30500);
    assert.equal(asks(), 1, 'asked');
    assert.equal(await h.state(() => refreshCooldown), true);
    await h.run(15000 + 900000);
    assert.equal(await h.state(() => refreshCooldown), false, 'the time-out ended the wait and the cooldown ran');
    // The next game asks again.
    const before = asks();
    await h.setDefault('get_game_state', { ok: { phase: 'InProgress', data: null } });
    await h.run(400);
    await h.setDefault('get_game_state', { ok: { phase: 'None' } });
    await h.run(30500);
    assert.equal(asks(), before + 1);
  } finally { await h.close(); }
});

test('a champ-select sub-phase named like an object property shows the plain label', async () => {
  for (const sub of ['constructor', 'toString', '__proto__']) {
    const h = await openPage({ answers: { get_lcu_status: { ok: true },
      get_game_state: { ok: { phase: 'ChampSelect', champ_select_phase: sub } } } });
    try {
      await h.run(300);
      assert.equal(await h.text('#phase-label'), 'Champ Select', sub);
    } finally { await h.close(); }
  }
});

test('a stored theme "" reads as dark with no option chosen', async () => {
  const h = await openPage({ colorScheme: 'light', storage: { vostel_connector_theme: '' } });
  try {
    await h.run(20);
    const got = await h.page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      active: document.querySelectorAll('.theme-opt.active').length,
      choice: connectorTheme,
    }));
    assert.deepEqual(got, { theme: 'dark', active: 0, choice: '' });
  } finally { await h.close(); }
});

test('"copy" without a clipboard interface still answers "copied!"', async () => {
  const h = await openPage({ answers: CONNECTED, clipboard: 'missing' });
  try {
    await h.run(300);
    assert.equal(await h.page.evaluate(() => navigator.clipboard), undefined);
    await h.page.click('#code-copy');
    assert.equal(await h.text('#code-copy'), 'copied!');
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('a keydown event without a key is ignored', async () => {
  const h = await openPage();
  try {
    await h.page.evaluate(() => {
      const ev = new Event('keydown', { bubbles: true });
      Object.defineProperties(ev, { ctrlKey: { value: true }, shiftKey: { value: true } });
      document.dispatchEvent(ev);
    });
    await h.run(10);
    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(await h.calls('bench_lcu'), []);
  } finally { await h.close(); }
});

test('the poll chain goes on when handling an answer throws', async () => {
  const h = await openPage({ answers: CONNECTED });
  try {
    await h.page.evaluate(() => { window.checkGameState = () => { throw new Error('handler fault'); }; });
    await h.run(1000);
    const before = (await h.calls('get_lcu_status')).length;
    await h.run(1000);
    assert.ok((await h.calls('get_lcu_status')).length - before >= 4, 'still polling every 200 ms');
  } finally { await h.close(); }
});

// WCAG contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('a primary button stays readable under the pointer in both themes', async () => {
  for (const scheme of ['dark', 'light']) {
    const h = await openPage({ colorScheme: scheme, storage: { vostel_connector_ack: null } });
    try {
      await h.page.hover('#ack-ok');
      await h.drawn(); // the hover's colour transitions run on real time
      const [fg, bg] = await h.page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('ack-ok'));
        return [s.color, s.backgroundColor];
      });
      assert.ok(contrast(fg, bg) >= 3, `${scheme}: ${fg} on ${bg}`);
    } finally { await h.close(); }
  }
});
