// The champion banner in the real window: during a fake champ select the page in WebKit loads the
// static data from the fake host, names the locked champion from it, asks the fake service for its
// runes under that name and opens the build guide under its slug.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { e2eFixture, startService, startRelay, startGameClient, startProgram, waitFor, clickPage, answerAcknowledgement } = require('./fakes');

const fx = e2eFixture();

const RUNE_PAGE = { keystone: 8112, primary: { perks: [8112, 8126, 8138, 8135] }, sub: { style: 8200, perks: [8226, 8237] },
  winrate: 54.2, games: 212 };

test('champ select: the banner names the locked champion from the static-data host', async () => {
  const opened = path.join(fx.dir, 'opened.txt');
  const bin = path.join(fx.dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const service = await startService(fx.certs, { runes: { Ahri: { pages: [RUNE_PAGE] } } });
  const relay = await startRelay(fx.certs);
  const lcu = await startGameClient();
  lcu.state.phase = 'ChampSelect';
  lcu.state.session = {
    localPlayerCellId: 1,
    timer: { phase: 'BAN_PICK', adjustedTimeLeftInPhase: 30000 },
    myTeam: [{ cellId: 0, championId: 86, assignedPosition: 'top' }, { cellId: 1, championId: 103, assignedPosition: 'middle' }],
    actions: [[{ actorCellId: 1, type: 'pick', completed: true, championId: 103 }]],
  };
  const program = startProgram(fx, { VOSTEL_MOCK_LCU: lcu.mock, PATH: `${bin}:${process.env.PATH}` },
    { trustInWebView: true });
  try {
    const asked = (p) => service.requests.some((r) => r.url === p);
    await waitFor('the champion data', () => asked('/cdn/14.24.1/data/en_US/champion.json'), 60000);
    assert.ok(asked('/api/versions.json'));
    // Only the champion data names champion 103: the rune request carries the name the banner shows.
    await waitFor('the rune request under the champion\'s name',
      () => asked('/?endpoint=rune_build&champion=Ahri&role=MIDDLE'), 20000);
    assert.ok(asked('/cdn/14.24.1/data/en_US/runesReforged.json'));
    const icon = service.requests.find((r) => r.url.startsWith('/champ_icon.php'));
    assert.equal(icon && icon.url, '/champ_icon.php?px=32&id=103.png');

    await answerAcknowledgement();
    clickPage(72, 117);    // the champion's name in the banner
    await waitFor('the build guide to open', () => fs.existsSync(opened), 15000);
    assert.equal(fs.readFileSync(opened, 'utf8').trim(), 'https://127.0.0.1:47443/lol/champions/ahri/build?region=kr');
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close(), lcu.close()]);
  }
});
