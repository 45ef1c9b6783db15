// `make bench`: runs every benchmark of bench/ one after the other (each bounded in time, fakes on
// loopback) and ends with one table: figure, ours, baseline, ratio, target, met. Never fails on a figure.
//   node bench/run_all.js <e2e build folder> [only: native|program]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const BUILD = path.resolve(process.argv[2] || 'build/e2e');
const ONLY = process.argv[3] || '';
const BENCH = path.join(BUILD, 'bench');
const ROOT = path.join(__dirname, '..');
const rows = [];

function run(title, cmd, args, limitS) {
  const load = os.loadavg()[0];
  process.stdout.write(`\n== ${title} (load ${load.toFixed(1)})\n`);
  const r = spawnSync(cmd, args, { cwd: ROOT, encoding: 'utf8', timeout: limitS * 1000, maxBuffer: 64 << 20 });
  const out = (r.stdout || '') + (r.stderr || '');
  process.stdout.write(out.split('\n').filter((l) => !l.startsWith('@row ')).join('\n'));
  if (r.error || r.status !== 0) rows.push({ figure: title, error: r.error ? String(r.error.message) : `exit ${r.status}` });
  for (const line of out.split('\n')) {
    if (line.startsWith('@row ')) rows.push(JSON.parse(line.slice(5)));
  }
  return out;
}

const num = (re, text) => { const m = re.exec(text); return m ? Number(m[1]) : undefined; };

if (ONLY !== 'program') {
  run('game client access (lcu_bench)', path.join(BENCH, 'lcu_bench'), [], 600);

  // relay_send prints its own lines; its figures are read from them.
  const relay = run('relay_send (relay_send_bench)', path.join(BENCH, 'relay_send_bench'), [], 600);
  const ours = /relay_send\s+p50 ([\d.]+) ms\s+p99 ([\d.]+) ms\s+cpu ([\d.]+)/.exec(relay);
  const base = /direct Beast\s+p50 ([\d.]+) ms\s+p99 ([\d.]+) ms\s+cpu ([\d.]+)/.exec(relay);
  if (ours && base) {
    rows.push({ figure: 'relay_send 98 KB: CPU per message vs direct Beast write (ms)', ours: Number(ours[3]), baseline: Number(base[3]), target: 1.5, targetOn: 'ratio', better: 'lower' });
    rows.push({ figure: 'relay_send 98 KB: p99 (ms)', ours: Number(ours[2]), target: 2, better: 'lower' });
  }

  const upload = run('replay upload (replay_upload_bench)', path.join(BENCH, 'replay_upload_bench'), [], 600);
  const oursS = num(/upload_replay[^\n]*?([\d.]+) s/, upload);
  const curlS = num(/curl[^\n]*?([\d.]+) s/, upload);
  if (oursS && curlS) rows.push({ figure: 'replay upload 100 MB: throughput vs curl (s, lower is faster)', ours: oursS, baseline: curlS, target: 1 / 0.8, targetOn: 'ratio', better: 'lower' });

  run('HTTP client (http_bench)', path.join(BENCH, 'http_bench'), [], 300);

  const shell = run('idle memory vs headless Chromium (shell_bench memory)', path.join(ROOT, 'tests', 'x', 'run-under-x'),
    ['--', path.join(BENCH, 'shell_bench'), 'memory'], 300);
  const pssOurs = num(/idle memory, ours:.*PSS (\d+) KiB/, shell);
  const pssChromium = num(/idle memory, Chromium:.*PSS (\d+) KiB/, shell);
  if (pssOurs && pssChromium) rows.push({ figure: 'memory: total PSS idle vs headless Chromium, same page (KiB)', ours: pssOurs, baseline: pssChromium, target: 0.30, targetOn: 'ratio', better: 'lower' });
}

if (ONLY !== 'native') {
  // The whole program under X: one run at a time on the fixed loopback ports of the e2e fakes.
  run('the program under X (program_bench.js)', 'flock', ['/tmp/vostel-e2e.lock', process.execPath, path.join(__dirname, 'program_bench.js'), BUILD], 1200);
}

// ---- the table ----------------------------------------------------------------------------------
const fmt = (v) => (v === undefined ? '' : Math.abs(v) >= 100 ? v.toFixed(0) : Math.abs(v) >= 10 ? v.toFixed(1) : v.toFixed(2));
const lines = [['figure', 'ours', 'baseline', 'ratio', 'target', 'met', 'load', 'note']];
for (const r of rows) {
  if (r.error) { lines.push([r.figure, 'ERROR', '', '', '', 'no', '', r.error]); continue; }
  const ratio = r.baseline ? r.ours / r.baseline : undefined;
  const measured = r.targetOn === 'ratio' ? ratio : r.ours;
  const met = measured === undefined ? '?' : (r.better === 'higher' ? measured >= r.target : measured <= r.target) ? 'yes' : 'NO';
  const target = (r.better === 'higher' ? '>= ' : '<= ') + fmt(r.target) + (r.targetOn === 'ratio' ? 'x' : '');
  lines.push([r.figure, fmt(r.ours), fmt(r.baseline), ratio === undefined ? '' : fmt(ratio) + 'x', target, met,
    r.load === undefined ? '' : r.load.toFixed(1), r.note || '']);
}
const widths = lines[0].map((_, i) => Math.max(...lines.map((l) => String(l[i]).length)));
console.log(`\n== benchmark table (${new Date().toISOString()}, ${os.cpus().length} cores, load now ${os.loadavg().map((x) => x.toFixed(1)).join(' ')})`);
for (const l of lines) console.log(l.map((c, i) => String(c).padEnd(widths[i])).join(' | ').trimEnd());
