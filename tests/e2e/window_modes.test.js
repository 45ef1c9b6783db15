// Window modes end to end: the real program with its real page in WebKit under Xvfb + openbox. The
// window's state is read back from the X server; recovery is proven by the fakes hearing from the page
// again.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { e2eFixture, startService, startRelay, startGameClient, startProgram, sleep, waitFor, waitForDrawn, windowImage,
  mainWindow, veiled, unveiled, answerAcknowledgement } = require('./fakes');

const fx = e2eFixture();

const x = (...args) => { try { return execFileSync(args[0], args.slice(1), { stdio: 'pipe' }).toString(); } catch (_e) { return ''; } };

const mapState = (id) => (/Map State: (\w+)/.exec(x('xwininfo', '-id', id)) || [])[1];
const netState = (id) => x('xprop', '-id', id, '_NET_WM_STATE');

// A click at a point of the page in window `id`.
function clickWindow(id, px, py) {
  const geo = x('xdotool', 'getwindowgeometry', '--shell', id);
  const num = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
  x('xdotool', 'mousemove', String(num('X') + px), String(num('Y') + py), 'click', '1');
}

// The settings panel's switches at 300 x 300 (gear, switch, panel close). A switch's knob sits left
// and grey when off, right and gold when on.
const knobOff = (image, y) => { const p = image.pixel(234, y); return !!p && Math.max(...p) < 150; };
const knobOn = (image, y) => { const p = image.pixel(254, y); return !!p && p[0] - p[2] > 60; };
async function flipSwitch(id, switchY) {
  clickWindow(id, 20, 20);
  await waitForDrawn('the settings panel', id, (im) => veiled(im) && (knobOff(im, switchY) || knobOn(im, switchY)), 10000);
  const wasOn = knobOn(windowImage(id), switchY);
  clickWindow(id, 244, switchY);
  await waitForDrawn(`the switch at ${switchY} turned ${wasOn ? 'off' : 'on'}`, id,
    (im) => (wasOn ? knobOff(im, switchY) : knobOn(im, switchY)), 10000);
  // The page beneath may have changed with the switch (overlay mode): closed is when the veil is gone.
  const veil = windowImage(id).pixel(4, 150);
  clickWindow(id, 264, 29);
  await waitForDrawn('the settings panel to close', id,
    (im) => im.pixel(4, 150).some((v, i) => Math.abs(v - veil[i]) > 40), 10000);
}
const OPEN_WITH_LEAGUE_Y = 126;
const OVERLAY_Y = 174;

const logText = (program) => {
  try { return fs.readFileSync(path.join(program.home, '.config', 'vostel-connector', 'connector.log'), 'utf8'); } catch (_e) { return ''; }
};

async function startReady(programEnv = {}, serviceOpts = {}, programOpts = {}) {
  const service = await startService(fx.certs, serviceOpts);
  const relay = await startRelay(fx.certs);
  const program = startProgram(fx, programEnv, programOpts);
  await waitFor('the page to connect the relay', () => relay.texts.length > 0, 60000);
  await waitFor('window main on screen', () => { const id = mainWindow(); return id && mapState(id) === 'IsViewable'; });
  await answerAcknowledgement();
  return { service, relay, program, id: mainWindow() };
}

test('the close button hides the window while "Open with League" is on, and ends the program when off', async () => {
  const { service, relay, program, id } = await startReady();
  try {
    await flipSwitch(id, OPEN_WITH_LEAGUE_Y);
    const entry = path.join(program.home, '.config', 'autostart', 'vostel-connector.desktop');
    await waitFor('the start-at-login entry', () => fs.existsSync(entry), 5000);

    clickWindow(id, 286, 20);
    await waitFor('the window to hide', () => mapState(id) === 'IsUnMapped', 10000);
    await sleep(500);
    assert.equal(program.child.exitCode, null, 'the program goes on, hidden');

    // A second launch brings it back and ends itself.
    const second = spawn(fx.binary, ['--quiet'], { stdio: 'ignore', env: program.env });
    const secondCode = await new Promise((r) => second.on('exit', r));
    assert.equal(secondCode, 0);
    await waitFor('the window to come back', () => mapState(id) === 'IsViewable', 10000);
    await waitForDrawn('the page drawn again', id, unveiled, 10000);

    await flipSwitch(id, OPEN_WITH_LEAGUE_Y);
    await waitFor('the start-at-login entry to go', () => !fs.existsSync(entry), 5000);
    clickWindow(id, 286, 20);
    const code = await Promise.race([program.exited, sleep(15000).then(() => 'still running')]);
    assert.equal(code, 0);
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close()]);
  }
});

