// The history sync's schedule and the replay acknowledgement end to end: the real program on a first
// launch, a fake game client with one recent custom game, and a fake service that records what the
// sync commands ask it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { e2eFixture, startService, startRelay, startGameClient, startProgram, waitFor, waitForDrawn, sleep, pressKey,
  mainWindow, veiled } = require('./fakes');

const fx = e2eFixture();

const CUSTOM_GAME = () => ({ queueId: 0, gameType: 'CUSTOM_GAME', gameCreation: Date.now() - 3600000,
  gameId: 4242, platformId: 'EUW1' });

test('first launch: games sync after about 8 s, no replay request until "Got it", then one after the next games sync', async () => {
  const service = await startService(fx.certs);
  const relay = await startRelay(fx.certs);
  const lcu = await startGameClient();
  lcu.state.history = [CUSTOM_GAME()];
  const program = startProgram(fx, { VOSTEL_MOCK_LCU: lcu.mock });
  const at = (op) => service.requests.filter((r) => r.url === `/index.php?endpoint=${op}`).map((r) => r.at);
  try {
    await waitFor('the custom-games request', () => at('games_wanted').length > 0, 60000);
    // The page's loops start with its first status check of the game client.
    const first = (at('games_wanted')[0] - lcu.state.firstRequestAt) / 1000;
    assert.ok(first > 6.5 && first < 11, `first games sync ${first} s after the loops started`);
    const wanted = JSON.parse(service.requests.find((r) => r.url === '/index.php?endpoint=games_wanted').body);
    assert.deepEqual(wanted.ids, ['EUW1_4242']);

    // The acknowledgement is up, unanswered: nothing is sent for replays (no event to wait for: the
    // games sync above has been answered, and a replay request would follow it within moments).
    await waitForDrawn('the acknowledgement over the window', mainWindow(), veiled, 10000);
    await sleep(3000);
    assert.deepEqual(at('replay_wanted'), []);

    // "Got it" has the focus on the acknowledgement; its box starts ticked.
    const answered = Date.now();
    pressKey('Return');
    await waitFor('a replay request', () => at('replay_wanted').length > 0, 60000);
    const games = at('games_wanted').filter((t) => t > answered);
    const replay = at('replay_wanted')[0];
    assert.ok(games.length >= 1 && games[0] < replay, 'the replay sync follows a games sync');
    assert.ok(replay - games[0] < 5000, `${replay - games[0]} ms after it`);
    const body = JSON.parse(service.requests.find((r) => r.url === '/index.php?endpoint=replay_wanted').body);
    assert.deepEqual(body, { ids: ['EUW1_4242'] });
    assert.equal(service.requests.find((r) => r.url === '/index.php?endpoint=replay_wanted').headers.authorization,
      'Bearer device-token-e2e');
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close(), lcu.close()]);
  }
});
