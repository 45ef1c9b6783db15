'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, HOSTS } = require('./harness');

after(closeBrowser);

const ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const PLAYER = { puuid: 'p-1', game_name: 'Some Name', tag_line: 'EUW', summoner_level: 30 };
const SESSION = { display_name: 'Ada', token: 'tok-1', user_id: 7, username: 'ada' };
const CONNECTED = { get_lcu_status: { ok: true }, get_current_summoner: { ok: PLAYER } };

const codeUpdates = async (h) => (await h.calls('relay_update_code')).map((c) => c.args.sessionCode);

test('drawn codes: six symbols of the alphabet, every symbol reachable', async () => {
  const h = await openPage();
  try {
    const codes = await h.page.evaluate(() => Array.from({ length: 3000 }, () => generateSessionCode()));
    const seen = new Set();
    for (const c of codes) {
      assert.match(c, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/);
      for (const ch of c) seen.add(ch);
    }
    assert.equal(seen.size, ALPHABET.length);
    assert.ok(new Set(codes).size > 2990, 'codes are not repeated');
  } finally { await h.close(); }
});

const EDITS = [
  // keys typed into the field, how the edit ends, the code afterwards (null: unchanged)
  ['  ab12cd ', 'Enter', 'AB12CD'],
  ['abc', 'Enter', null],
  ['abcdefghijklm', 'Enter', 'ABCDEFGHIJKL'],
  ['x&y#z', 'Enter', 'X&Y#Z'],
  ['wxyz', 'Escape', null],
  ['wxyz', 'blur', 'WXYZ'],
];

test('editing the code: trimming, upper case, lengths, Escape and blur', async () => {
  const h = await openPage();
  try {
    for (const [typed, end, expected] of EDITS) {
      const before = await h.state(() => sessionCode);
      await h.clearCalls();
      await h.page.click('#code-edit');
      assert.equal(await h.text('#code-edit'), 'editing');
      assert.ok(await h.shown('#code-edit-input'));
      assert.equal(await h.shown('#code-display'), false);
      assert.ok(await h.page.locator('#code-refresh.visible').count());
      assert.equal(await h.page.inputValue('#code-edit-input'), before);
      await h.page.keyboard.type(typed); // the whole text was selected: typing replaces it
      if (end === 'blur') {
        await h.page.evaluate(() => document.getElementById('code-edit-input').blur());
        await h.run(140);
        assert.equal(await h.state(() => editing), true, 'blur saves only after 150 ms');
        await h.run(10);
      } else {
        await h.page.keyboard.press(end);
      }
      const after_ = await h.state(() => sessionCode);
      const name = `${JSON.stringify(typed)} ${end}`;
      assert.equal(after_, expected === null ? before : expected, name);
      assert.deepEqual(await codeUpdates(h), expected === null ? [] : [expected], name);
      assert.equal(await h.state(() => editing), false, name);
      assert.equal(await h.text('#code-edit'), 'edit', name);
      assert.ok(await h.shown('#code-info'), name);
    }
  } finally { await h.close(); }
});

test('refresh while editing, then Escape: the new code stays and the relay has it', async () => {
  const h = await openPage();
  try {
    const before = await h.state(() => sessionCode);
    await h.page.click('#code-edit');
    await h.page.click('#code-refresh');
    const drawn = await h.state(() => sessionCode);
    assert.notEqual(drawn, before);
    assert.equal(await h.page.inputValue('#code-edit-input'), drawn);
    assert.equal(await h.state(() => editing), true, 'the click on refresh does not end the edit');
    await h.page.keyboard.press('Escape');
    await h.run(200);
    assert.equal(await h.state(() => sessionCode), drawn);
    assert.deepEqual(await codeUpdates(h), [drawn]);
  } finally { await h.close(); }
});

test('code toggle: off and on again while signed in; locked while signed out', async () => {
  const h = await openPage({ answers: { get_session: { ok: SESSION } } });
  try {
    const code = await h.state(() => sessionCode);
    await h.page.click('#require-code-toggle');
    assert.equal(await h.page.getAttribute('#require-code-toggle', 'aria-checked'), 'false');
    assert.ok(await h.page.locator('#require-code-toggle.off').count());
    assert.ok(await h.page.locator('#session-code.collapsed').count());
    assert.equal(await h.shown('#code-main'), false);
    assert.equal(await h.page.evaluate(() => localStorage.getItem('vostel_connector_require_code')), 'false');
    await h.page.click('#require-code-toggle');
    assert.equal(await h.state(() => sessionCode), code, 'the same code comes back');
    assert.deepEqual(await codeUpdates(h), ['', code]);
    assert.equal(await h.page.evaluate(() => localStorage.getItem('vostel_connector_require_code')), 'true');
  } finally { await h.close(); }

  const out = await openPage({ storage: { vostel_connector_require_code: 'false' } });
  try {
    await out.page.click('#require-code-toggle');
    assert.equal(await out.state(() => requireCode), true);
    assert.deepEqual(await codeUpdates(out), []);
    assert.equal(await out.page.evaluate(() => localStorage.getItem('vostel_connector_require_code')), 'false');
  } finally { await out.close(); }
});

