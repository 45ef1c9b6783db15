'use strict';
// The champion banner, the rune strip, the Build box and the enemy board, painted from the game state
// of the client poll, the service's build answers and the static data served from fixtures.
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { openPage, closeBrowser, HOSTS, PAGE_ORIGIN } = require('./harness');

after(closeBrowser);

const STATIC_DIR = path.join(__dirname, 'fixtures', 'static-data');
const VERSION = '14.24.1';
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const STATIC_TIMEOUT = 10000;
const BUILD_TIMEOUT = 8000;

// Serves the outside hosts. staticMode: "ok" | "abort" | "html" | "versions-shape" | "data-shape" |
// "hang"; hold: static-data file names answered only on release(); builds / runes: champion name →
// answer (object: JSON, string: the body as it stands, {hang: true}: never answered, {hold: answer}:
// answered on release(name), absent: aborted);
// missingItems: item ids whose picture is not found.
function outside({ staticMode = 'ok', hold = [], builds = {}, runes = {}, missingItems = [] } = {}) {
  const held = [];
  const serveStatic = async (route, rel) => {
    const cors = { 'access-control-allow-origin': '*' };
    if (staticMode === 'hang') return;
    if (staticMode === 'abort') { await route.abort('connectionrefused'); return; }
    if (staticMode === 'html') {
      await route.fulfill({ status: 200, contentType: 'text/html', headers: cors, body: '<html><body>Maintenance</body></html>' });
      return;
    }
    let body;
    if (staticMode === 'versions-shape' && rel === '/api/versions.json') body = '{"latest":"14.24.1"}';
    else if (staticMode === 'data-shape' && rel.endsWith('/champion.json')) body = '{"data":[{"id":"Ahri","key":"103"}]}';
    else if (staticMode === 'data-shape' && rel.endsWith('/runesReforged.json')) body = '{"trees":[]}';
    else {
      const file = path.join(STATIC_DIR, rel);
      if (!file.startsWith(STATIC_DIR) || !fs.existsSync(file)) { await route.fulfill({ status: 404, headers: cors, body: '' }); return; }
      body = fs.readFileSync(file, 'utf8');
    }
    await route.fulfill({ status: 200, contentType: 'application/json', headers: cors, body });
  };
  const fulfilBuild = (route, a) => {
    const headers = { 'access-control-allow-origin': PAGE_ORIGIN, 'access-control-allow-credentials': 'true' };
    const text = typeof a === 'string';
    return route.fulfill({ status: text ? 502 : 200, contentType: text ? 'text/html' : 'application/json', headers,
      body: text ? a : JSON.stringify(a) });
  };
  const serveBuild = async (route, table, name) => {
    const a = table[name];
    if (a === undefined) { await route.abort('connectionrefused'); return; }
    if (a && a.hang) return;
    if (a && a.hold) { held.push({ route, rel: name, answer: a.hold }); return; }
    await fulfilBuild(route, a);
  };
  return {
    builds,
    held,
    release: async (name) => {
      for (let i = held.length - 1; i >= 0; i--) {
        if (!held[i].rel.endsWith(name)) continue;
        const [x] = held.splice(i, 1);
        await (x.answer ? fulfilBuild(x.route, x.answer) : serveStatic(x.route, x.rel));
      }
    },
    onRequest: async (route) => {
      const url = route.request().url();
      if (url.startsWith(HOSTS.STATIC_DATA_BASE)) {
        const rel = new URL(url).pathname;
        if (rel.startsWith('/cdn/img/')) { await route.fulfill({ contentType: 'image/png', body: PNG }); return true; }
        const item = /\/img\/item\/(\d+)\.png$/.exec(rel);
        if (item) {
          if (missingItems.includes(Number(item[1]))) await route.fulfill({ status: 404, body: '' });
          else await route.fulfill({ contentType: 'image/png', body: PNG });
          return true;
        }
        if (hold.some((n) => rel.endsWith(n))) { held.push({ route, rel }); return true; }
        await serveStatic(route, rel);
        return true;
      }
      if (url.startsWith(HOSTS.API_BASE + '/champ_icon.php')) { await route.fulfill({ contentType: 'image/png', body: PNG }); return true; }
      const q = new URL(url).searchParams;
      if (url.startsWith(HOSTS.API_BASE + '/?endpoint=item_build')) { await serveBuild(route, builds, q.get('champion')); return true; }
      if (url.startsWith(HOSTS.API_BASE + '/?endpoint=rune_build')) { await serveBuild(route, runes, q.get('champion')); return true; }
      return false;
    },
  };
}

