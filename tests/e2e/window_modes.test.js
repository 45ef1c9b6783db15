// Window modes end to end: the real program with its real page in WebKit under Xvfb + openbox. The
// window's state is read back from the X server; recovery is proven by the fakes hearing from the page
// again.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { makeCerts, startService, startRelay, startGameClient, startProgram, sleep, waitFor } = require('./fakes');

const BINARY = process.env.VOSTEL_E2E_BINARY;

let dir; let certs;
before(() => {
  assert.ok(BINARY && fs.existsSync(BINARY), 'VOSTEL_E2E_BINARY must name the built program');
  assert.ok(process.env.DISPLAY, 'run under tests/x/run-under-x');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-e2e-modes-'));
  certs = makeCerts(dir);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

const x = (...args) => { try { return execFileSync(args[0], args.slice(1), { stdio: 'pipe' }).toString(); } catch (_e) { return ''; } };

function mainWindow() {
  return x('xdotool', 'search', '--name', '^Vostel Connector$').trim().split('\n')[0];
}
const mapState = (id) => (/Map State: (\w+)/.exec(x('xwininfo', '-id', id)) || [])[1];
const netState = (id) => x('xprop', '-id', id, '_NET_WM_STATE');

// A click at a point of the page in window `id`.
function clickWindow(id, px, py) {
  const geo = x('xdotool', 'getwindowgeometry', '--shell', id);
  const num = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geo)[1]);
  x('xdotool', 'mousemove', String(num('X') + px), String(num('Y') + py), 'click', '1');
}

// The settings panel's switches at 300 x 300 (gear, switch, panel close).
async function flipSwitch(id, switchY) {
  clickWindow(id, 20, 20);
  await sleep(700);
  clickWindow(id, 244, switchY);
  await sleep(700);
  clickWindow(id, 264, 29);
  await sleep(500);
}
const OPEN_WITH_LEAGUE_Y = 126;
const OVERLAY_Y = 174;

const logText = (program) => {
  try { return fs.readFileSync(path.join(program.home, '.config', 'vostel-connector', 'connector.log'), 'utf8'); } catch (_e) { return ''; }
};

async function startReady(programEnv = {}) {
  const service = await startService(certs);
  const relay = await startRelay(certs);
  const program = startProgram(dir, certs, programEnv);
  await waitFor('the page to connect the relay', () => relay.texts.length > 0, 60000);
  await waitFor('window main on screen', () => { const id = mainWindow(); return id && mapState(id) === 'IsViewable'; });
  await sleep(1000);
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
    const second = spawn(BINARY, ['--quiet'], { stdio: 'ignore', env: program.env });
    const secondCode = await new Promise((r) => second.on('exit', r));
    assert.equal(secondCode, 0);
    await waitFor('the window to come back', () => mapState(id) === 'IsViewable', 10000);
    await sleep(700);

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
