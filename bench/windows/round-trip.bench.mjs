// The Windows product under Wine with the stand-in WebView2 runtime and its page in Chromium
// (tests/web/windows): the round trip of one launcherState call from the page to its settled
// promise (median of 200, against the 5 ms goal), and the CPU time of the launcher's process per
// minute of an idle open window with the page polling (against 1 % of one core). The round trip
// includes the stand-in's loopback link to the browser, which the real runtime does not have.
//
//   bash scripts/bench-windows.sh
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { eventually, launchBrowser, repositoryRoot } from '../../tests/web/support/harness.mjs';
import { startBrowserSide } from '../../tests/web/windows/browser-side.mjs';

const build = process.env.LUMIVOX_WINDOWS_BUILD || path.join(repositoryRoot, 'build/windows');
const idleSeconds = Number(process.env.LUMIVOX_BENCH_IDLE_SECONDS || 60);
const windowsPath = (file) => 'Z:' + path.resolve(file).replaceAll('/', '\\');

// The process's user and system time so far, in seconds (Linux, which runs Wine's processes).
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The Linux process that is LumivoxLauncher.exe.
function launcherPid() {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (command.includes('LumivoxLauncher.exe')) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumivox-windows-bench-'));
fs.copyFileSync(path.join(build, 'src/LumivoxLauncher.exe'), path.join(folder, 'LumivoxLauncher.exe'));
fs.copyFileSync(
  path.join(build, 'tests/webview2_standin/standin/WebView2Loader.dll'),
  path.join(folder, 'WebView2Loader.dll'),
);
const browser = await launchBrowser();
const side = await startBrowserSide(browser);
const launcher = spawn('wine', [path.join(folder, 'LumivoxLauncher.exe')], {
  env: {
    ...process.env,
    QUORVALE_LAUNCHER_SERVER: 'http://127.0.0.1:9',
    QUORVALE_LAUNCHER_HOME: windowsPath(path.join(folder, 'home')),
    LUMIVOX_WEBVIEW2_STANDIN_BROWSER: side.address,
  },
  stdio: 'ignore',
});
let status = 0;
try {
  const view = await side.nextView(1);
  await eventually(() => view.page.locator('#banner').isVisible(), { timeout: 60_000 });
  const times = await view.page.evaluate(async () => {
    const all = [];
    for (let i = 0; i < 220; i += 1) {
      const start = performance.now();
      await window.launcherState();
      all.push(performance.now() - start);
    }
    return all.slice(20).sort((a, b) => a - b);
  });
  const median = times[Math.floor(times.length / 2)];
  // The same two hops through Chromium's debugging protocol that every call takes here (the
  // page's post out, the settling script in), without Wine, the link or the launcher: what of
  // the round trip is the harness's own.
  await view.page.exposeBinding('__benchEcho', async ({ page }, sequence) => {
    await page.evaluate((n) => window.__benchSettle(n), sequence);
  });
  const floor = await view.page.evaluate(async () => {
    const waiting = new Map();
    window.__benchSettle = (n) => waiting.get(n)();
    const all = [];
    for (let i = 0; i < 220; i += 1) {
      const start = performance.now();
      await new Promise((resolve) => {
        waiting.set(i, resolve);
        window.__benchEcho(i);
      });
      all.push(performance.now() - start);
    }
    return all.slice(20).sort((a, b) => a - b);
  });
  const floorMedian = floor[Math.floor(floor.length / 2)];
  console.log(`harness alone (the page's post out and the settling script in, no launcher): median ${floorMedian.toFixed(2)} ms`);
  console.log(`launcherState round trip: median ${median.toFixed(2)} ms, 90th ${times[Math.floor(times.length * 0.9)].toFixed(2)} ms (goal: median under 5 ms): ${(median / 5).toFixed(2)} of the goal`);
  if (median >= 5) status = 1;

  const pid = launcherPid();
  const before = cpuSeconds(pid);
  await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
  const used = cpuSeconds(pid) - before;
  const share = (used / idleSeconds) * 100;
  console.log(`idle window with the page polling: ${(used * (60 / idleSeconds)).toFixed(2)} s CPU per minute, ${share.toFixed(2)} % of one core (goal: under 1 %): ${(share / 1).toFixed(2)} of the goal`);
  if (share >= 1) status = 1;
} finally {
  launcher.kill();
  await side.close();
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
process.exit(status);