// Each harness step ends once the answers given have been taken, so what they change is there to read;
// an answer released by the test is waited for with outsideSettled().
async function holds(h, what, fn, arg) {
  assert.ok(await h.page.evaluate(fn, arg), what);
}
const staticLoaded = (h) => holds(h, 'the static data', () => champDataMap !== null && runeIconMap !== null);

async function open(out, answers = {}) {
  return openPage({ answers: { get_lcu_status: { ok: true }, ...answers }, onRequest: out.onRequest });
}

const cs = (session) => ({ ok: { phase: 'ChampSelect', champ_select_phase: 'BAN_PICK', data: session } });
const session = ({ champ = 0, pos = 'middle', cell = 1, actions = [] } = {}) => ({
  localPlayerCellId: cell,
  myTeam: [{ cellId: 0, championId: 86, assignedPosition: 'top' }, { cellId: 1, championId: champ, assignedPosition: pos }],
  actions,
});
const live = (data) => ({ ok: { phase: 'InProgress', data } });

// What the banner and the boxes show, as a user would read it.
function read(h) {
  return h.page.evaluate(() => {
    const on = (id) => document.getElementById(id).getClientRects().length > 0;
    const imgs = (id) => [...document.querySelectorAll('#' + id + ' img')].map((i) => ({ src: i.src, title: i.title }));
    return {
      banner: on('champ-picked-banner'),
      hovering: $('champ-picked-banner').classList.contains('hovering'),
      name: $('picked-champ-name').textContent,
      position: $('picked-position').textContent,
      slug: $('picked-champ-line').dataset.slug ?? null,
      icon: $('picked-icon').style.backgroundImage,
      runes: on('rune-strip'),
      itemStrip: on('item-strip'),
      held: imgs('item-held'),
      build: on('my-build'),
      buildItems: imgs('build-items'),
      buildMeta: $('build-meta').textContent,
      board: on('enemy-board'),
      idle: on('idle-hint'),
    };
  });
}
const requests = (h, endpoint) => h.outside.filter((r) => r.url.includes('endpoint=' + endpoint)).map((r) => r.url);
const guideCalls = async (h) => (await h.calls('open_browser')).map((c) => c.args.url);

const HOVER_ACTIONS = [
  [{ actorCellId: 1, type: 'ban', completed: false, championId: 99 }],
  [{ actorCellId: 0, type: 'pick', completed: false, championId: 86 },
    { actorCellId: 1, type: 'pick', completed: true, championId: 122 }],
  [{ actorCellId: 1, type: 'pick', completed: false, championId: 222 }],
];

