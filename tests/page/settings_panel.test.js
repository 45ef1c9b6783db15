'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser } = require('./harness');

after(closeBrowser);

const SESSION = { display_name: 'Ada Lovelace', token: 'tok-1', user_id: 7, username: 'ada' };
const panelShown = (h) => h.page.evaluate(() => getComputedStyle(document.getElementById('settings-overlay')).display !== 'none');

test('switches: role, state and name; a click changes the setting at once and leaves the panel open', async () => {
  const h = await openPage({ storage: { vostel_connector_replays: '1', vostel_connector_open_with_league: '1',
    vostel_connector_overlay: 'yes' } });
  try {
    const states = () => h.page.evaluate(() => ['open-with-league-toggle', 'overlay-toggle', 'replays-toggle']
      .map((id) => { const el = document.getElementById(id); return [el.getAttribute('aria-checked'), el.classList.contains('on')]; }));
    assert.deepEqual(await states(), [['true', true], ['false', false], ['true', true]], 'painted at load');

    await h.page.click('#settings-btn');
    const cases = [
      // accessible name, storage key, stored value after one click
      ['Open with League', 'vostel_connector_open_with_league', '0'],
      ['Overlay', 'vostel_connector_overlay', '1'],
      ['Send replays', 'vostel_connector_replays', '0'],
    ];
    for (const [name, key, after] of cases) {
      const sw = h.page.getByRole('switch', { name, exact: true });
      const before = await sw.getAttribute('aria-checked');
      await sw.click();
      assert.equal(await h.page.evaluate((k) => localStorage.getItem(k), key), after, name);
      assert.equal(await sw.getAttribute('aria-checked'), before === 'true' ? 'false' : 'true', name);
      assert.ok(await panelShown(h), `${name}: the panel stays open`);
    }
    assert.equal(await h.state(() => replaysOn), false);
    await h.page.getByRole('switch', { name: 'Send replays' }).click();
    assert.equal(await h.state(() => replaysOn), true);
    assert.equal(await h.state(() => gamesSyncSoonTimer !== null), true, 'switching replays on asks for a games sync');
  } finally { await h.close(); }
});

test('closing: ×, the dimmed area; not a click on the panel, a drag off it, or a key', async () => {
  const h = await openPage();
  try {
    await h.page.click('#settings-btn');
    assert.ok(await panelShown(h));
    const box = await h.page.locator('#settings-panel').boundingBox();
    // Between the controls: the panel's own padding, a card's empty middle, a label.
    await h.page.mouse.click(box.x + 4, box.y + box.height - 4);
    await h.page.locator('.settings-card').nth(1).click({ position: { x: 120, y: 4 } });
    await h.page.locator('.settings-label').first().click();
    await h.page.keyboard.press('Escape');
    assert.ok(await panelShown(h));
    // Pressed on the panel, released on the dimmed area.
    await h.page.mouse.move(box.x + 4, box.y + 4);
    await h.page.mouse.down();
    await h.page.mouse.move(2, 2);
    await h.page.mouse.up();
    assert.ok(await panelShown(h));

    await h.page.mouse.click(box.x / 2, 150); // the dimmed strip beside the panel
    assert.equal(await panelShown(h), false, 'the dimmed area closes');
    await h.page.click('#settings-btn');
    await h.page.click('#settings-close');
    assert.equal(await panelShown(h), false, '× closes');
  } finally { await h.close(); }
});

test('head: signed out "Not signed in" and the sign-in link; signed in the name and "sign out"', async () => {
  for (const session of [null, SESSION]) {
    const h = await openPage({ answers: { get_session: { ok: session } } });
    try {
      await h.page.click('#settings-btn');
      assert.equal(await h.text('#user-display-header'), session ? 'Ada Lovelace' : 'Not signed in');
      assert.equal(await h.shown('#signin-prompt'), !session);
      assert.equal(await h.shown('#signout-btn'), !!session);
      if (!session) {
        assert.equal(await h.text('#signin-prompt'), 'sign in to save preferences');
        await h.page.click('#signin-prompt');
        assert.equal(await panelShown(h), false);
        assert.equal(await h.page.evaluate(() => document.querySelector('.view.active').id), 'view-signin');
      } else {
        assert.equal(await h.text('#signout-btn'), 'sign out');
      }
    } finally { await h.close(); }
  }
});

test('info marks: their tooltips, out of keyboard focus, and the hotkey one hidden', async () => {
  const h = await openPage();
  try {
    const marks = await h.page.evaluate(() => [...document.querySelectorAll('.settings-info')]
      .map((m) => [m.closest('.settings-label').firstChild.textContent.trim(), m.getAttribute('title'), m.tabIndex, m.hidden]));
    assert.deepEqual(marks, [
      ['Open with League', 'Starts with Windows, out of sight, and comes up when the League client does. The X puts it back out of sight; Quit is on the tray icon.', -1, false],
      ['Overlay', 'Draws on the game\'s picture. Exclusive fullscreen cannot be drawn over by anything -- use borderless or windowed.', -1, false],
      ['Hotkey', null, -1, true],
      ['Send replays', 'Your custom games\' replays (.rofl), as the client fetches them, go to the site for the split\'s highlights and casts. Off, send one yourself from the game\'s page.', -1, false],
    ]);
  } finally { await h.close(); }
});

test('while the acknowledgement covers the window the gear cannot be reached, by pointer or key', async () => {
  const h = await openPage({ storage: { vostel_connector_ack: null } });
  try {
    const onTop = await h.page.evaluate(() => {
      const r = document.getElementById('settings-btn').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest('#ack-overlay') !== null;
    });
    assert.ok(onTop, 'the acknowledgement lies over the gear');
    const focused = [];
    for (let i = 0; i < 8; i++) {
      await h.page.keyboard.press('Tab');
      focused.push(await h.page.evaluate(() => {
        const el = document.activeElement;
        return el === document.body || el.closest('#ack-overlay') !== null;
      }));
    }
    assert.deepEqual(focused, Array(8).fill(true), 'focus never reaches what lies under the acknowledgement');
    await h.page.keyboard.press('Enter'); // on "Got it" or the box: the gear is not among them
    assert.equal(await panelShown(h), false);
    // Once answered, the gear works again.
    if (await h.shown('#ack-overlay')) await h.page.click('#ack-ok');
    await h.page.click('#settings-btn');
    assert.ok(await panelShown(h));
  } finally { await h.close(); }
});
