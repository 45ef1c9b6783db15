// Self-update end to end: two builds of the program (0.2.53 and 0.2.54) that trust a key made here
// with minisign; the old one installed with `cmake --install` into a temporary prefix; the fake service
// publishes the new one. The update screen waits for a quiet moment, "Update" installs the new program
// in place and restarts into it; a package with a bad signature is refused and the old program stays.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { sleep, waitFor, clickPage, makeCerts, startService, startGameClient, startProgram, SERVICE_PORT } = require('./fakes');

const SOURCE = process.env.VOSTEL_SOURCE_DIR;
const BUILD = process.env.VOSTEL_UPDATE_BUILD_DIR;
const BUILD_ARGS = process.env.VOSTEL_UPDATE_BUILD_ARGS;

const sha = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...opts });

let dir; let certs; let keyB64; let oldProgram; let newProgram; let prefixes = 0;

// One build folder for both versions: the second build compiles only what carries the version again.
function buildVersion(version) {
  const args = fs.readFileSync(BUILD_ARGS, 'utf8').split('\n').filter(Boolean);
  const env = { ...process.env };
  if (!args.some((a) => a.startsWith('-DCMAKE_CXX_COMPILER_LAUNCHER='))) {
    try {
      run('ccache', ['--version']);
      args.push('-DCMAKE_C_COMPILER_LAUNCHER=ccache', '-DCMAKE_CXX_COMPILER_LAUNCHER=ccache');
    } catch (_e) { /* no ccache: plain compiles */ }
  }
  // Objects of the loopback build are the same bytes: let them be found from this folder too.
  if (!env.CCACHE_BASEDIR) env.CCACHE_BASEDIR = SOURCE;
  env.CCACHE_NOHASHDIR = '1';
  // The X wrapper gives the test a fresh HOME: keep the user's compiler cache.
  if (!env.CCACHE_DIR) env.CCACHE_DIR = path.join(os.userInfo().homedir, '.cache', 'ccache');
  run('cmake', ['-S', SOURCE, '-B', BUILD, ...args, `-DVOSTEL_VERSION=${version}`, `-DVOSTEL_UPDATE_PUBKEY=${keyB64}`], { env });
  run('cmake', ['--build', BUILD, '--target', 'vostel-connector', '-j', String(os.availableParallelism())], { env });
}

// `cmake --install` of the 0.2.53 build into a fresh prefix; returns the installed program.
function installOld() {
  const prefix = path.join(dir, `prefix-${++prefixes}`);
  fs.mkdirSync(path.join(prefix, 'bin'), { recursive: true });
  fs.copyFileSync(oldProgram, path.join(prefix, 'bin', 'vostel-connector'));
  fs.chmodSync(path.join(prefix, 'bin', 'vostel-connector'), 0o755);
  return { prefix, program: path.join(prefix, 'bin', 'vostel-connector') };
}

before(() => {
  assert.ok(SOURCE && BUILD && BUILD_ARGS, 'run through ctest (it names the sources and the build folder)');
  assert.ok(process.env.DISPLAY, 'run under tests/x/run-under-x');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vostel-e2e-update-'));
  certs = makeCerts(dir);
  run('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.key')]);
  run('minisign', ['-G', '-W', '-f', '-p', path.join(dir, 'other.pub'), '-s', path.join(dir, 'other.key')]);
  keyB64 = fs.readFileSync(path.join(dir, 'key.pub')).toString('base64');

  buildVersion('0.2.53');
  // The old program as a user installs it: program, desktop entry and icon under the prefix.
  const installed = path.join(dir, 'installed');
  run('cmake', ['--install', BUILD, '--prefix', installed]);
  oldProgram = path.join(dir, 'vostel-connector-0.2.53');
  fs.copyFileSync(path.join(installed, 'bin', 'vostel-connector'), oldProgram);
  buildVersion('0.2.54');
  newProgram = path.join(dir, 'vostel-connector-0.2.54');
  fs.copyFileSync(path.join(BUILD, 'vostel-connector'), newProgram);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

test('cmake --install puts the program, a desktop entry named after the bundle id and the icon in place', () => {
  const installed = path.join(dir, 'installed');
  const apps = fs.readdirSync(path.join(installed, 'share', 'applications'));
  assert.equal(apps.length, 1);
  const id = apps[0].replace(/\.desktop$/, '');
  const entry = fs.readFileSync(path.join(installed, 'share', 'applications', apps[0]), 'utf8');
  assert.match(entry, /^\[Desktop Entry\]\n/);
  assert.match(entry, /\nName=Vostel Connector\n/);
  assert.ok(entry.includes(`\nExec="${path.join(installed, 'bin', 'vostel-connector')}"\n`), entry);
  assert.ok(entry.includes(`\nIcon=${id}\n`), entry);
  assert.match(entry, /\nCategories=[^\n]+;\n/);
  assert.ok(fs.statSync(path.join(installed, 'share', 'icons', 'hicolor', '256x256', 'apps', `${id}.png`)).size > 0);
  assert.equal(fs.statSync(path.join(installed, 'bin', 'vostel-connector')).mode & 0o777, 0o755);
});

