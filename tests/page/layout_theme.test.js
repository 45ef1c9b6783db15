'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, closeBrowser, bounded, HOSTS } = require('./harness');

after(closeBrowser);

// The link of the web fonts and the faces loaded, as "family weight". The sheet's answer was taken
// when the page opened; each face it names loads, or fails, here.
function loadedFaces(h) {
  return h.page.evaluate(async () => {
    await Promise.all([...document.fonts].map((f) => f.load().catch(() => null)));
    return {
      media: document.getElementById('font-css').media,
      faces: [...document.fonts].filter((f) => f.status === 'loaded')
        .map((f) => `${f.family.replace(/"/g, '')} ${f.weight}`).sort(),
    };
  });
}

const THEMES = [
  // stored choice, system scheme, resolved theme, active option, pill shift
  [null, 'light', 'light', 'system', 0],
  [null, 'dark', 'dark', 'system', 0],
  ['system', 'light', 'light', 'system', 0],
  ['dark', 'light', 'dark', 'dark', 26],
  ['light', 'dark', 'light', 'light', 52],
  ['sepia', 'light', 'dark', null, 0],
];

async function themeState(h) {
  await h.run(20);
  return h.page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    active: [...document.querySelectorAll('.theme-opt.active')].map((b) => b.dataset.themeOpt),
    pill: document.getElementById('theme-pill').style.transform,
  }));
}

// Sets the system scheme and waits until its change has reached the page (with a rendering step): a
// listener added now is called after the page's own, which was added at load.
async function emulateScheme(h, scheme) {
  await h.page.evaluate(() => {
    const q = matchMedia('(prefers-color-scheme: light)');
    window.__schemeChanged = new Promise((r) => q.addEventListener('change', r, { once: true }));
    window.__schemeQuery = q;
  });
  await h.page.emulateMedia({ colorScheme: scheme });
  await bounded(`the ${scheme} scheme reaching the page`, h.page.evaluate(() => window.__schemeChanged.then(() => undefined)));
}

test('choosing themes; "system" follows the system without a reload, a fixed choice does not', async () => {
  const h = await openPage({ colorScheme: 'dark' });
  try {
    await h.page.click('#settings-btn');
    await h.page.click('[data-theme-opt="light"] svg');
    assert.equal((await themeState(h)).theme, 'light');
    assert.equal(await h.page.evaluate(() => localStorage.getItem('vostel_connector_theme')), 'light');
    assert.ok(await h.shown('#settings-overlay'), 'the panel stays open');
    await h.page.click('[data-theme-opt="dark"]');
    assert.equal((await themeState(h)).theme, 'dark');
    await emulateScheme(h, 'light');
    assert.equal((await themeState(h)).theme, 'dark', 'a fixed choice stays when the system changes');

    await h.page.click('[data-theme-opt="system"]');
    assert.equal((await themeState(h)).theme, 'light');
    await emulateScheme(h, 'dark');
    assert.equal((await themeState(h)).theme, 'dark');
    await emulateScheme(h, 'light');
    assert.equal((await themeState(h)).theme, 'light');
    await h.page.locator('#theme-switch').dispatchEvent('click');
    assert.equal(await h.state(() => connectorTheme), 'system', 'a click beside the options chooses nothing');
  } finally { await h.close(); }
});

const SCALES = [[1280, null], [1920, '16.00px'], [2560, '21.33px'], [3840, '32.00px'], [4224, '35.20px'], [5000, '35.20px']];

test('maximized scale follows the window width; the small window has none', async () => {
  const h = await openPage();
  // Sets the viewport and waits for its resize event, which arrives with a real rendering step: a
  // listener added now is called after the page's own, added at load.
  const resize = async (size) => {
    await h.page.evaluate(() => {
      window.__resized = new Promise((r) => window.addEventListener('resize', r, { once: true }));
    });
    await h.page.setViewportSize(size);
    await bounded(`the resize to ${size.width}`, h.page.evaluate(() => window.__resized.then(() => undefined)));
    const raw = await h.page.evaluate(() => document.documentElement.style.fontSize);
    return raw === '' ? '' : parseFloat(raw).toFixed(2) + 'px';
  };
  try {
    await h.page.evaluate(() => document.body.classList.add('maximized'));
    for (const [width, size] of SCALES) {
      assert.equal(await resize({ width, height: 900 }), size === null ? '16.00px' : size, String(width));
    }
    await h.page.evaluate(() => document.body.classList.remove('maximized'));
    assert.equal(await resize({ width: 300, height: 300 }), '');
  } finally { await h.close(); }
});

test('--pane-bottom: 6px with both bottom panels hidden, else the room they take', async () => {
  const h = await openPage({ answers: { get_session: { hold: true } } });
  try {
    const paneBottom = () => h.page.evaluate(() => document.documentElement.style.getPropertyValue('--pane-bottom'));
    await h.page.evaluate(() => fitLivePane());
    assert.equal(await paneBottom(), '6px');
    await h.release('get_session', { ok: null });
    await h.run(50);
    const expected = await h.page.evaluate(() =>
      Math.round(innerHeight - document.getElementById('session-code').getBoundingClientRect().top + 6));
    assert.equal(parseFloat(await paneBottom()).toFixed(0), String(expected));
    // Collapsing the code panel gives the room back.
    await h.page.evaluate(() => { signedIn = true; requireCode = false; updateCodeUI(); });
    await h.run(50);
    const collapsed = parseFloat(await paneBottom());
    assert.ok(collapsed < expected, `${collapsed} < ${expected}`);
  } finally { await h.close(); }
});

