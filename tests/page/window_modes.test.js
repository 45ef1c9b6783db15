'use strict';
// Title-bar buttons, the maximized live view, surfacing, "Open with League", overlay mode and the
// hotkey, against the fake window interface of the harness.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, HOSTS } = require('./harness');

after(closeBrowser);

const WINDOW = {
  'plugin:event|listen': { ok: 1 },
  'plugin:window|close': { ok: null },
  'plugin:window|minimize': { ok: null },
  'plugin:window|toggle_maximize': { ok: null },
  'plugin:window|is_maximized': { ok: false },
  'plugin:window|unminimize': { ok: null },
  'plugin:window|show': { ok: null },
  'plugin:window|hide': { ok: null },
  'plugin:window|set_focus': { ok: null },
  'plugin:window|request_user_attention': { ok: null },
  'plugin:window|is_visible': { ok: true },
  'plugin:window|is_minimized': { ok: false },
  'plugin:window|set_always_on_top': { ok: null },
  'plugin:window|set_skip_taskbar': { ok: null },
  'plugin:window|outer_position': { ok: { x: 100, y: 200 } },
  'plugin:window|outer_size': { ok: { width: 300, height: 300 } },
  'plugin:window|set_position': { ok: null },
  'plugin:global-shortcut|unregister_all': { ok: null },
  'plugin:global-shortcut|register': { ok: null },
  'plugin:autostart|enable': { ok: null },
  'plugin:autostart|disable': { ok: null },
  league_covers_us: { ok: false },
  game_viewport: { ok: null },
};
const SURFACE = ['unminimize', 'show', 'set_focus', 'request_user_attention'];
const PLAYER = { game_name: 'Tess', tag_line: 'EUW', puuid: 'p-1', summoner_level: 30 };

const open = (opts = {}) => openPage({ ...opts, answers: { ...WINDOW, ...(opts.answers || {}) } });

// Window operations called since the last clearCalls, without the "plugin:window|" prefix.
async function windowOps(h) {
  return (await h.calls()).filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => c.cmd.slice(14));
}
async function windowCalls(h, op) {
  return (await h.calls('plugin:window|' + op)).map((c) => c.args.value);
}
const frameSrc = (h) => h.page.evaluate(() => document.getElementById('live-frame').getAttribute('src'));
const liveRequests = (h) => h.outside.filter((r) => r.url.startsWith(HOSTS.LIVE_BASE));

async function clickMaximize(h, maximizedAfter) {
  await h.queue('plugin:window|is_maximized', { ok: maximizedAfter });
  await h.page.click('#maximize-btn');
  await h.run(20);
}

test('maximize: the live address by player, sign-in and code; the token only in the fragment', async () => {
  const cases = [
    // name, page state, expected frame address (null: the empty text instead)
    ['no player linked', { player: null, token: 'tok-1', code: 'ABC234', requireCode: true }, null],
    ['linked, signed in, no code', { player: PLAYER, token: 'tok-1', code: null, requireCode: false },
      `${HOSTS.LIVE_BASE}/Tess-EUW?embed=1&theme=system#ct=tok-1`],
    ['linked, signed out, code required', { player: PLAYER, token: null, code: 'ABC234', requireCode: true },
      `${HOSTS.LIVE_BASE}/Tess-EUW?code=ABC234&embed=1&theme=system`],
    ['linked, signed in, code required', { player: PLAYER, token: 'tok-2', code: 'XYZ789', requireCode: true },
      `${HOSTS.LIVE_BASE}/Tess-EUW?code=XYZ789&embed=1&theme=system#ct=tok-2`],
  ];
  for (const [name, s, want] of cases) {
    const h = await open();
    try {
      await h.page.evaluate((st) => {
        linkedAccount = st.player; accountToken = st.token; sessionCode = st.code; requireCode = st.requireCode;
      }, s);
      await clickMaximize(h, true);
      assert.deepEqual(await windowOps(h).then((ops) => ops.filter((o) => /maximize/.test(o))),
        ['toggle_maximize', 'is_maximized'], name);
      assert.equal(await h.state(() => document.body.classList.contains('maximized')), true, name);
      assert.equal(await h.page.getAttribute('#maximize-btn', 'title'), 'Restore', name);
      assert.equal(await frameSrc(h), want, name);
      assert.equal(await h.shown('#live-pane-empty'), want === null, name);
      assert.equal(await h.shown('#live-frame'), want !== null, name);
      if (want) {
        const sent = liveRequests(h).map((r) => r.url);
        assert.deepEqual(sent, [want.split('#')[0]], `${name}: the token never leaves in the request`);
      } else {
        assert.equal(await h.text('#live-pane-empty'), 'Link an account to see the draft here.');
        assert.equal(liveRequests(h).length, 0, name);
      }
    } finally { await h.close(); }
  }
});