test('champ select: locked beats hovered, the hover from the actions, labels, slugs and the rune request', async () => {
  const out = outside({ runes: {} });
  const h = await open(out);
  try {
    await staticLoaded(h);
    const CASES = [
      // session, expected banner (null: hidden), rune request's query (null: none), guide slug
      [{ champ: 103, actions: HOVER_ACTIONS }, { name: 'Ahri', hovering: false, position: 'MID', icon: 103 }, 'champion=Ahri&role=MIDDLE', 'ahri'],
      [{ champ: 0, actions: HOVER_ACTIONS }, { name: 'Jinx', hovering: true, position: 'MID', icon: 222 }, 'champion=Jinx&role=MIDDLE', 'jinx'],
      [{ champ: 62, pos: 'UTILITY' }, { name: 'Wukong', hovering: false, position: 'SUP', icon: 62 }, 'champion=Wukong&role=UTILITY', 'wukong'],
      [{ champ: 64, pos: 'jungle' }, { name: 'Lee Sin', hovering: false, position: 'JGL', icon: 64 }, 'champion=Lee%20Sin&role=JUNGLE', 'leesin'],
      [{ champ: 99, pos: '' }, { name: 'Lux', hovering: false, position: '', icon: 99 }, 'champion=Lux', 'lux'],
      [{ champ: 222, pos: 'fill' }, { name: 'Jinx', hovering: false, position: '', icon: 222 }, 'champion=Jinx&role=FILL', 'jinx'],
      [{ champ: 103, cell: 7 }, null, null, null],
      [{ raw: { myTeam: [{ championId: 103, assignedPosition: 'middle' }], actions: [] } }, null, null, null],
      [{ champ: 0, actions: [[{ actorCellId: 1, type: 'pick', completed: true, championId: 103 }]] }, null, null, null],
    ];
    for (const [s, want, runeQuery, slug] of CASES) {
      const label = JSON.stringify(s);
      h.outside.length = 0;
      await h.setDefault('get_game_state', { ok: { phase: 'Lobby' } });
      await h.run(200);
      await h.setDefault('get_game_state', cs(s.raw || session(s)));
      await h.run(200);
      const got = await read(h);
      assert.equal(got.itemStrip, false, label);
      if (!want) {
        assert.equal(got.banner, false, label);
        assert.deepEqual(requests(h, 'rune_build'), [], label);
        continue;
      }
      assert.deepEqual({ banner: got.banner, name: got.name, hovering: got.hovering, position: got.position, slug: got.slug },
        { banner: true, name: want.name, hovering: want.hovering, position: want.position, slug }, label);
      assert.equal(got.icon, `url("${HOSTS.API_BASE}/champ_icon.php?px=32&id=${want.icon}.png")`, label);
      assert.deepEqual(requests(h, 'rune_build'), [HOSTS.API_BASE + '/?endpoint=rune_build&' + runeQuery], label);

      await h.clearCalls();
      await h.page.click('#picked-champ-line');
      assert.deepEqual(await guideCalls(h), [`${HOSTS.BUILD_GUIDE_BASE}/lol/champions/${slug}/build?region=kr`], label);
    }
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

const AHRI_PAGE = { keystone: 8112, primary: { perks: [8112, 8126, 8138, 8135] }, sub: { style: 8200, perks: [8226, 9999] },
  winrate: 54.2, games: 1 };
const LUX_PAGE = { keystone: 8214, primary: { perks: [8214, 8226, 8210, 8237] }, sub: { style: 8100, perks: [8126, 8135] },
  winrate: 48, games: 37 };

test('"..." until the champion data comes; the rune map arriving late paints the page already fetched', async () => {
  const out = outside({ hold: ['champion.json', 'runesReforged.json'],
    runes: { Ahri: { pages: [AHRI_PAGE] }, Lux: { pages: [LUX_PAGE, AHRI_PAGE] } } });
  const h = await open(out, { get_game_state: cs(session({ champ: 103 })) });
  try {
    await h.run(200);
    let got = await read(h);
    assert.equal(got.banner, true);
    assert.equal(got.name, '...');
    assert.equal(got.slug, null);
    assert.ok(got.icon.includes('id=103.png'), 'the icon needs only the client\'s number');
    await h.clearCalls();
    await h.page.click('#picked-champ-line');
    assert.deepEqual(await guideCalls(h), [], 'no guide without a slug');
    assert.deepEqual(requests(h, 'rune_build'), [], 'no rune request without the name');

    await out.release('champion.json');
    await h.outsideSettled();
    await holds(h, 'the champion data', () => champDataMap !== null);
    await h.run(200);
    assert.equal((await read(h)).name, 'Ahri');
    await holds(h, 'the rune page', () => lastRuneBuild !== null);
    assert.equal((await read(h)).runes, false, 'no rune map yet');

    await out.release('runesReforged.json');
    await h.outsideSettled();
    await holds(h, 'the rune map', () => runeIconMap !== null);
    // No poll has run since: the map's arrival painted the strip.
    const strip = await h.page.evaluate(() => ({
      shown: $('rune-strip').getClientRects().length > 0,
      keystone: [$('rune-keystone').src, $('rune-keystone').title],
      subStyle: [$('rune-sub-style').src, $('rune-sub-style').style.display],
      perks: [...$('rune-perks').children].map((i) => i.title),
      subs: [...$('rune-subs').children].map((i) => i.title),
      meta: $('rune-meta').textContent,
    }));
    assert.deepEqual(strip, {
      shown: true,
      keystone: [HOSTS.STATIC_DATA_BASE + '/cdn/img/perk-images/Styles/Domination/Electrocute/Electrocute.png', 'Electrocute'],
      subStyle: [HOSTS.STATIC_DATA_BASE + '/cdn/img/perk-images/Styles/8200_Sorcery.png', ''],
      perks: ['Cheap Shot', 'Eyeball Collection', 'Treasure Hunter'],
      subs: ['Manaflow Band'],
      meta: '54.2% · 1 game',
    });

    await h.setDefault('get_game_state', cs(session({ champ: 99, pos: 'bottom' })));
    await h.run(200);
    assert.equal(await h.text('#rune-meta'), '48% · 37 games');

    // Out of champ select the strip goes; the same champion and role later come from the cache.
    await h.setDefault('get_game_state', { ok: { phase: 'Lobby' } });
    await h.run(200);
    got = await read(h);
    assert.deepEqual([got.banner, got.runes, got.idle], [false, false, true]);
    await h.setDefault('get_game_state', cs(session({ champ: 103 })));
    await h.run(200);
    assert.equal((await read(h)).runes, true);
    assert.equal(await h.text('#rune-meta'), '54.2% · 1 game');
    assert.equal(requests(h, 'rune_build').length, 2);
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('localLivePlayer: riot id, then summoner name, then the name before "#"', async () => {
  const h = await open(outside({ staticMode: 'abort' }));
  try {
    const players = [
      { riotId: 'Bo#EUW', summonerName: 'Bo', championName: 'Lux' },
      { riotId: 'Ada#EUW', summonerName: 'Ada', championName: 'Ahri' },
      { summonerName: 'Cy', championName: 'Jinx' },
      { riotId: 'Ada#KR', championName: 'Garen' },
      { championName: 'Thresh' },
    ];
    const CASES = [
      [{ riotId: 'Ada#EUW', summonerName: 'Bo' }, 'Ahri'],
      [{ riotId: '', summonerName: 'Cy' }, 'Jinx'],
      [{ summonerName: 'Ada#KR' }, 'Garen'],
      [{ riotId: 'Bo' }, 'Lux'],
      [{ riotId: 'Cy#NA1' }, 'Jinx'],
      [{ riotId: 'Ada#XX' }, 'Ahri'],
      [{ riotId: 'Zed#EUW' }, null],
      [{}, null],
      [undefined, null],
    ];
    for (const [activePlayer, want] of CASES) {
      const got = await h.page.evaluate(([a, p]) => {
        const me = localLivePlayer(a === null ? { allPlayers: p } : { activePlayer: a, allPlayers: p });
        return me ? me.championName : null;
      }, [activePlayer === undefined ? null : activePlayer, players]);
      assert.equal(got, want, JSON.stringify(activePlayer));
    }
  } finally { await h.close(); }
});

const WINNERS = [3089, 3020, 3157, 4645, 3135, 3165, 3116].map((id, i) => ({ id, winrate: 60 - i, games: 80 - i }));
const me = (extra = {}) => ({ riotId: 'Ada#EUW', summonerName: 'Ada', championName: 'Ahri', team: 'ORDER',
  position: 'MIDDLE', level: 7, scores: { kills: 3, deaths: 1, assists: 4, creepScore: 88 },
  items: [{ itemID: 1001, displayName: 'Boots' }, { itemID: 0, displayName: '' }, { itemID: 3340, displayName: 'Stealth Ward' }],
  ...extra });
const enemy = (championName, items, extra = {}) => ({ championName, team: 'CHAOS', riotId: championName + '#X',
  items: items.map((itemID) => ({ itemID, displayName: 'item ' + itemID })), ...extra });
const game = (mine, others = [], active = { riotId: 'Ada#EUW' }) => ({ activePlayer: active, allPlayers: [mine, ...others] });

test('in game: banner, position line, held items, Build box with its cache, and buildKey reset between games', async () => {
  const out = outside({ builds: { Ahri: { winners: WINNERS, games: 120 } }, missingItems: [3340] });
  const h = await open(out);
  try {
    await staticLoaded(h);
    await h.setDefault('get_game_state', live(game(me(), [enemy('Darius', [1055])])));
    await h.run(200);
    await holds(h, 'the Build box', () => $('my-build').getClientRects().length > 0);
    // The warding totem has no picture on this version: its icon removes itself.
    await holds(h, 'the broken item icon gone', () => $('item-held').children.length === 1);
    // Further polls with the same items keep the strip's pictures: no new requests, the broken one stays gone.
    const kept = await h.page.evaluateHandle(() => document.getElementById('item-held').firstElementChild);
    await h.run(1000);
    assert.equal(await h.page.evaluate((el) => el === document.getElementById('item-held').firstElementChild, kept), true);
    assert.equal(await h.page.evaluate(() => document.getElementById('item-held').children.length), 1);
    let got = await read(h);
    assert.equal(got.banner, true);
    assert.equal(got.hovering, false);
    assert.equal(got.name, 'Ahri');
    assert.equal(got.slug, 'ahri');
    assert.ok(got.icon.includes('id=103.png'));
    assert.equal(got.position, 'MID  Lv 7  3/1/4');
    assert.equal(got.runes, false);
    assert.equal(got.itemStrip, true);
    assert.deepEqual(got.held, [{ src: `${HOSTS.STATIC_DATA_BASE}/cdn/${VERSION}/img/item/1001.png`, title: 'Boots' }]);
    assert.equal(got.buildItems.length, 6);
    assert.deepEqual(got.buildItems[0], { src: `${HOSTS.STATIC_DATA_BASE}/cdn/${VERSION}/img/item/3089.png`, title: '60% over 80 games' });
    assert.equal(got.buildMeta, '120 games');
    assert.equal(got.idle, false);
    assert.deepEqual(requests(h, 'item_build'), [HOSTS.API_BASE + '/?endpoint=item_build&champion=Ahri']);

    // Many polls, one request; the item row is not rebuilt while the winners stay.
    await h.page.evaluate(() => { window.__firstBuildIcon = $('build-items').firstChild; });
    await h.run(2000);
    assert.equal(requests(h, 'item_build').length, 1, 'one build request');
    assert.ok(await h.page.evaluate(() => $('build-items').firstChild === window.__firstBuildIcon));

    // The local player missing from one poll: banner and Build box go, the board stays; back again next poll.
    await h.setDefault('get_game_state', live(game(me(), [enemy('Darius', [1055])], {})));
    await h.run(200);
    got = await read(h);
    assert.deepEqual([got.banner, got.itemStrip, got.build, got.board], [false, false, false, true]);
    assert.equal(await h.state(() => buildKey), null);
    await h.setDefault('get_game_state', live(game(me(), [enemy('Darius', [1055])])));
    await h.run(200);
    assert.equal((await read(h)).build, true);

    // After the game everything goes; the next game on the same champion paints from the cache.
    await h.setDefault('get_game_state', { ok: { phase: 'EndOfGame' } });
    await h.run(200);
    got = await read(h);
    assert.deepEqual([got.banner, got.itemStrip, got.build, got.board, got.idle], [false, false, false, false, true]);
    assert.equal(await h.state(() => buildKey), null);
    await h.setDefault('get_game_state', live(game(me())));
    await h.run(200);
    assert.equal((await read(h)).build, true);
    assert.equal(requests(h, 'item_build').length, 1, 'the next game from the cache');

    // An answer that comes after its game has ended is kept for the next game but not shown now.
    out.builds.Lux = { hold: { winners: [{ id: 3285, winrate: 51, games: 40 }], games: 40 } };
    await h.setDefault('get_game_state', live(game(me({ championName: 'Lux' }))));
    await h.run(200);
    await h.setDefault('get_game_state', { ok: { phase: 'EndOfGame' } });
    await h.run(200);
    await out.release('Lux');
    await h.outsideSettled();
    assert.equal((await read(h)).build, false, 'a late answer does not bring the box back after the game');
    await h.setDefault('get_game_state', live(game(me({ championName: 'Lux' }))));
    await h.run(200);
    got = await read(h);
    assert.deepEqual([got.build, got.buildItems.map((i) => i.title)], [true, ['51% over 40 games']]);
    assert.equal(requests(h, 'item_build').filter((u) => u.endsWith('=Lux')).length, 1);

    const POSITION_LINES = [
      [{}, 'MID  Lv 7  3/1/4'],
      [{ position: '', scores: { kills: 0, deaths: 2, assists: 5 } }, 'Lv 7  0/2/5'],
      [{ position: 'bottom', level: 0, scores: {} }, 'ADC'],
      [{ position: 'Utility', level: 12, scores: undefined }, 'SUP  Lv 12'],
      [{ position: 'NONE', level: 1, scores: { kills: 2 } }, 'Lv 1  2/0/0'],
    ];
    for (const [extra, want] of POSITION_LINES) {
      await h.setDefault('get_game_state', live(game(me(extra))));
      await h.run(200);
      assert.equal(await h.text('#picked-position'), want, JSON.stringify(extra));
    }

    const HELD = [
      [[{ itemID: 0 }, { itemID: 0 }], false, 0],
      [[], false, 0],
      [[{ itemID: 3006, displayName: 'Berserker\'s Greaves' }, { itemID: 0 }, { itemID: 1055 }], true, 2],
    ];
    for (const [items, shown, count] of HELD) {
      await h.setDefault('get_game_state', live(game(me({ items }))));
      await h.run(200);
      got = await read(h);
      assert.deepEqual([got.itemStrip, got.held.length], [shown, count], JSON.stringify(items));
    }
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('enemy board: one row per enemy with items, kept in place while the cast stays, rebuilt when it changes', async () => {
  const h = await open(outside());
  try {
    await staticLoaded(h);
    const ally = { championName: 'Garen', team: 'ORDER', items: [{ itemID: 3071 }] };
    const noTeam = { championName: 'Leona', team: '', items: [{ itemID: 3190 }] };
    const darius = (items, extra) => enemy('Darius', items,
      { level: 9, scores: { kills: 2, deaths: 3, assists: 1, creepScore: 120 }, ...extra });
    const board = () => h.page.evaluate(() => [...$('enemy-board').children].map((r) => ({
      cls: r.className,
      icon: [r.children[0].className, r.children[0].style.backgroundImage, r.children[0].title],
      score: [r.children[1].className, r.children[1].textContent],
      items: [r.children[2].className, ...[...r.children[2].children].map((i) => i.src.split('/').pop())],
    })));
    const icon = (id) => `url("${HOSTS.API_BASE}/champ_icon.php?px=32&id=${id}.png")`;

    await h.setDefault('get_game_state', live(game(me(), [ally, noTeam, darius([1055, 0]), enemy('Jinx', [0]), enemy('Thresh', [3850])])));
    await h.run(200);
    assert.deepEqual(await board(), [
      { cls: 'enemy-row', icon: ['enemy-icon', icon(122), 'Darius'], score: ['enemy-score', '2/3/1 · 120cs · 9'], items: ['enemy-items', '1055.png'] },
      { cls: 'enemy-row', icon: ['enemy-icon', icon(412), 'Thresh'], score: ['enemy-score', '0/0/0 · 0cs · 1'], items: ['enemy-items', '3850.png'] },
    ]);
    assert.equal((await read(h)).board, true);
    await h.page.evaluate(() => {
      window.__rows = [...$('enemy-board').children];
      window.__threshItems = [...window.__rows[1].children[2].children];
    });

    // Darius buys an item and levels up: same rows, Thresh's icons untouched.
    await h.setDefault('get_game_state', live(game(me(), [darius([1055, 1036], { level: 10 }), enemy('Jinx', [0]), enemy('Thresh', [3850])])));
    await h.run(200);
    assert.ok(await h.page.evaluate(() => {
      const rows = [...$('enemy-board').children];
      return rows.length === 2 && rows.every((r, i) => r === window.__rows[i]) &&
        [...rows[1].children[2].children].every((img, i) => img === window.__threshItems[i]);
    }), 'rows and unchanged items kept');
    const kept = await board();
    assert.deepEqual(kept[0].items, ['enemy-items', '1055.png', '1036.png']);
    assert.equal(kept[0].score[1], '2/3/1 · 120cs · 10');

    // Jinx buys a first item: the cast changes and the board is built again.
    await h.setDefault('get_game_state', live(game(me(), [darius([1055, 1036]), enemy('Jinx', [1001]), enemy('Thresh', [3850])])));
    await h.run(200);
    assert.deepEqual((await board()).map((r) => r.icon[2]), ['Darius', 'Jinx', 'Thresh']);
    assert.ok(await h.page.evaluate(() => $('enemy-board').children[0] !== window.__rows[0]), 'rebuilt');

    // Nobody holds anything: no board.
    await h.setDefault('get_game_state', live(game(me(), [darius([0]), enemy('Jinx', []), enemy('Thresh', [0, 0])])));
    await h.run(200);
    assert.equal((await read(h)).board, false);
    assert.deepEqual(h.pageErrors, []);
  } finally { await h.close(); }
});

test('static data that fails, hangs, is HTML or has the wrong shape: the banner paints without it', async () => {
  for (const staticMode of ['abort', 'html', 'versions-shape', 'data-shape', 'hang']) {
    const out = outside({ staticMode, runes: { Ahri: { pages: [AHRI_PAGE] } } });
    const h = await open(out, { get_game_state: cs(session({ champ: 103 })) });
    try {
      await h.run(200);
      const values = await h.page.evaluate(() => [runeIconMap, ddVersion, champDataMap, champIdByName]);
      assert.deepEqual(values, [null, null, null, null], staticMode);
      let got = await read(h);
      assert.deepEqual([got.banner, got.name, got.slug, got.runes], [true, '...', null, false], staticMode);
      assert.ok(got.icon.includes('id=103.png'), staticMode);
      await h.clearCalls();
      await h.page.click('#picked-champ-line');
      assert.deepEqual(await guideCalls(h), [], staticMode);

      // In game: the live name, the icon kept from champ select (no key to draw another), item icons
      // on the default version, enemies without portraits.
      await h.setDefault('get_game_state', live(game(me({ championName: 'Kaisa' }), [enemy('Darius', [1055])])));
      await h.run(200);
      got = await read(h);
      assert.deepEqual([got.banner, got.name, got.slug], [true, 'Kaisa', null], staticMode);
      assert.ok(got.icon.includes('id=103.png'), staticMode);
      assert.equal(got.held[0].src, `${HOSTS.STATIC_DATA_BASE}/cdn/15.1.1/img/item/1001.png`, staticMode);
      assert.equal(await h.page.evaluate(() => $('enemy-board').querySelector('.enemy-icon').style.backgroundImage), '', staticMode);
      if (staticMode === 'hang') await h.run(STATIC_TIMEOUT); // the chains give up without a trace
      assert.deepEqual(h.pageErrors, [], staticMode);
    } finally { await h.close(); }
  }
});

test('build answers that fail, hang, are not JSON or carry nothing usable: box and strip hidden, failures not cached', async () => {
  const PLAYER = { puuid: 'p-1', game_name: 'Ada', tag_line: 'EUW', summoner_level: 30 };
  const out = outside({
    builds: {
      Ahri: '<html>Bad Gateway</html>',
      Lux: {},
      Jinx: { winners: [{ winrate: 50, games: 3 }, { id: 'x3006' }, { id: -1 }, null, 7], games: 9 },
      Garen: { winners: [{ id: 3071 }, { id: '3047', winrate: 51, games: 30 }] },
      Darius: { hang: true },
      Thresh: { winners: 'none' },
    },
    runes: {
      Ahri: '<html>Bad Gateway</html>',
      Lux: {},
      Jinx: { pages: [{ keystone: 8112 }] },
      Garen: { pages: [{ keystone: '8112', primary: { perks: [8112] }, sub: { style: 8200, perks: [] }, winrate: 50, games: 2 }] },
      Darius: { hang: true },
      Thresh: { pages: 'none' },
    },
  });
  const h = await open(out, { get_current_summoner: { ok: PLAYER } });
  try {
    await staticLoaded(h);
    const CHAMPS = { Ahri: 103, Lux: 99, Jinx: 222, Garen: 86, Darius: 122, Thresh: 412 };
    const ROWS = [
      // champion, Build box shown, its icons, rune strip shown, asked again after another champion
      ['Ahri', false, 0, false, true],
      ['Lux', false, 0, false, false],
      ['Jinx', false, 0, false, false],
      ['Garen', true, 2, true, false],
      ['Darius', false, 0, false, true],
      ['Thresh', false, 0, false, false],
    ];
    for (const [champ, build, icons, runes, again] of ROWS) {
      for (const phase of ['game', 'select']) {
        const other = champ === 'Lux' ? 'Leona' : 'Lux';
        const show = (name) => (phase === 'game'
          ? live(game(me({ championName: name })))
          : cs(session({ champ: CHAMPS[name] || 89 })));
        const endpoint = phase === 'game' ? 'item_build' : 'rune_build';
        const asked = () => requests(h, endpoint).filter((u) => u.includes('champion=' + champ)).length;
        await h.setDefault('get_game_state', show(champ));
        await h.run(200);
        if (champ === 'Darius') await h.run(BUILD_TIMEOUT);
        const got = await read(h);
        if (phase === 'game') assert.deepEqual([got.build, got.build ? got.buildItems.length : 0], [build, icons], champ);
        else assert.equal(got.runes, runes, champ + ' runes');
        if (champ === 'Garen' && phase === 'game') assert.equal(got.buildItems[0].title, '', 'no tooltip without its numbers');

        const before = asked();
        await h.setDefault('get_game_state', show(other));
        await h.run(200);
        await h.setDefault('get_game_state', show(champ));
        await h.run(200);
        assert.equal(asked(), again ? before + 1 : before, `${champ} ${endpoint} asked again`);
      }
    }
    // Nonsense from the client: nothing thrown, and the relay still gets every answer.
    await h.clearCalls();
    for (const data of [{ myTeam: 'x', actions: 5, localPlayerCellId: {} }, { myTeam: [null, 3], actions: [null, [null]] }]) {
      await h.setDefault('get_game_state', cs(data));
      await h.run(200);
    }
    for (const data of [{ activePlayer: 7, allPlayers: 'x' }, { activePlayer: { riotId: 'A' }, allPlayers: [null, { riotId: 'A', championName: 'Ahri', items: 'x', scores: 5 }] }]) {
      await h.setDefault('get_game_state', live(data));
      await h.run(200);
    }
    const polls = (await h.calls('get_game_state')).length;
    assert.ok(polls >= 4);
    assert.equal((await h.sent()).filter((m) => m.type === 'session_update').length, polls);
    assert.deepEqual(h.pageErrors, []);
    assert.deepEqual(h.consoleLines.filter((l) => l.startsWith('banner:')), []);
  } finally { await h.close(); }
});