test('collapsed code panel: the toggle word sits in the status band and both stay clickable', async () => {
  const h = await openPage({ answers: { get_session: { ok: { display_name: 'Ada', token: 't' } } },
    storage: { vostel_connector_require_code: 'false' } });
  try {
    const hit = (sel) => h.page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      const el = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return el && el.closest(s) !== null;
    }, sel);
    assert.ok(await hit('#require-code-toggle'));
    assert.ok(await hit('#status-row'));
    const [toggle, bar] = await h.page.evaluate(() => ['require-code-toggle', 'bottom-bar']
      .map((id) => document.getElementById(id).getBoundingClientRect().bottom));
    assert.ok(Math.abs(toggle - bar) < 12, `${toggle} vs ${bar}`);
  } finally { await h.close(); }
});

test('title bar at 300 × 300: 40px high, wordmark centred, left group short of it even with wide content', async () => {
  const h = await openPage();
  try {
    // Wide content in the left group: nothing of it may show under the wordmark or the gap before it.
    await h.page.evaluate(() => {
      const wide = document.createElement('button');
      wide.textContent = 'W'.repeat(80);
      wide.style.whiteSpace = 'nowrap';
      wide.style.flex = 'none';
      document.querySelector('.header-left').appendChild(wide);
    });
    const m = await h.page.evaluate(() => {
      const r = (s) => document.querySelector(s).getBoundingClientRect();
      const limit = 150 - 35 - 8;
      const reached = [limit + 1, limit + 6, 150, 200].filter((x) => {
        const el = document.elementFromPoint(x, 20);
        return el && el.closest('.header-left') !== null;
      });
      return { header: r('.header').height, logo: r('#logo-btn'), left: r('.header-left'), reached };
    });
    assert.equal(m.header, 40);
    assert.ok(Math.abs(m.logo.left + m.logo.width / 2 - 150) < 1);
    assert.ok(m.left.right <= 150 - 35 - 8 + 0.5);
    assert.deepEqual(m.reached, [], 'points past the limit reached by the left group');
  } finally { await h.close(); }
});

const PHASE_COLOURS = [
  ['dark', 'ChampSelect', 'rgb(201, 168, 76)'],
  ['dark', 'InProgress', 'rgb(76, 175, 80)'],
  ['dark', 'EndOfGame', 'rgb(122, 111, 160)'],
  ['light', 'Lobby', 'rgb(107, 95, 87)'],
  ['dark', 'Rehearsal', 'rgb(59, 34, 34)'],
];

test('phase colours by data-phase; Rehearsal keeps the card border', async () => {
  for (const [scheme, phase, border] of PHASE_COLOURS) {
    const h = await openPage({ colorScheme: scheme,
      answers: { get_lcu_status: { ok: true }, get_game_state: { ok: { phase } } } });
    try {
      await h.run(200);
      const got = await h.page.evaluate(() => {
        const pill = getComputedStyle(document.getElementById('game-phase'));
        const dot = getComputedStyle(document.querySelector('#game-phase .phase-dot'));
        return { border: pill.borderTopColor, dot: dot.backgroundColor };
      });
      assert.equal(got.border, border, phase);
      assert.equal(got.dot, phase === 'Rehearsal' ? 'rgba(0, 0, 0, 0)' : border, phase);
    } finally { await h.close(); }
  }
});

test('transitions name what they animate: nothing shown or hidden waits for one', async () => {
  const h = await openPage();
  try {
    const animated = await h.page.evaluate(() => [...document.styleSheets].flatMap((sheet) => {
      try { return [...sheet.cssRules]; } catch (_e) { return []; }
    }).filter((r) => r.style && r.style.transitionProperty)
      .map((r) => `${r.selectorText}: ${r.style.transitionProperty}`));
    assert.ok(animated.length > 0, 'the sheet has transitions to look at');
    const wide = animated.filter((t) => /(^|[\s,:])(all|visibility|display)(,|$)/.test(t));
    assert.deepEqual(wide, []);
  } finally { await h.close(); }
});

test('outside text is shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const h = await openPage({
    answers: { get_session: { ok: { display_name: evil, token: 't' } }, get_lcu_status: { ok: true },
      get_current_summoner: { ok: { puuid: 'p', game_name: evil, tag_line: '<b>x</b>' } } },
  });
  try {
    await h.run(100);
    assert.equal(await h.text('#user-display-header'), evil);
    assert.equal(await h.text('#riot-id-label'), evil + '#<b>x</b>');
    assert.equal(await h.page.evaluate(() => document.querySelectorAll('#user-display-header *, #riot-id-label *').length), 0);
    assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
  } finally { await h.close(); }
});

test('web fonts: served, every face applies; a host that never answers holds up nothing', async () => {
  for (const fonts of ['serve', 'hang']) {
    const h = await openPage({ fonts });
    try {
      assert.deepEqual(await h.page.evaluate(() => [...document.querySelectorAll('.view.active')].map((v) => v.id)),
        ['view-connected'], fonts);
      assert.ok(await h.shown('#session-code'), fonts);
      assert.deepEqual(h.pageErrors, [], fonts);
      const got = await loadedFaces(h);
      if (fonts === 'serve') {
        assert.equal(got.media, 'all');
        assert.deepEqual(got.faces, ['Caveat 700', 'Indie Flower 400', 'JetBrains Mono 400', 'JetBrains Mono 500',
          'Nothing You Could Do 400']);
        assert.ok(await h.page.evaluate(() => document.fonts.check('12px "JetBrains Mono"')));
        assert.ok(h.outside.some((r) => r.url.startsWith(HOSTS.FONT_FILE_BASE)), 'the files came from the font host');
      } else {
        assert.equal(got.media, 'print', 'not applied while it has not arrived');
        assert.deepEqual(got.faces, [], 'the fallback families stand in');
      }
    } finally { await h.close(); }
  }
});