// The program from its installed path; an exec'd restart keeps the process (and its id).
function startInstalled(program, env = {}) {
  const app = startProgram({ binary: program, dir, certs }, env);
  const logFile = path.join(app.home, '.config', 'vostel-connector', 'connector.log');
  return {
    ...app,
    exited: () => app.child.exitCode !== null || app.child.signalCode !== null,
    log: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''),
    image: () => fs.readlinkSync(`/proc/${app.child.pid}/exe`),
  };
}

// The window's "Update" button: the update screen fills the 300 x 300 window.
const clickUpdate = () => clickPage(120, 191);

// The service: the device token as usual, the manifest and the package.
// `firstCheckAfter` holds the first manifest answer back, so the page knows the client's phase by then.
async function publish(signatureFile, firstCheckAfter = 0) {
  let checks = 0;
  const pkg = fs.readFileSync(newProgram);
  const manifest = JSON.stringify({
    version: '0.2.54',
    notes: 'e2e',
    packages: { [`linux-${os.machine()}`]: {
      url: `https://127.0.0.1:${SERVICE_PORT}/packages/vostel-connector-0.2.54`,
      signature: fs.readFileSync(signatureFile).toString('base64'),
      size: pkg.length,
    } },
  });
  return startService(certs, {
    onRequest(req, res) {
      if (req.url === '/update.json') {
        const answer = () => {
          res.writeHead(200, { 'content-type': 'application/json' });
          res.end(manifest);
        };
        if (checks++ === 0 && firstCheckAfter) setTimeout(answer, firstCheckAfter);
        else answer();
        return true;
      }
      if (req.url === '/packages/vostel-connector-0.2.54') {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': pkg.length });
        res.end(pkg);
        return true;
      }
      return false;
    },
  });
}
const requests = (service, url) => service.requests.filter((r) => r.url === url).length;
const count = (text, line) => text.split('\n').filter((l) => l.endsWith(`] ${line}`)).length;

test('a signed release: shown after champ select, installed in place, restarted as 0.2.54', async () => {
  const sig = path.join(dir, 'good.minisig');
  run('minisign', ['-S', '-s', path.join(dir, 'key.key'), '-m', newProgram, '-x', sig, '-t', 'vostel-connector 0.2.54']);
  const service = await publish(sig, 5000);
  const lcu = await startGameClient();
  lcu.state.phase = 'ChampSelect';
  const { prefix, program } = installOld();
  const app = startInstalled(program, { VOSTEL_MOCK_LCU: lcu.mock });
  try {
    await waitFor('the check at load', () => requests(service, '/update.json') >= 1, 60000);
    await sleep(7000);
    clickUpdate();  // in champ select the screen is not up: the click reaches the page behind it
    await sleep(1500);
    assert.equal(requests(service, '/packages/vostel-connector-0.2.54'), 0, 'no update screen in champ select');

    lcu.state.phase = 'Lobby';
    await sleep(1500);
    const checks = requests(service, '/update.json');
    clickUpdate();
    await waitFor('the download', () => requests(service, '/packages/vostel-connector-0.2.54') === 1, 20000);
    await waitFor('the restart into 0.2.54', () => count(app.log(), 'app started') === 2, 30000);
    assert.ok(app.log().includes('] update installed: 0.2.54\n'), app.log());
    assert.equal(app.exited(), false, 'the restart keeps the process');
    assert.equal(app.image(), program, 'it runs the installed path, not a deleted file');
    assert.equal(sha(program), sha(newProgram), 'the installed file is the new program');
    assert.equal(sha(`/proc/${app.child.pid}/exe`), sha(newProgram), 'and the process runs it');
    assert.equal(fs.statSync(program).mode & 0o777, 0o755);
    assert.deepEqual(fs.readdirSync(path.join(prefix, 'bin')), ['vostel-connector'], 'the old file is gone');
    // The new version asks at its load too (the install itself asked once more before downloading).
    await waitFor('the new version\'s check', () => requests(service, '/update.json') >= checks + 2, 30000);
  } finally {
    await app.stop();
    await Promise.all([service.close(), lcu.close()]);
  }
});

test('a release signed with another key is refused: the old program runs on and starts again', async () => {
  const sig = path.join(dir, 'other.minisig');
  run('minisign', ['-S', '-s', path.join(dir, 'other.key'), '-m', newProgram, '-x', sig, '-t', 'vostel-connector 0.2.54']);
  const service = await publish(sig);
  const { prefix, program } = installOld();
  const before = sha(program);
  let app = startInstalled(program);
  try {
    await waitFor('the check at load', () => requests(service, '/update.json') >= 1, 60000);
    await sleep(3000);
    clickUpdate();
    await waitFor('the download', () => requests(service, '/packages/vostel-connector-0.2.54') === 1, 20000);
    await waitFor('the refusal in the log', () => app.log().includes('] update failed: key id '), 20000);
    await sleep(1000);
    assert.equal(count(app.log(), 'app started'), 1, 'no restart');
    assert.equal(app.exited(), false, 'the old program still runs');
    assert.equal(app.image(), program);
    assert.equal(sha(program), before, 'the installed file is untouched');
    assert.deepEqual(fs.readdirSync(path.join(prefix, 'bin')), ['vostel-connector'], 'no temporary file left');
    await app.stop();

    app = startInstalled(program);
    const checks = requests(service, '/update.json');
    await waitFor('the old program starting again', () => requests(service, '/update.json') > checks, 60000);
    assert.equal(count(app.log(), 'app started'), 1);
  } finally {
    await app.stop();
    await service.close();
  }
});