test('leaving maximized unloads the frame; the same address is not loaded twice; maximizing again loads afresh', async () => {
  const h = await open();
  try {
    await h.page.evaluate((p) => { linkedAccount = p; }, PLAYER);
    await clickMaximize(h, true);
    const first = await frameSrc(h);
    assert.ok(first);
    await h.state(() => setMaximized(true));   // as a sign-in check does: nothing changed
    await h.run(20);
    assert.equal(liveRequests(h).length, 1, 'an unchanged address is not loaded again');

    await clickMaximize(h, false);
    assert.equal(await h.page.getAttribute('#maximize-btn', 'title'), 'Maximize');
    assert.equal(await h.state(() => document.body.classList.contains('maximized')), false);
    assert.equal(await frameSrc(h), null);
    assert.equal(await h.state(() => document.getElementById('live-frame').dataset.liveSrc), undefined);
    assert.equal(await h.page.frames()[1].url(), 'about:blank', 'the live page was unloaded');

    await clickMaximize(h, true);
    assert.equal(await frameSrc(h), first);
    assert.equal(liveRequests(h).length, 2, 'maximizing again loads the live page afresh');
  } finally { await h.close(); }
});

test('a theme change reloads the frame only while maximized', async () => {
  const h = await open();
  try {
    await h.page.evaluate((p) => { linkedAccount = p; requireCode = false; }, PLAYER);
    await h.page.click('#settings-btn');
    await h.page.click('[data-theme-opt="dark"]');
    assert.equal(await frameSrc(h), null, 'not maximized: the frame stays empty');
    await h.page.click('#settings-close');

    await clickMaximize(h, true);
    assert.equal(await frameSrc(h), `${HOSTS.LIVE_BASE}/Tess-EUW?embed=1&theme=dark`);
    await h.page.evaluate(() => document.getElementById('settings-overlay').style.display = '');
    await h.page.click('[data-theme-opt="light"]');
    await h.run(20);
    assert.equal(await frameSrc(h), `${HOSTS.LIVE_BASE}/Tess-EUW?embed=1&theme=light`);
    assert.equal(liveRequests(h).length, 2);
  } finally { await h.close(); }
});

