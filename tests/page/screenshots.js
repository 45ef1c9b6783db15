// Writes screenshots of the page at 300 × 300 in both themes, for looking at (not a test):
//   node screenshots.js <output folder>
'use strict';
const path = require('node:path');
const { openPage, closeBrowser } = require('./harness');

const PLAYER = { puuid: 'p-1', game_name: 'Ada', tag_line: 'EUW', summoner_level: 30 };

(async () => {
  const out = process.argv[2] || '.';
  for (const theme of ['dark', 'light']) {
    const h = await openPage({
      storage: { vostel_connector_theme: theme },
      answers: { get_lcu_status: { ok: true }, get_current_summoner: { ok: PLAYER },
        get_game_state: { ok: { phase: 'ChampSelect', champ_select_phase: 'BAN_PICK', data: {} } } },
    });
    await h.run(3100);
    await h.page.screenshot({ path: path.join(out, `page-${theme}.png`) });
    await h.page.click('#settings-btn');
    await h.page.screenshot({ path: path.join(out, `page-${theme}-settings.png`) });
    await h.close();
  }
  await closeBrowser();
})().catch((e) => { console.error(e); process.exit(1); });