test('show and hide; masked again after a sign-in', async () => {
  const h = await openPage({ answers: { start_auth_flow: { ok: 1 } } });
  try {
    const code = await h.state(() => sessionCode);
    assert.equal(await h.text('#code-display'), '******');
    await h.page.click('#code-show');
    assert.equal(await h.text('#code-display'), code);
    assert.equal(await h.text('#code-show'), 'hide');
    assert.ok(await h.page.locator('#code-show.active').count());
    assert.equal(await h.page.locator('#code-display.masked').count(), 0);
    await h.page.click('#code-edit');
    await h.page.click('#code-show');
    assert.equal(await h.text('#code-show'), 'hide', '"show" is ignored while editing');
    await h.page.keyboard.press('Escape');

    await h.page.click('#settings-btn');
    await h.page.click('#signin-prompt');
    await h.page.click('#signin-btn');
    await h.run(0);
    await h.setDefault('get_session', { ok: SESSION });
    await h.run(500);
    assert.equal(await h.text('#code-display'), '******');
    assert.equal(await h.text('#code-show'), 'show');
  } finally { await h.close(); }
});

test('watch link: names unencoded, code encoded, no code when off, none without a player', async () => {
  const h = await openPage({ answers: { get_session: { ok: SESSION } } });
  try {
    assert.equal(await h.state(() => watchUrl()), null);
    await h.page.evaluate((p) => { linkedAccount = p; sessionCode = 'AB2CD3'; }, PLAYER);
    assert.equal(await h.state(() => watchUrl()), HOSTS.LIVE_BASE + '/Some Name-EUW?code=AB2CD3');
    await h.page.evaluate(() => { sessionCode = 'A&B#C D'; });
    assert.equal(await h.state(() => watchUrl()), HOSTS.LIVE_BASE + '/Some Name-EUW?code=A%26B%23C%20D');
    await h.page.click('#require-code-toggle');
    assert.equal(await h.state(() => watchUrl()), HOSTS.LIVE_BASE + '/Some Name-EUW');
  } finally { await h.close(); }
});

test('copy: nothing without a player; with one, the link and "copied!" for 3 s', async () => {
  const h = await openPage({ answers: CONNECTED });
  try {
    await h.page.evaluate(() => { linkedAccount = null; });
    await h.page.click('#code-copy');
    assert.equal(await h.text('#code-copy'), 'copy');

    await h.page.evaluate((p) => { linkedAccount = p; }, PLAYER);
    await h.page.click('#code-copy');
    assert.equal(await h.text('#code-copy'), 'copied!');
    assert.ok(await h.page.locator('#code-copy.copied').count());
    const code = await h.state(() => sessionCode);
    assert.equal(await h.page.evaluate(() => navigator.clipboard.readText()),
      `${HOSTS.LIVE_BASE}/Some Name-EUW?code=${code}`);
    await h.run(2900);
    assert.equal(await h.text('#code-copy'), 'copied!');
    await h.run(100);
    assert.equal(await h.text('#code-copy'), 'copy');
    assert.equal(await h.page.locator('#code-copy.copied').count(), 0);
  } finally { await h.close(); }
});

test('wordmark: copies the site without a player and says so; a refused clipboard opens the browser', async () => {
  const h = await openPage();
  try {
    await h.page.click('#logo-btn', { position: { x: 20, y: 12 } });
    await h.run(0);
    assert.equal(await h.page.evaluate(() => navigator.clipboard.readText()), HOSTS.SITE_BASE);
    assert.equal(await h.text('#version-label'), 'copied');
    await h.run(2000);
    assert.equal(await h.text('#version-label'), 'v0.2.53');
    await h.page.click('#version-label');
    await h.run(0);
    assert.equal(await h.text('#version-label'), 'up to date', 'a click on the version label checks for updates, no copy');
  } finally { await h.close(); }

  const r = await openPage({ clipboard: 'refuse' });
  try {
    await r.page.click('#logo-btn', { position: { x: 20, y: 12 } });
    await r.run(0);
    assert.deepEqual((await r.calls('open_browser')).map((c) => c.args), [{ url: HOSTS.SITE_BASE }]);
    assert.equal(await r.text('#version-label'), 'v0.2.53');
  } finally { await r.close(); }
});

test('info overlay: "i" opens it; close and backdrop shut it, the panel does not', async () => {
  const h = await openPage();
  try {
    await h.page.click('#code-info');
    assert.ok(await h.shown('#info-overlay'));
    await h.page.click('.info-panel');
    assert.ok(await h.shown('#info-overlay'));
    await h.page.click('#info-close');
    assert.equal(await h.shown('#info-overlay'), false);
    await h.page.click('#code-info');
    await h.page.mouse.click(5, 5);
    assert.equal(await h.shown('#info-overlay'), false);
  } finally { await h.close(); }
});