test('in overlay mode the hotkey hides the window and shows it again', async () => {
  const { service, relay, program, id } = await startReady();
  try {
    await flipSwitch(id, OVERLAY_Y);
    await waitFor('the window on top and out of the list', () => /_NET_WM_STATE_ABOVE/.test(netState(id)) &&
      /_NET_WM_STATE_SKIP_TASKBAR/.test(netState(id)), 5000);

    x('xdotool', 'key', 'ctrl+shift+l');
    await waitFor('the hotkey to hide the window', () => mapState(id) === 'IsUnMapped', 10000);
    await sleep(500);
    x('xdotool', 'key', 'ctrl+shift+l');
    await waitFor('the hotkey to show the window', () => mapState(id) === 'IsViewable', 10000);
    await waitFor('the window to be the active one', () => x('xdotool', 'getactivewindow').trim() === id, 5000);

    await flipSwitch(id, OVERLAY_Y);
    await waitFor('overlay mode off', () => !/_NET_WM_STATE_ABOVE/.test(netState(id)), 5000);
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close()]);
  }
});

// The program's web processes, by their parent.
function webProcesses(parent) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let stat;
    try { stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch (_e) { continue; }
    const m = /^\d+ \((.*)\) \S+ (\d+)/.exec(stat);
    if (m && Number(m[2]) === parent && m[1].startsWith('WebKitWebProces')) found.push(Number(pid));
  }
  return found;
}

test('a killed web process: the page comes back, polls the client again and feeds the relay', async () => {
  const lcu = await startGameClient();
  const { service, relay, program } = await startReady({ VOSTEL_MOCK_LCU: lcu.mock });
  try {
    await waitFor('the account announcement', () => relay.messages().some((m) => m.type === 'account_linked'));
    const web = webProcesses(program.child.pid);
    assert.ok(web.length >= 1, 'no web process found');
    for (const pid of web) process.kill(pid, 'SIGKILL');
    const framesBefore = relay.texts.length;
    await sleep(300);
    const requestsBefore = lcu.state.requests;

    await waitFor('a relay frame from the page again', () => relay.messages().slice(framesBefore)
      .some((m) => m.type === 'account_linked'), 30000);
    await waitFor('the client polled again', () => lcu.state.requests > requestsBefore + 5, 10000);
    assert.match(logText(program), /web process was ended; loading the connector's page again|web process crashed/);
    assert.equal(program.child.exitCode, null);
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close(), lcu.close()]);
  }
});

// A port nothing listens on (taken from the system, then given back).
async function closedPort() {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

test('the live frame sending the top frame to an unreachable address leaves our page showing', async () => {
  const lcu = await startGameClient();
  let liveLoads = 0;
  // The live site: each click in it sends the top frame away, first to a port the engine refuses
  // outright, then to one where nothing answers.
  const targets = ['http://127.0.0.1:1/', `http://127.0.0.1:${await closedPort()}/`];
  const live = (req, res) => {
    if (!req.url.includes('embed=1')) return false;
    liveLoads++;
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><body style="height:100vh"><script>const to = ${JSON.stringify(targets)};` +
      'document.onclick = () => { top.location.href = to.shift(); };</script></body>');
    return true;
  };
  const { service, relay, program, id } = await startReady({ VOSTEL_MOCK_LCU: lcu.mock }, { onRequest: live },
    { trustInWebView: true });
  try {
    await waitFor('the account announcement', () => relay.messages().some((m) => m.type === 'account_linked'));
    clickWindow(id, 258, 20);   // maximize: the live view of the linked player
    await waitFor('the live frame to load', () => liveLoads > 0, 15000);
    await sleep(1000);
    for (const to of targets) {
      clickWindow(id, 640, 500);  // in the live frame
      await sleep(2000);
      // Our page is on screen and running: it goes on polling the client through the bridge.
      const requests = lcu.state.requests;
      await waitFor(`the client polled again after ${to}`, () => lcu.state.requests > requests + 5, 10000);
      assert.equal(mapState(id), 'IsViewable');
    }
    assert.match(logText(program), /page navigation failed/, 'the navigation to the closed port was tried');
    assert.equal(liveLoads, 1, 'the live frame stayed as it was');
  } finally {
    await program.stop();
    await Promise.all([service.close(), relay.close(), lcu.close()]);
  }
});
