// Screenshots of the real window in champ select and in game, in the dark and the light theme, for
// looking at (not a test). The game's live data comes from a local fake, so this needs a build whose
// live-data address and game-client root point at it, with certificates made by makeCerts(<certs>):
//   cmake --preset e2e -B build/shots -DVOSTEL_LIVE_DATA_URL=https://127.0.0.1:47445/liveclientdata/allgamedata \
//         -DVOSTEL_LCU_ROOT_CERT=<certs>/ca.pem
//   tests/x/run-under-x -- env VOSTEL_E2E_BINARY=build/shots/vostel-connector VOSTEL_SHOTS_CERTS=<certs> \
//         node tests/e2e/screenshots.js <output folder>
// Needs ImageMagick's import. Uses the e2e ports: run it under flock /tmp/vostel-e2e.lock.
'use strict';
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startService, startRelay, startGameClient, startProgram, waitFor, sleep, clickPage, pressKey } = require('./fakes');

const LIVE_PORT = 47445;
const items = (...ids) => ids.map((itemID) => ({ itemID, displayName: 'item ' + itemID }));
const player = (riotId, championName, team, position, level, k, d, a, cs, held) => ({
  riotId, summonerName: riotId.split('#')[0], championName, team, position, level,
  scores: { kills: k, deaths: d, assists: a, creepScore: cs }, items: items(...held),
});
const LIVE = {
  activePlayer: { riotId: 'Tester One#E2E', summonerName: 'Tester One' },
  allPlayers: [
    player('Tester One#E2E', 'Ahri', 'ORDER', 'MIDDLE', 11, 4, 1, 6, 142, [3089, 3020, 4645, 1058, 0, 3340]),
    player('Ally#1', 'Garen', 'ORDER', 'TOP', 10, 2, 2, 3, 120, [3071, 3047]),
    player('Foe One#X', 'Darius', 'CHAOS', 'TOP', 11, 3, 2, 1, 131, [6631, 3047, 1037]),
    player('Foe Two#X', 'Jinx', 'CHAOS', 'BOTTOM', 10, 5, 3, 2, 156, [3031, 3006, 1038, 1018]),
    player('Foe Three#X', 'Thresh', 'CHAOS', 'UTILITY', 8, 0, 4, 9, 22, [3190, 3117]),
    player('Foe Four#X', 'LeeSin', 'CHAOS', 'JUNGLE', 9, 1, 2, 4, 98, []),
  ],
};
const CHAMP_SELECT = {
  localPlayerCellId: 1,
  timer: { phase: 'BAN_PICK', adjustedTimeLeftInPhase: 30000 },
  myTeam: [{ cellId: 0, championId: 86, assignedPosition: 'top' }, { cellId: 1, championId: 103, assignedPosition: 'middle' }],
  actions: [[{ actorCellId: 1, type: 'pick', completed: true, championId: 103 }]],
};
const BUILDS = { Ahri: { winners: [3089, 3020, 4645, 3157, 3135, 3165, 3116].map((id, i) => ({ id, winrate: 58 - i, games: 90 - i * 7 })), games: 214 } };
const RUNES = { Ahri: { pages: [{ keystone: 8112, primary: { perks: [8112, 8126, 8138, 8135] },
  sub: { style: 8200, perks: [8226, 8237] }, winrate: 54.2, games: 212 }] } };

(async () => {
  const out = path.resolve(process.argv[2] || '.');
  const certDir = process.env.VOSTEL_SHOTS_CERTS;
  const certs = { caFile: path.join(certDir, 'ca.pem'), key: fs.readFileSync(path.join(certDir, 'leaf.key')),
    cert: fs.readFileSync(path.join(certDir, 'leaf.pem')) };
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vostel-shots-'));
  const fx = { binary: process.env.VOSTEL_E2E_BINARY, dir, certs };
  const liveServer = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(LIVE));
  });
  await new Promise((r) => liveServer.listen(LIVE_PORT, '127.0.0.1', r));
  const service = await startService(certs, { builds: BUILDS, runes: RUNES });
  const relay = await startRelay(certs);
  const lcu = await startGameClient();
  const program = startProgram(fx, { VOSTEL_MOCK_LCU: lcu.mock }, { trustInWebView: true });
  const shot = (name) => {
    const win = execFileSync('xdotool', ['getactivewindow']).toString().trim();
    execFileSync('import', ['-window', win, path.join(out, name + '.png')]);
  };
  try {
    await waitFor('the relay', () => relay.texts.length > 0, 60000);
    await sleep(1000);
    pressKey('Return'); // "Got it" on the first launch's acknowledgement
    for (const theme of ['dark', 'light']) {
      clickPage(20, 20);                          // Settings
      await sleep(600);
      clickPage(theme === 'dark' ? 223 : 249, 76); // the theme's option
      await sleep(300);
      clickPage(264, 28);                         // close
      lcu.state.phase = 'ChampSelect';
      lcu.state.session = CHAMP_SELECT;
      await sleep(2500);
      shot(`window-${theme}-champselect`);
      lcu.state.phase = 'InProgress';
      await sleep(2500);
      shot(`window-${theme}-ingame`);
      for (let i = 0; i < 5; i++) clickPage(150, 190, 5); // the middle area scrolls to the enemy board
      await sleep(500);
      shot(`window-${theme}-ingame-scrolled`);
      lcu.state.phase = 'Lobby';
      await sleep(1000);
    }
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close(), lcu.close(), new Promise((r) => liveServer.close(r))]);
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