test('a sign-in or a sign-out while maximized builds the live address again with the new credentials', async () => {
  const SESSION = { display_name: 'Tess', token: 'tok-9', user_id: 7, username: 'tess' };
  const live = (query) => `${HOSTS.LIVE_BASE}/Tess-EUW?${query}`;
  const cases = [
    // name, session at load, stored code choice, the change, address before and after ({code}: the code then)
    ['sign-in', null, null, async (h) => {
      await h.state(() => startSignIn());
      await h.setDefault('get_session', { ok: SESSION });
      await h.run(500);
    }, 'code={code}&embed=1&theme=system', 'code={code}&embed=1&theme=system#ct=tok-9'],
    ['sign-out', SESSION, 'false', async (h) => {
      await h.setDefault('get_session', { ok: null });
      await h.state(() => signOutClicked());
      await h.run(20);
    }, 'embed=1&theme=system#ct=tok-9', 'code={code}&embed=1&theme=system'],
  ];
  // The live page reads the token from its address once, when it loads: it keeps what it saw.
  const LIVE_PAGE = '<!doctype html><script>window.tokenAtLoad = location.hash;</script>';
  const serveLive = async (route) => {
    if (!route.request().url().startsWith(HOSTS.LIVE_BASE)) return false;
    await route.fulfill({ contentType: 'text/html', body: LIVE_PAGE });
    return true;
  };
  const livePage = (h) => h.page.frames().find((f) => f.url().startsWith(HOSTS.LIVE_BASE));
  for (const [name, session, storedCode, change, before, after] of cases) {
    const h = await open({ answers: { get_session: { ok: session } }, storage: { vostel_connector_require_code: storedCode },
      onRequest: serveLive });
    try {
      const want = async (query) => live(query.replace('{code}', await h.state(() => sessionCode)));
      await h.page.evaluate((p) => { linkedAccount = p; }, PLAYER);
      await clickMaximize(h, true);
      assert.equal(await frameSrc(h), await want(before), name);
      assert.equal(await livePage(h).evaluate(() => window.tokenAtLoad), new URL(await want(before)).hash, name);
      await change(h);
      assert.equal(await h.state(() => signedIn), session === null, name);
      assert.equal(await frameSrc(h), await want(after), `${name}: the frame follows the credentials`);
      assert.equal(liveRequests(h).length, 2, `${name}: the router saw the live page asked for again`);
      assert.equal(liveRequests(h).at(-1).url, (await want(after)).split('#')[0], name);
      assert.equal(livePage(h).url(), await want(after), `${name}: the live page loaded anew`);
      assert.equal(await livePage(h).evaluate(() => window.tokenAtLoad), new URL(await want(after)).hash,
        `${name}: the live page saw the new credentials when it loaded`);
    } finally { await h.close(); }
  }
});

test('maximize refused: console line, "Maximize unavailable", small mode', async () => {
  for (const failing of ['toggle_maximize', 'is_maximized']) {
    const refusal = `window.${failing} not allowed on window "main"`;
    const h = await open({ answers: { [`plugin:window|${failing}`]: { err: refusal } } });
    try {
      await h.page.evaluate((p) => { linkedAccount = p; }, PLAYER);
      await h.page.click('#maximize-btn');
      await h.run(20);
      assert.equal(await h.page.getAttribute('#maximize-btn', 'title'), 'Maximize unavailable', failing);
      assert.equal(await h.state(() => document.body.classList.contains('maximized')), false, failing);
      assert.equal(await frameSrc(h), null, failing);
      assert.ok(h.consoleLines.some((l) => l === `maximize refused ${refusal}`), h.consoleLines.join('\n'));
      assert.deepEqual(h.pageErrors, []);
    } finally { await h.close(); }
  }
});

test('a resize that changes the maximized state changes the mode; an unchanged one or a failed query does not', async () => {
  const h = await open();
  try {
    const resize = async (answer) => {
      await h.queue('plugin:window|is_maximized', answer);
      await h.page.evaluate(() => window.__VOSTEL__.__emit('window://resized', { width: 1280, height: 1024 }));
      await h.run(20);
      return h.state(() => document.body.classList.contains('maximized'));
    };
    assert.equal(await resize({ ok: true }), true, 'maximized by the system');
    assert.equal(await h.page.getAttribute('#maximize-btn', 'title'), 'Restore');
    assert.equal(await resize({ err: 'gone' }), true, 'a failed query changes nothing');
    assert.equal(await resize({ ok: false }), false, 'dragged out of maximized');
    assert.equal(await resize({ ok: false }), false);
  } finally { await h.close(); }
});

