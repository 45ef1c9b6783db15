'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, HOSTS } = require('./harness');

after(closeBrowser);

const CODE_RE = /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/;
const SESSION = { display_name: 'Ada', token: 'tok-1', user_id: 7, username: 'ada' };

async function activeView(h) {
  return h.page.evaluate(() => [...document.querySelectorAll('.view.active')].map((v) => v.id));
}
const styleShown = (h, id) => h.page.evaluate((i) => document.getElementById(i).style.display !== 'none', id);

test('signed out at load: connected view, fresh locked code, relay_connect with it', async () => {
  const h = await openPage();
  try {
    assert.deepEqual(await activeView(h), ['view-connected']);
    assert.equal(await h.text('#user-display-header'), 'Not signed in');
    assert.equal(await styleShown(h, 'signin-prompt'), true);
    assert.equal(await styleShown(h, 'signout-btn'), false);
    assert.ok(await h.shown('#bottom-bar'));
    assert.ok(await h.shown('#session-code'));
    const code = await h.state(() => sessionCode);
    assert.match(code, CODE_RE);
    assert.ok(await h.page.locator('#require-code-toggle.locked').count());
    assert.deepEqual((await h.calls('relay_connect')).map((c) => c.args), [{ sessionCode: code }]);
    assert.equal(await h.text('#version-label'), 'v0.2.53');
  } finally { await h.close(); }
});

test('the sign-in view of the markup stays until get_session answers; an error means signed out', async () => {
  const h = await openPage({ answers: { get_session: { hold: true } } });
  try {
    assert.deepEqual(await activeView(h), ['view-signin']);
    assert.equal(await h.shown('#bottom-bar'), false);
    assert.equal(await h.shown('#session-code'), false);
    assert.equal((await h.calls('get_lcu_status')).length, 0, 'no loops before the sign-in check');
    await h.release('get_session', { err: 'unreadable' });
    await h.run(0);
    assert.deepEqual(await activeView(h), ['view-connected']);
    assert.equal(await h.state(() => signedIn), false);
    assert.equal((await h.calls('relay_connect')).length, 1);
  } finally { await h.close(); }
});

test('saved sign-in with stored "false": no code required; sign-out waits for relay_disconnect, then forces a new code', async () => {
  const h = await openPage({
    answers: { get_session: { ok: SESSION } },
    storage: { vostel_connector_require_code: 'false' },
  });
  try {
    assert.equal(await h.text('#user-display-header'), 'Ada');
    assert.equal(await styleShown(h, 'signout-btn'), true);
    assert.equal(await styleShown(h, 'signin-prompt'), false);
    assert.deepEqual((await h.calls('relay_connect')).map((c) => c.args), [{ sessionCode: '' }]);
    assert.ok(await h.page.locator('#session-code.collapsed').count());
    assert.equal(await h.page.locator('#require-code-toggle.locked').count(), 0);

    await h.setDefault('relay_disconnect', { hold: true });
    await h.clearCalls();
    await h.page.click('#settings-btn');
    await h.page.click('#signout-btn');
    await h.run(0);
    assert.deepEqual((await h.calls()).map((c) => c.cmd).filter((c) => c.startsWith('relay') || c === 'signout'),
      ['signout', 'relay_disconnect']);
    assert.equal((await h.calls('relay_connect')).length, 0, 'relay_connect must wait for relay_disconnect');
    await h.release('relay_disconnect', { err: 'not connected' });
    await h.run(0);
    const code = await h.state(() => sessionCode);
    assert.match(code, CODE_RE);
    assert.deepEqual((await h.calls('relay_connect')).map((c) => c.args), [{ sessionCode: code }]);
    assert.equal(await h.text('#user-display-header'), 'Not signed in');
    assert.equal(await h.state(() => [signedIn, accountToken, requireCode].join()), 'false,,true');
    assert.ok(await h.page.locator('#require-code-toggle.locked').count());
    assert.equal(await h.page.evaluate(() => localStorage.getItem('vostel_connector_require_code')), 'false',
      'the lock does not change the stored choice');
  } finally { await h.close(); }
});

test('a failed signout changes nothing', async () => {
  const h = await openPage({ answers: { get_session: { ok: SESSION }, signout: { err: 'disk full' } } });
  try {
    await h.clearCalls();
    await h.page.click('#settings-btn');
    await h.page.click('#signout-btn');
    await h.run(1000);
    assert.equal(await h.text('#user-display-header'), 'Ada');
    assert.equal(await styleShown(h, 'signout-btn'), true);
    assert.equal(await h.state(() => signedIn), true);
    const relayCalls = (await h.calls()).filter((c) => c.cmd === 'relay_disconnect' || c.cmd === 'relay_connect');
    assert.deepEqual(relayCalls, []);
  } finally { await h.close(); }
});

test('sign-in: double click leaves one 500 ms poll; the arriving session connects and stops it', async () => {
  const h = await openPage({
    answers: { start_auth_flow: { hold: true } },
    storage: { vostel_connector_require_code: 'false' },
  });
  try {
    const firstCode = await h.state(() => sessionCode);
    await h.page.click('#settings-btn');
    await h.page.click('#signin-prompt');
    assert.deepEqual(await activeView(h), ['view-signin']);
    assert.equal(await h.shown('#settings-overlay'), false);
    assert.ok(await h.shown('#bottom-bar'), 'status bar stays under the sign-in view');
    await h.page.click('#signin-btn');
    await h.page.click('#signin-btn');
    await h.release('start_auth_flow', { ok: 40001 });
    await h.release('start_auth_flow', { ok: 40002 });
    await h.run(0);
    assert.deepEqual(await activeView(h), ['view-waiting']);
    await h.clearCalls();
    await h.run(2000);
    assert.equal((await h.calls('get_session')).length, 4, 'one poll, every 500 ms');

    await h.setDefault('get_session', { ok: SESSION });
    await h.run(500);
    assert.deepEqual(await activeView(h), ['view-connected']);
    assert.equal(await h.text('#user-display-header'), 'Ada');
    assert.equal(await h.state(() => [signedIn, accountToken].join()), 'true,tok-1');
    const connects = await h.calls('relay_connect');
    assert.equal(connects.length, 1);
    assert.deepEqual(connects[0].args, { sessionCode: firstCode }, 'signing in keeps the forced code on');
    await h.clearCalls();
    await h.run(3000);
    assert.equal((await h.calls('get_session')).length, 0, 'no poll left running');
  } finally { await h.close(); }
});

test('leaving the sign-in: failed start, cancel and not now', async () => {
  const h = await openPage({ answers: { start_auth_flow: { err: 'port busy' } } });
  try {
    await h.page.click('#settings-btn');
    await h.page.click('#signin-prompt');
    await h.page.click('#signin-btn');
    await h.run(0);
    assert.deepEqual(await activeView(h), ['view-signin'], 'a failed start keeps the sign-in view');

    await h.setDefault('start_auth_flow', { ok: 1 });
    await h.page.click('#signin-btn');
    await h.run(0);
    assert.deepEqual(await activeView(h), ['view-waiting']);
    await h.page.click('#cancel-btn');
    assert.deepEqual(await activeView(h), ['view-connected']);
    await h.clearCalls();
    await h.setDefault('get_session', { ok: SESSION });
    await h.run(2000);
    assert.equal((await h.calls('get_session')).length, 0, 'a sign-in after cancel is not noticed');

    await h.page.click('#settings-btn');
    await h.page.click('#signin-prompt');
    await h.page.click('#signin-later-btn');
    assert.deepEqual(await activeView(h), ['view-connected']);
    assert.equal((await h.calls('relay_connect')).length, 0, 'nothing else is redone');
  } finally { await h.close(); }
});

test('Sign Up opens the sign-up page and keeps the view', async () => {
  const h = await openPage({ answers: { open_browser: { err: 'no opener' } } });
  try {
    await h.page.click('#settings-btn');
    await h.page.click('#signin-prompt');
    await h.page.click('#signup-btn');
    await h.run(0);
    assert.deepEqual((await h.calls('open_browser')).map((c) => c.args),
      [{ url: HOSTS.SIGNIN_BASE + '/login/signup.php' }]);
    assert.deepEqual(await activeView(h), ['view-signin']);
  } finally { await h.close(); }
});

test('relay_connect failure: console line and the relay mark with its reason', async () => {
  const h = await openPage({
    answers: { relay_connect: { err: 'device registration failed' }, get_lcu_status: { ok: true },
      relay_status: { ok: false }, relay_last_error: { err: 'x' } },
  });
  try {
    assert.ok(h.consoleLines.some((l) => l.startsWith('relay_connect invoke failed:') &&
      l.includes('device registration failed')));
    const ind = h.page.locator('#sync-indicator');
    assert.equal(await ind.getAttribute('title'), 'Relay disconnected: invoke failed: device registration failed');
    await h.run(3100);
    assert.equal(await ind.textContent(), 'relay disconnected');
    assert.equal(await ind.getAttribute('title'), 'Relay disconnected: invoke failed: device registration failed',
      'a heartbeat without a reason keeps the last one');
    assert.equal((await h.calls('relay_connect')).length, 1, 'no retry');
  } finally { await h.close(); }
});