test('close and minimize buttons ask the window; refusals stop nothing', async () => {
  const h = await open({ answers: { 'plugin:window|close': { err: 'window.close not allowed on window "main"' } } });
  try {
    await h.clearCalls();
    await h.page.click('#close-btn');
    await h.page.click('#minimize-btn');
    await h.run(20);
    assert.deepEqual(await windowOps(h), ['close', 'minimize']);
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('openForLeague: hidden or minimized windows come out; a visible one only when buried', async () => {
  const cases = [
    // name, openWithLeague stored, answers, expected window operations, league_covers_us asked
    ['off', '0', {}, [], false],
    ['hidden', '1', { 'plugin:window|is_visible': { ok: false } }, ['is_visible', 'is_minimized', ...SURFACE], false],
    ['minimized', '1', { 'plugin:window|is_minimized': { ok: true } }, ['is_visible', 'is_minimized', ...SURFACE], false],
    ['visible, not covered', '1', {}, ['is_visible', 'is_minimized'], true],
    ['visible, the question fails', '1', { league_covers_us: { err: 'no window' } },
      ['is_visible', 'is_minimized', ...SURFACE], true],
    ['queries fail: visible and not minimized', '1',
      { 'plugin:window|is_visible': { err: 'x' }, 'plugin:window|is_minimized': { err: 'x' } },
      ['is_visible', 'is_minimized'], true],
    ['hidden, every surfacing step refused', '1',
      { 'plugin:window|is_visible': { ok: false }, 'plugin:window|unminimize': { err: 'no' },
        'plugin:window|show': { err: 'no' }, 'plugin:window|set_focus': { err: 'no' } },
      ['is_visible', 'is_minimized', ...SURFACE], false],
  ];
  for (const [name, stored, answers, want, asked] of cases) {
    const h = await open({ answers, storage: { vostel_connector_open_with_league: stored } });
    try {
      await h.clearCalls();
      await h.state(() => openForLeague());
      await h.run(20);
      assert.deepEqual(await windowOps(h), want, name);
      if (want.includes('request_user_attention')) {
        assert.deepEqual(await windowCalls(h, 'request_user_attention'), ['critical'], name);
      }
      assert.equal((await h.calls('league_covers_us')).length, asked ? 1 : 0, name);
    } finally { await h.close(); }
  }
});

test('"Open with League": the window comes out each time the client appears, not at every poll', async () => {
  const STEPS = [
    // client status answered from now on, window brought out
    [{ err: 'League client not detected' }, false],
    [{ ok: true }, true],
    [{ ok: true }, false],
    [{ err: 'League client not detected' }, false],
    [{ ok: true }, true],
  ];
  for (const stored of ['1', '0']) {
    const h = await open({ storage: { vostel_connector_open_with_league: stored },
      answers: { 'plugin:window|is_visible': { ok: false } } });
    try {
      for (const [i, [status, out]] of STEPS.entries()) {
        await h.setDefault('get_lcu_status', status);
        await h.clearCalls();
        await h.run(1000);
        assert.deepEqual(await windowOps(h), out && stored === '1' ? ['is_visible', 'is_minimized', ...SURFACE] : [],
          `stored ${stored}, step ${i}`);
      }
    } finally { await h.close(); }
  }
});

test('arriving in champ select or in a game surfaces a covered window once; the loading screen does not', async () => {
  const STEPS = [
    // phase answered from now on, league_covers_us answer, asked, window brought out
    ['Lobby', { ok: true }, false, false],
    ['ChampSelect', { ok: true }, true, true],
    ['ChampSelect', { ok: true }, false, false],
    ['GameStart', { ok: true }, false, false],
    ['InProgress', { ok: false }, true, false],
    ['EndOfGame', { ok: true }, false, false],
    ['InProgress', { err: 'no window' }, true, true],
  ];
  const h = await open({ answers: { get_lcu_status: { ok: true } } });
  try {
    for (const [phase, covers, asked, out] of STEPS) {
      await h.setDefault('get_game_state', { ok: { phase } });
      await h.setDefault('league_covers_us', covers);
      await h.clearCalls();
      await h.run(1000);
      assert.equal((await h.calls('league_covers_us')).length, asked ? 1 : 0, phase);
      assert.deepEqual(await windowOps(h), out ? SURFACE : [], phase);
    }
  } finally { await h.close(); }
});

test('"Open with League" is applied at load and on the switch: close-to-hide and start at login', async () => {
  const h = await open({ storage: { vostel_connector_open_with_league: '1' } });
  try {
    assert.deepEqual((await h.calls('set_close_hides')).map((c) => c.args), [{ on: true }]);
    assert.equal((await h.calls('plugin:autostart|enable')).length, 1);
    assert.equal(await h.page.getAttribute('#open-with-league-toggle', 'aria-checked'), 'true');
    await h.clearCalls();
    await h.page.click('#settings-btn');
    await h.page.click('#open-with-league-toggle');
    await h.run(20);
    assert.deepEqual((await h.calls()).filter((c) => /close_hides|autostart/.test(c.cmd)).map((c) => c.cmd),
      ['set_close_hides', 'plugin:autostart|disable']);
    assert.equal(await h.page.getAttribute('#open-with-league-toggle', 'aria-checked'), 'false');
    assert.equal(await h.state(() => localStorage.getItem('vostel_connector_open_with_league')), '0');
  } finally { await h.close(); }
});

test('overlay on: on top, out of the list, brought out, following the game; off: back where it was', async () => {
  const h = await open();
  try {
    await h.page.click('#settings-btn');
    await h.clearCalls();
    await h.page.click('#overlay-toggle');
    await h.run(20);
    assert.deepEqual(await windowOps(h), ['set_always_on_top', 'set_skip_taskbar', 'outer_position', ...SURFACE],
      'game_viewport null: the window stays where it is');
    assert.deepEqual(await windowCalls(h, 'set_always_on_top'), [true]);
    assert.deepEqual(await windowCalls(h, 'set_skip_taskbar'), [true]);
    assert.equal(await h.state(() => document.body.classList.contains('overlay')), true);
    assert.equal(await h.page.getAttribute('#overlay-toggle', 'aria-checked'), 'true');
    assert.equal(await h.state(() => localStorage.getItem('vostel_connector_overlay')), '1');
    assert.ok(await h.shown('#settings-overlay'), 'the panel stays open');

    // The follow timer: once a second, to 16 px inside the picture's top-right corner.
    await h.setDefault('game_viewport', { ok: { x: 1920, y: 0, width: 2560, height: 1440 } });
    await h.clearCalls();
    await h.run(1000);
    assert.deepEqual(await windowCalls(h, 'set_position'), [{ x: 1920 + 2560 - 300 - 16, y: 16 }]);
    await h.setDefault('game_viewport', { ok: { x: 0.4, y: 10.6, width: 1000, height: 800 } });
    await h.run(1000);
    assert.deepEqual((await windowCalls(h, 'set_position')).slice(-1), [{ x: 684, y: 27 }]);

    // Off: the remembered place, refused once, is kept for the next try.
    await h.queue('plugin:window|set_position', { err: 'refused' });
    await h.clearCalls();
    await h.page.click('#overlay-toggle');
    await h.run(20);
    assert.deepEqual(await windowOps(h), ['set_always_on_top', 'set_skip_taskbar', 'set_position']);
    assert.deepEqual(await windowCalls(h, 'set_always_on_top'), [false]);
    assert.deepEqual(await windowCalls(h, 'set_position'), [{ x: 100, y: 200 }]);
    assert.equal(await h.state(() => document.body.classList.contains('overlay')), false);
    await h.clearCalls();
    await h.run(3000);
    assert.equal((await h.calls('game_viewport')).length, 0, 'the follow timer stopped');

    await h.setDefault('plugin:window|outer_position', { ok: { x: 900, y: 900 } });
    await h.page.click('#overlay-toggle');
    await h.run(20);
    assert.equal((await h.calls('plugin:window|outer_position')).length, 0, 'the place from before is kept');
    await h.clearCalls();
    await h.page.click('#overlay-toggle');
    await h.run(20);
    assert.deepEqual(await windowCalls(h, 'set_position'), [{ x: 100, y: 200 }]);
    assert.equal(await h.state(() => overlayPrevPos), null);
  } finally { await h.close(); }
});

test('overlay applied twice while the shell is slow: one follow timer', async () => {
  const h = await open({ answers: { 'plugin:window|outer_position': { hold: true } } });
  try {
    await h.page.evaluate(() => { setOverlay(true); setOverlay(true); });
    await h.run(20);
    assert.equal(await h.heldCount('plugin:window|outer_position'), 2);
    await h.release('plugin:window|outer_position', { ok: { x: 5, y: 6 } });
    await h.release('plugin:window|outer_position', { ok: { x: 7, y: 8 } });
    await h.run(20);
    await h.clearCalls();
    await h.run(3000);
    assert.equal((await h.calls('game_viewport')).length, 3, 'one call a second');
    assert.deepEqual(await h.state(() => overlayPrevPos), { x: 5, y: 6 }, 'the first place taken is kept');
  } finally { await h.close(); }
});

test('overlay stored on applies at load; a refused always-on-top skips skip-taskbar', async () => {
  const h = await open({ storage: { vostel_connector_overlay: '1' },
    answers: { 'plugin:window|set_always_on_top': { err: 'not allowed' } } });
  try {
    const ops = await windowOps(h);
    assert.ok(ops.includes('set_always_on_top') && ops.includes('outer_position'), ops.join());
    assert.ok(!ops.includes('set_skip_taskbar'), ops.join());
    assert.equal(await h.state(() => document.body.classList.contains('overlay')), true);
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

// The shortcut registered at load, as the shell reports one event of it.
async function hotkeyAt(h) {
  const reg = (await h.calls('plugin:global-shortcut|register')).slice(-1)[0].args;
  return async (state) => {
    await h.page.evaluate(([id, shortcut, s]) => window.__VOSTEL__.__emit('global-shortcut://event',
      s === null ? { id, shortcut } : { id, shortcut, state: s }), [reg.id, reg.shortcut, state]);
    await h.run(0);
  };
}

test('hotkey: overlay off brings the window out; overlay on hides a visible window and surfaces a hidden one', async () => {
  const cases = [
    // overlay stored, visible, expected window operations for one keystroke (press + release)
    ['0', true, SURFACE],
    ['1', true, ['is_visible', 'hide']],
    ['1', false, ['is_visible', 'show', ...SURFACE]],
  ];
  for (const [overlay, visible, want] of cases) {
    const h = await open({ storage: { vostel_connector_overlay: overlay },
      answers: { 'plugin:window|is_visible': { ok: visible } } });
    try {
      await h.run(20);
      const press = await hotkeyAt(h);
      await h.clearCalls();
      await press('Pressed');
      await press('Released');
      await h.run(20);
      assert.deepEqual(await windowOps(h), want, `overlay ${overlay}, visible ${visible}`);
    } finally { await h.close(); }
  }
});

test('hotkey events without a key state: a second one within 300 ms is the same keystroke', async () => {
  const h = await open();
  try {
    const press = await hotkeyAt(h);
    await h.clearCalls();
    await press(null);   // accepted
    await h.run(299);
    await press(null);   // 299 ms later: the same keystroke
    await h.run(1);
    await press(null);   // 300 ms after the accepted one: a new keystroke
    await h.run(100);
    await press(null);   // 100 ms after that one

    await h.run(20);
    assert.equal((await h.calls('plugin:window|set_focus')).length, 2);
  } finally { await h.close(); }
});

test('hotkey at load: the stored combination is bound and labelled', async () => {
  const h = await open({ storage: { vostel_connector_overlay_key: 'CmdOrCtrl+Alt+J' } });
  try {
    const calls = (await h.calls()).filter((c) => c.cmd.startsWith('plugin:global-shortcut|'));
    assert.deepEqual(calls.map((c) => c.cmd), ['plugin:global-shortcut|unregister_all', 'plugin:global-shortcut|register']);
    assert.equal(calls[1].args.shortcut, 'CmdOrCtrl+Alt+J');
    assert.equal(await h.text('#overlay-key'), 'Ctrl+Alt+J');
    assert.equal(await h.page.getAttribute('#overlay-key', 'title'), 'Click, then press the keys');
    assert.equal(await h.page.getAttribute('#hotkey-info', 'hidden'), '');
  } finally { await h.close(); }
});

test('recording a new combination', async () => {
  const cases = [
    // keys pressed, bound shortcut (null: none), still recording, label afterwards
    ['Control', null, true, 'press keys'],
    ['K', null, true, 'press keys'],
    ['Control+K', 'CommandOrControl+K', false, 'Ctrl+K'],
    ['Meta+K', 'CommandOrControl+K', false, 'Ctrl+K'],
    ['Shift+Alt+F5', 'Shift+Alt+F5', false, 'Shift+Alt+F5'],
    ['Control+Shift+Space', 'CommandOrControl+Shift+Space', false, 'Ctrl+Shift+Space'],
    ['Escape', null, false, 'Ctrl+Shift+L'],
  ];
  for (const [keys, bound, still, label] of cases) {
    const h = await open();
    try {
      await h.page.click('#settings-btn');
      await h.page.click('#overlay-key');
      assert.equal(await h.text('#overlay-key'), 'press keys');
      assert.ok(await h.page.locator('#overlay-key.recording').count());
      await h.clearCalls();
      await h.page.keyboard.press(keys);
      await h.run(20);
      const reg = (await h.calls('plugin:global-shortcut|register')).map((c) => c.args.shortcut);
      assert.deepEqual(reg, bound ? [bound] : [], keys);
      assert.equal(await h.state(() => recording), still, keys);
      assert.equal(await h.page.locator('#overlay-key.recording').count(), still ? 1 : 0, keys);
      assert.equal(await h.text('#overlay-key'), label, keys);
      assert.equal(await h.state(() => localStorage.getItem('vostel_connector_overlay_key')),
        bound || 'CommandOrControl+Shift+L', `${keys}: stored only once registered`);
      assert.equal((await h.calls('bench_lcu')).length, 0);
    } finally { await h.close(); }
  }
});

test('a refused combination leaves no hotkey, shows the i with the text and keeps the stored one', async () => {
  const h = await open({ storage: { vostel_connector_overlay_key: 'CommandOrControl+Shift+J' } });
  try {
    await h.setDefault('plugin:global-shortcut|register', { err: 'another program already has CommandOrControl+K' });
    await h.page.click('#settings-btn');
    await h.page.click('#overlay-key');
    await h.clearCalls();
    await h.page.keyboard.press('Control+K');
    await h.run(20);
    assert.deepEqual((await h.calls()).filter((c) => c.cmd.startsWith('plugin:global-shortcut|')).map((c) => c.cmd),
      ['plugin:global-shortcut|unregister_all', 'plugin:global-shortcut|register'], 'every shortcut was let go first');
    assert.equal(await h.text('#overlay-key'), 'Ctrl+K');
    assert.equal(await h.page.getAttribute('#overlay-key', 'title'),
      'Another program already has Ctrl+K. Windows does not say which. Click and press a different combination.');
    assert.equal(await h.page.getAttribute('#hotkey-info', 'hidden'), null);
    assert.equal(await h.page.getAttribute('#hotkey-info', 'title'),
      'Another program already has Ctrl+K. Windows does not say which. Click the key and press a different combination.');
    assert.equal(await h.state(() => overlayKey), 'CommandOrControl+Shift+J');
    assert.equal(await h.state(() => localStorage.getItem('vostel_connector_overlay_key')), 'CommandOrControl+Shift+J');

    // The next launch binds the stored combination again, and the i goes once it is bound.
    await h.setDefault('plugin:global-shortcut|register', { ok: null });
    await h.clearCalls();
    await h.page.reload();
    await h.run(20);
    assert.deepEqual((await h.calls('plugin:global-shortcut|register')).map((c) => c.args.shortcut),
      ['CommandOrControl+Shift+J']);
    assert.equal(await h.page.getAttribute('#hotkey-info', 'hidden'), '');
  } finally { await h.close(); }
});
